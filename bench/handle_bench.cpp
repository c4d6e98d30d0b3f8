// SPDX-License-Identifier: MIT
// The handle interface against the simulated library in real time, loaded
// with dlopen and driven through its exported names only, as a host does.
// Every measurement is repeated; each row gives its lowest, median and
// highest value.
//
//   unithid_handle_bench [--library PATH] ratio RUNS SIZE...
//       For each SIZE, RUNS times: write_from_file and read_to_file of SIZE
//       bytes at address 0 through the eleven, then unithid_write_memory and
//       unithid_read_memory of the same through a handle. One row per call:
//       its rate over the link's ceiling for the same exchanges.
//   unithid_handle_bench [--library PATH] units N RUNS SIZE
//       RUNS times: one unit writes SIZE bytes and reads them back alone,
//       then N units (UNITHID_SIM_UNITS=N or more) do the same on N
//       threads at once. One row per direction: the N units' combined rate
//       over the one unit's rate.
//   unithid_handle_bench [--library PATH] cancel RUNS SIZE
//       RUNS times each: a write and a read of SIZE bytes, cancelled from
//       another thread after 50 to 1000 ms; the time from unithid_cancel to
//       the call's return, and whether the next call on the unit (a read of
//       the first page, compared with what was written there) is exact.
//
// SIZE takes a K or M suffix. Every read is compared with what was written;
// a difference or a failed call ends the program with status 1.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link_ceiling.h"
#include "loaded_library.h"
#include "unithid.h"  // the types and results; the functions come from dlsym

namespace {

using unithid::bench::bind;
using unithid::bench::fail;

using unit_t = unithid_unit;

// The function pointers through which the benchmark reaches the library. load() fills the one
// global instance by symbol name before a mode runs, and ratio(), units() and cancel() then make
// their calls through it. The types come from the header by decltype, so a changed declaration
// there changes the pointer type here, while the lookup itself checks names only. ratio() uses the
// first four entries beside the handle calls; units() and cancel() use the handle calls alone, and
// in units() several threads call through the same pointers at once.
struct Library {
    decltype(&::connect) connect = nullptr;
    decltype(&::disconnect) disconnect = nullptr;
    decltype(&::write_from_file) write_from_file = nullptr;
    decltype(&::read_to_file) read_to_file = nullptr;
    decltype(&::unithid_list) list = nullptr;
    decltype(&::unithid_open) open = nullptr;
    decltype(&::unithid_close) close = nullptr;
    decltype(&::unithid_reason) reason = nullptr;
    decltype(&::unithid_cancel) cancel = nullptr;
    decltype(&::unithid_write_memory) write_memory = nullptr;
    decltype(&::unithid_read_memory) read_memory = nullptr;
};

Library lib;
FILE* table = stdout;  // the rows; stdout itself carries the eleven's messages

void load(const std::string& path) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency shows up
    // as a load error and not inside a timed call. RTLD_LOCAL keeps general names such as connect
    // out of the lookup for libraries loaded later. The handle stays open, which keeps the bound
    // pointers valid until exit.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(std::string("cannot load ") + path + ": " + dlerror());
    bind(handle, "connect", lib.connect);
    bind(handle, "disconnect", lib.disconnect);
    bind(handle, "write_from_file", lib.write_from_file);
    bind(handle, "read_to_file", lib.read_to_file);
    bind(handle, "unithid_list", lib.list);
    bind(handle, "unithid_open", lib.open);
    bind(handle, "unithid_close", lib.close);
    bind(handle, "unithid_reason", lib.reason);
    bind(handle, "unithid_cancel", lib.cancel);
    bind(handle, "unithid_write_memory", lib.write_memory);
    bind(handle, "unithid_read_memory", lib.read_memory);
}

// The eleven print progress for every part; keep it out of the table.
void silence_library_output() {
    // The copy has to be taken before descriptor 1 is replaced, or the table would go to /dev/null
    // as well.
    const int copy = dup(STDOUT_FILENO);
    if (copy < 0 || (table = fdopen(copy, "w")) == nullptr) fail("cannot duplicate stdout");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Replacing the descriptor, and not the stdio stream, also catches output the library writes
    // through its own stream or straight to descriptor 1.
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) fail("cannot open /dev/null");
    ::close(null);
}

// Base 0 accepts decimal, 0x and leading-zero octal, so 0x10K is 16 * 1024 = 16384. The result
// always lies between 1 and 2^32 - 1.
std::uint32_t parse_size(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 0);
    unsigned long long scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1024, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
    // Dividing the limit by the scale tests the product without computing it. With M the limit is
    // 4096, so 4095M passes and 4096M, which would become 0 in 32 bits, does not. The zero test
    // also catches a bare "K": there end has already moved past text.
    if (errno != 0 || end == text || *end != '\0' || n == 0 || n >= (1ull << 32) / scale)
        fail(std::string("not a size: ") + text);
    return static_cast<std::uint32_t>(n * scale);
}

// Decimal only, 1 to 1000. strtol saturates on overflow, so the range test rejects such input
// without looking at errno. The lower bound matters to spread(), which needs at least one figure.
int parse_count(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1 || n > 1000) fail(std::string("not a count: ") + text);
    return static_cast<int>(n);
}

// Uses the largest unit that divides the size exactly, so no label is rounded: 3145728 gives "3
// MiB", 1572864 gives "1536 KiB" and 1000 gives "1000 B".
std::string size_label(std::uint32_t bytes) {
    char s[32];
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        std::snprintf(s, sizeof s, "%u MiB", bytes / (1024 * 1024));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(s, sizeof s, "%u KiB", bytes / 1024);
    else
        std::snprintf(s, sizeof s, "%u B", bytes);
    return s;
}

// Seconds on the monotonic clock, which setting the system time does not move. Only differences
// between two readings mean anything.
double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Only labels the rows. The ceilings in ratio() are computed for the full-speed link whatever this
// returns.
std::string link_name() {
    const char* link = std::getenv("UNITHID_SIM_LINK");
    return link != nullptr && *link != '\0' ? link : "fullspeed";
}

// The same seed and length give the same bytes on every execution, and a shorter buffer is a
// prefix of a longer one with the same seed.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

// Lowest, median and highest of a set of figures.
struct Spread {
    double min = 0, median = 0, max = 0;
};
// Takes its argument by value because it sorts it. The vector must not be empty. An even count
// averages the two middle figures: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return Spread{v.front(), median, v.back()};
}

// Ends the program if the open fails, asking for the reason with a null unit because there is no
// handle yet. The caller closes the returned unit with lib.close.
unit_t* open_unit(const char* path) {
    unit_t* unit = nullptr;
    if (lib.open(path, &unit) != 0) fail(std::string("unithid_open: ") + lib.reason(nullptr));
    return unit;
}

// For calls on an open unit: any nonzero result ends the program with the reason taken from that
// unit.
void must(std::int32_t result, const char* what, unit_t* unit) {
    if (result != 0)
        fail(std::string(what) + " returned " + std::to_string(result) + ": " + lib.reason(unit));
}

// --- ratio -------------------------------------------------------------

std::string temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/unithid-bench-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) fail("cannot make a temporary directory");
    return buf.data();
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // The fclose result counts too, since buffered bytes may reach the disk only then and a full
    // disk may show up only there.
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
        fail("cannot write " + path);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::vector<std::uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened yields an empty vector. ratio() needs no separate check,
    // because sizes are at least 1 and an empty result therefore never equals the data.
    if (f == nullptr) return data;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

int ratio(int runs, const std::vector<std::uint32_t>& sizes) {
    const std::string dir = temp_dir();
    const std::string image = dir + "/image.bin", back = dir + "/back.bin";
    for (const std::uint32_t size : sizes) {
        // Shortest possible times in seconds. For 4 KiB a write needs 3 + 64 = 67 frames, 0.067 s,
        // and a read 2 + 64 = 66. For 64 KiB a write needs 16 * 67 = 1072 frames; a read needs
        // 1026 for the first 65535 bytes and 3 for the last one, 1029 in all.
        const double write_ceiling = unithid::bench::write_frames(0, size) * unithid::bench::kFrameSeconds;
        const double read_ceiling = unithid::bench::read_frames(size) * unithid::bench::kFrameSeconds;
        std::vector<double> file_write, file_read, handle_write, handle_read;
        for (int run = 0; run < runs; ++run) {
            // The seed changes with the run, so a read that returned the previous run's bytes
            // would not match.
            const auto data = random_bytes(size, 20261224u + static_cast<unsigned>(run));
            write_file(image, data);

            if (lib.connect() != 0) fail("connect failed");
            double t0 = now();
            std::int32_t r = lib.write_from_file(image.c_str(), 0);
            double t1 = now();
            if (r != 0) fail("write_from_file returned " + std::to_string(r));
            // Both rates are for the same number of bytes, so their ratio is the ceiling's time
            // over the measured time: 0.067 s against 0.070 s gives 0.957.
            file_write.push_back(write_ceiling / (t1 - t0));
            t0 = now();
            r = lib.read_to_file(back.c_str(), 0, size);
            t1 = now();
            // The comparison comes after t1 and is not part of the figure. A message that ends in
            // 0 means the call succeeded but the data differed.
            if (r != 0 || read_file(back) != data) fail("read_to_file returned " + std::to_string(r));
            file_read.push_back(read_ceiling / (t1 - t0));
            // The plain connection is closed before the handle is opened, so the two interfaces
            // take turns within a run.
            lib.disconnect();

            // Other bytes than the file calls used, so the handle's read cannot pass on what
            // write_from_file left in memory. Both buffers are allocated before the clock starts.
            const auto other = random_bytes(size, 4242u + static_cast<unsigned>(run));
            std::vector<std::uint8_t> into(size);
            unit_t* unit = open_unit(nullptr);
            t0 = now();
            must(lib.write_memory(unit, 0, other.data(), size), "unithid_write_memory", unit);
            t1 = now();
            handle_write.push_back(write_ceiling / (t1 - t0));
            t0 = now();
            must(lib.read_memory(unit, 0, into.data(), size), "unithid_read_memory", unit);
            t1 = now();
            if (into != other) fail("unithid_read_memory: the data differ");
            handle_read.push_back(read_ceiling / (t1 - t0));
            lib.close(unit);
        }
        // The fifth column is the ceiling in bytes per second, 4096 / 0.067 = 61134 for a 4 KiB
        // write; the last three are fractions of it.
        const auto row = [&](const char* call, double ceiling_seconds, const std::vector<double>& v) {
            const Spread s = spread(v);
            std::fprintf(table, "| %s | %s | %s | %d | %.0f | %.4f | %.4f | %.4f |\n", call,
                         size_label(size).c_str(), link_name().c_str(), runs,
                         static_cast<double>(size) / ceiling_seconds, s.min, s.median, s.max);
            std::fflush(table);
        };
        // Calls with the same ceiling are printed next to each other, so each pair compares the
        // two interfaces directly.
        row("write_from_file", write_ceiling, file_write);
        row("unithid_write_memory", write_ceiling, handle_write);
        row("read_to_file", read_ceiling, file_read);
        row("unithid_read_memory", read_ceiling, handle_read);
    }
    // rmdir removes only an empty directory, so both files go first.
    unlink(image.c_str());
    unlink(back.c_str());
    rmdir(dir.c_str());
    return 0;
}

// --- units -------------------------------------------------------------

void collect(void* user, const char* path, const char*) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(path);
}

// Threads that each run one step on their own unit when told, and stamp
// when they began and ended it.
class Crew {
public:
    // The vectors get their final size here and are never resized, so each thread can write its
    // own element without moving another's.
    explicit Crew(std::size_t n) : begun_(n), ended_(n), results_(n) {}
    ~Crew() {
        {
            // quit_ is set under the mutex so that a thread between testing its condition and
            // going to sleep cannot miss it. The inner scope releases the mutex before the joins,
            // since a waking thread needs it to leave.
            const std::lock_guard<std::mutex> held(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // The threads hold this pointer, so a copy would not own the threads it appeared to have.
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    // Call it once, before the first run(): run() waits for exactly as many completions as the
    // constructor's count. Each thread gets its own copy of step, but whatever step captures by
    // reference must outlive the Crew.
    template <typename Step>
    void start(Step step) {
        for (std::size_t i = 0; i < begun_.size(); ++i) {
            threads_.emplace_back([this, i, step] {
                // Matches the initial round_, so a thread sleeps until the first run(). One that
                // gets going only after run() has advanced round_ finds 1 != 0 and still takes
                // part.
                int seen = 0;
                for (;;) {
                    std::unique_lock<std::mutex> held(mutex_);
                    // Comparing round numbers lets a thread run once per round: having stored the
                    // round in seen, it cannot run it again, and a spurious wake-up changes
                    // nothing.
                    wake_.wait(held, [&] { return quit_ || round_ != seen; });
                    if (quit_) return;
                    seen = round_;
                    const int phase = phase_;
                    // The step runs without the mutex; holding it would make the units take turns
                    // instead of working at once.
                    held.unlock();
                    begun_[i] = now();
                    results_[i] = step(i, phase);
                    ended_[i] = now();
                    // Taking the mutex again guards the count and also publishes this thread's
                    // times and result, which were written without it, to run().
                    held.lock();
                    if (--running_ == 0) done_.notify_all();
                }
            });
        }
    }

    // Runs `phase` on every thread at once; the seconds from the first
    // thread's start to the last one's end.
    double run(int phase) {
        std::unique_lock<std::mutex> held(mutex_);
        phase_ = phase;
        // The count and phase are set before round_ moves, all under the mutex, so no thread sees
        // a new round with old values.
        running_ = begun_.size();
        ++round_;
        wake_.notify_all();
        done_.wait(held, [&] { return running_ == 0; });
        // A nonzero result from any thread ends the program. Indexes are printed from 1, so
        // element 0 is reported as unit 1.
        for (std::size_t i = 0; i < results_.size(); ++i)
            if (results_[i] != 0) fail("unit " + std::to_string(i + 1) + ": " + std::to_string(results_[i]));
        // With starts at 0.00 and 0.01 s and ends at 1.00 and 1.05 s this gives 1.05 s: uneven
        // starts count against the combined rate.
        return *std::max_element(ended_.begin(), ended_.end()) -
               *std::min_element(begun_.begin(), begun_.end());
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    std::vector<double> begun_, ended_;
    std::vector<std::int32_t> results_;
    std::size_t running_ = 0;
    int round_ = 0, phase_ = 0;
    bool quit_ = false;
};

int units(int n, int runs, std::uint32_t size) {
    std::vector<std::string> paths;
    // The bus may hold more than n units; the first n paths listed are the ones used.
    const std::int32_t listed = lib.list(collect, &paths);
    if (listed < n)
        fail("the bus has " + std::to_string(listed) + " units, not " + std::to_string(n) +
             " (set UNITHID_SIM_UNITS=" + std::to_string(n) + ")");
    const auto count = static_cast<std::size_t>(n);
    std::vector<unit_t*> open(count);
    std::vector<std::vector<std::uint8_t>> data(count), back(count);
    for (std::size_t i = 0; i < count; ++i) {
        open[i] = open_unit(paths[i].c_str());
        // Each unit gets its own seed, so data that came from the wrong unit would be noticed.
        data[i] = random_bytes(size, 77u + static_cast<unsigned>(i));
        back[i].assign(size, 0);
    }
    enum { kWrite = 0, kRead = 1 };
    // Runs on a Crew thread and touches only element i of each vector. -1000 reports a read that
    // succeeded with different data, and Crew::run() treats it like any other failure.
    const auto step = [&](std::size_t i, int phase) -> std::int32_t {
        if (phase == kWrite) return lib.write_memory(open[i], 0, data[i].data(), size);
        // Clears the previous round's bytes, which would otherwise hide a read that stored
        // nothing. This and the comparison fall inside the timed step, for one unit and for N
        // alike.
        std::fill(back[i].begin(), back[i].end(), 0);
        const std::int32_t r = lib.read_memory(open[i], 0, back[i].data(), size);
        return r == 0 && back[i] != data[i] ? -1000 : r;
    };

    std::vector<double> one_write, one_read, all_write, all_read, write_ratio, read_ratio;
    {
        // This scope ends, and the threads are joined, before the units are closed below. Both
        // crews use unit 0, but run() returns only when its round is over, so they never use it
        // together.
        Crew alone(1), all(count);
        alone.start(step);
        all.start(step);
        for (int run = 0; run < runs; ++run) {
            // The write has to come first, as the read is compared with it. The lone unit also
            // runs on a Crew thread, so both sides are timed in the same way.
            const double w1 = alone.run(kWrite), r1 = alone.run(kRead);
            const double wn = all.run(kWrite), rn = all.run(kRead);
            one_write.push_back(size / w1);
            one_read.push_back(size / r1);
            all_write.push_back(n * static_cast<double>(size) / wn);
            all_read.push_back(n * static_cast<double>(size) / rn);
            // Combined rate over single rate. With 4 units, 2.0 s alone and 2.5 s together it is 4
            // * 2.0 / 2.5 = 3.2; units that did not slow each other would give 4.
            write_ratio.push_back(n * w1 / wn);
            read_ratio.push_back(n * r1 / rn);
        }
    }
    for (unit_t* u : open) lib.close(u);
    const auto row = [&](const char* call, const std::vector<double>& one, const std::vector<double>& all,
                         const std::vector<double>& r) {
        // The ratios are formed within each run and then spread, so their median need not equal
        // the quotient of the two median rates.
        const Spread s = spread(r);
        std::fprintf(table, "| %s | %d | %s | %s | %d | %.0f | %.0f | %.3f | %.3f | %.3f |\n", call, n,
                     size_label(size).c_str(), link_name().c_str(), runs, spread(one).median,
                     spread(all).median, s.min, s.median, s.max);
        std::fflush(table);
    };
    row("unithid_write_memory", one_write, all_write, write_ratio);
    row("unithid_read_memory", one_read, all_read, read_ratio);
    return 0;
}

// --- cancel ------------------------------------------------------------

int cancel(int runs, std::uint32_t size) {
    unit_t* unit = open_unit(nullptr);
    const auto data = random_bytes(size, 99);
    const std::uint32_t kFirstPage = 4096;
    std::vector<std::uint8_t> into(size), page(kFirstPage);
    // The first page is the same in every run, so the call after each
    // cancel can be checked against it.
    must(lib.write_memory(unit, 0, data.data(), kFirstPage), "unithid_write_memory", unit);

    // Prints one row and returns whether the read after the cancel was exact in every run.
    const auto measure = [&](bool writing) {
        std::vector<double> ms;
        int exact = 0;
        // The delays are fixed by the run number: 50 ms for run 0, 447.123 ms for run 1, 844.246
        // ms for run 2, and after the remainder wraps 291.369 ms for run 3.
        for (int run = 0; run < runs; ++run) {
            // Spread over the first second, at no fixed place in a page or a frame.
            const auto delay = std::chrono::microseconds(50000 + (run * 397123) % 950000);
            std::atomic<double> cancelled_at{0};
            std::thread canceller([&] {
                std::this_thread::sleep_for(delay);
                // Stamped before the call, so the figure includes the time spent in lib.cancel
                // itself.
                cancelled_at = now();
                lib.cancel(unit);
            });
            const std::int32_t r = writing ? lib.write_memory(unit, 0, data.data(), size)
                                           : lib.read_memory(unit, 0, into.data(), size);
            // Taken before the join, which would otherwise add the other thread's exit to the
            // figure.
            const double returned = now();
            // The thread refers to this run's locals, so it must end within the run. Joining here
            // also ensures that lib.cancel has returned before the check below starts its read.
            canceller.join();
            // A transfer that completes before its cancel ends the program, so SIZE has to outlast
            // the longest delay, just under 1 s. On the full-speed link a 64 KiB read takes at
            // least 1.029 s.
            if (r != UNITHID_CANCELLED)
                fail(std::string(writing ? "the write" : "the read") + " returned " + std::to_string(r) +
                     ", not cancelled (" + lib.reason(unit) + ")");
            ms.push_back((returned - cancelled_at) * 1e3);
            // Without this, the page read in the previous run could pass for a correct one.
            std::fill(page.begin(), page.end(), 0);
            // Uses the same handle without reopening it. A failed or differing read does not stop
            // the runs; it lowers the exact count and so the exit status.
            if (lib.read_memory(unit, 0, page.data(), kFirstPage) == 0 &&
                std::equal(page.begin(), page.end(), data.begin()))
                ++exact;
        }
        const Spread s = spread(ms);
        std::fprintf(table, "| %s | %s | %s | %d | %.1f | %.1f | %.1f | %d of %d exact |\n",
                     writing ? "unithid_write_memory" : "unithid_read_memory", size_label(size).c_str(),
                     link_name().c_str(), runs, s.min, s.median, s.max, exact, runs);
        std::fflush(table);
        return exact == runs;
    };
    // Kept in two variables so that the reads are measured even when a write run was not exact;
    // joining the calls with && would skip them.
    const bool writes = measure(true);
    const bool reads = measure(false);
    lib.close(unit);
    return writes && reads ? 0 : 1;
}

// Exits with 2, which tells a wrong command line from a failed measurement, where the status is 1.
void usage() {
    std::fprintf(stderr,
                 "usage: unithid_handle_bench [--library PATH] ratio RUNS SIZE...\n"
                 "       unithid_handle_bench [--library PATH] units N RUNS SIZE\n"
                 "       unithid_handle_bench [--library PATH] cancel RUNS SIZE\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    unithid::bench::program_name = "unithid_handle_bench";
    std::string library = UNITHID_SIM_LIBRARY;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--library") == 0) {
        library = argv[i + 1];
        i += 2;
    }
    if (i >= argc) usage();
    const std::string mode = argv[i++];
    const std::vector<const char*> args(argv + i, argv + argc);

    silence_library_output();
    load(library);
    if (mode == "ratio" && args.size() >= 2) {
        std::vector<std::uint32_t> sizes;
        for (std::size_t k = 1; k < args.size(); ++k) sizes.push_back(parse_size(args[k]));
        return ratio(parse_count(args[0]), sizes);
    }
    if (mode == "units" && args.size() == 3)
        return units(parse_count(args[0]), parse_count(args[1]), parse_size(args[2]));
    if (mode == "cancel" && args.size() == 2) return cancel(parse_count(args[0]), parse_size(args[1]));
    usage();
}
