// SPDX-License-Identifier: MIT
// The real-stack test, run inside the test machine: the shipped library,
// through the system's hidapi and a real /dev/hidrawN, against the simulated
// unit behind /dev/uhid (unithid-uhid-unit, started and steered here through
// its control lines). Every export is driven; each check prints PASS or FAIL
// on standard error, and the last line is "N passed, M failed". The
// library's own messages go to a log file in the work directory.
//
// Times are taken on CLOCK_MONOTONIC, the clock the unit stamps its events
// with, so a wait is measured from the event it waits after (the unit's
// acknowledgement, the unplug) and not from the start of the call: on a
// loaded machine the steps before that event can take any time.
//
// The eleven run against one unit. Then a second unit joins it and the
// handle interface drives both at once: listed, opened together, transfers
// on two threads, a read cancelled from another thread and the call after it.
// Last, a third unit comes and goes under a watch of the bus.
//
// usage: realstack_test UHID_UNIT [WORK_DIR]
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unithid.h"

namespace {

int g_passed = 0, g_failed = 0;

void check(bool ok, const char* name, const char* detail_format = nullptr, ...)
    __attribute__((format(printf, 3, 4)));
void check(bool ok, const char* name, const char* detail_format, ...) {
    std::fprintf(stderr, "%s %s", ok ? "PASS" : "FAIL", name);
    if (detail_format != nullptr) {
        std::fputs(": ", stderr);
        va_list args;
        va_start(args, detail_format);
        std::vfprintf(stderr, detail_format, args);
        va_end(args);
    }
    std::fputc('\n', stderr);
    ++(ok ? g_passed : g_failed);
}

// Microseconds of CLOCK_MONOTONIC, as the uhid unit stamps its events.
std::int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

long long ms_since(std::int64_t start_us) { return (now_us() - start_us) / 1000; }

// The per-report wait of the library: 1000 ms, looked at after each empty
// poll of 100 ms, so a missing report is declared between 1000 ms and one
// poll later. The kernel ends a poll within its timer slack (microseconds;
// a jiffy without high-resolution timers), but on a loaded machine the last
// wake-up comes late: by up to about 50 ms with eight busy loops on the
// emulator's one core. kWakeSlackMs is room for that, so a wait that runs a
// poll or more past its window (1200 ms and up) fails.
constexpr long long kReportWaitMs = 1000;
constexpr long long kPollMs = 100;
constexpr long long kWakeSlackMs = 100;
bool within_report_wait(long long took_ms) {
    return took_ms >= kReportWaitMs && took_ms < kReportWaitMs + kPollMs + kWakeSlackMs;
}
// A transfer the unit is unplugged from fails at once: hidraw wakes a
// waiting read and refuses the next write when the device goes away. The
// library notices within milliseconds, about 100 ms on the loaded machine
// above.
constexpr long long kUnplugNoticeMs = 300;

// The library's standard output, sent to a file so that checks can look
// for its messages.
class LibraryOutput {
public:
    explicit LibraryOutput(std::string path) : path_(std::move(path)) {
        std::fflush(stdout);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
    }
    // Everything printed since the last call.
    std::string take() {
        std::fflush(stdout);
        std::ifstream in(path_, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string fresh = all.size() > seen_ ? all.substr(seen_) : std::string();
        seen_ = all.size();
        return fresh;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::size_t seen_ = 0;
};

// The uhid unit as a child process: commands on its standard input, answers
// from its standard output.
class UhidUnit {
public:
    bool start(const std::string& program, const std::vector<std::string>& options) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_ = to_child[1];
        from_ = from_child[0];
        return wait_for("ready", 5000);
    }

    // Sends one command and returns its answer ("" when none came).
    std::string ask(const std::string& command, int timeout_ms = 5000) {
        send(command);
        return line(timeout_ms);
    }
    void send(const std::string& command) {
        const std::string l = command + "\n";
        if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            std::fprintf(stderr, "cannot send '%s' to the unit\n", command.c_str());
    }
    bool wait_for(const std::string& expected, int timeout_ms) {
        return line(timeout_ms) == expected;
    }
    // The next answer line; "" when none came in time.
    std::string line(int timeout_ms) {
        const std::int64_t start = now_us();
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string l = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return l;
            }
            const long long left = timeout_ms - ms_since(start);
            if (left <= 0) return "";
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // "quit", then the unit's exit status (-1 when it did not end normally).
    int stop() {
        if (pid_ <= 0) return -1;
        ask("quit");
        close(to_);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(100000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
    }

private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(gen());
    return v;
}

// hid_open can miss a device for a moment after the kernel made it.
int connect_within(int ms) {
    const std::int64_t start = now_us();
    int result = connect();
    while (result != 0 && ms_since(start) < ms) {
        usleep(50000);
        result = connect();
    }
    return result;
}

bool maps_contain(const char* name) {
    std::ifstream maps("/proc/self/maps");
    std::string l;
    while (std::getline(maps, l))
        if (l.find(name) != std::string::npos) return true;
    return false;
}

// The field of a "command ..." answer, e.g. field(answer, "first").
std::string field(const std::string& answer, const std::string& name) {
    const auto at = answer.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 2;
    return answer.substr(from, answer.find(' ', from) - from);
}

int command_type(const std::string& answer) {
    return answer.rfind("command ", 0) == 0 ? std::atoi(answer.c_str() + 8) : -1;
}

// A time stamp of a "stats" answer, e.g. stamp(stats, "unplugged-us"); -1
// when it is missing.
std::int64_t stamp(const std::string& answer, const std::string& name) {
    const std::string value = field(answer, name);
    return value.empty() ? -1 : std::strtoll(value.c_str(), nullptr, 10);
}

// The major number of hidraw nodes, from /proc/devices; -1 if none.
int hidraw_major() {
    std::ifstream devices("/proc/devices");
    std::string l;
    bool character = false;
    while (std::getline(devices, l)) {
        if (l == "Character devices:") character = true;
        else if (l == "Block devices:") character = false;
        std::istringstream fields(l);
        int number = -1;
        std::string name;
        if (character && (fields >> number >> name) && name == "hidraw") return number;
    }
    return -1;
}

// The descriptors open on a hidraw node, as "PID/fd/N -> TARGET": of this
// process, or of every process when `everyone`. A node is known by its
// device number, so a descriptor of an unplugged device, whose node is gone,
// counts too.
std::vector<std::string> hidraw_descriptors(bool everyone) {
    std::vector<std::string> found;
    const int hidraw = hidraw_major();
    std::vector<std::string> pids;
    if (everyone) {
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* e = readdir(proc))
                if (std::all_of(e->d_name, e->d_name + std::strlen(e->d_name),
                                [](char c) { return c >= '0' && c <= '9'; }))
                    pids.emplace_back(e->d_name);
            closedir(proc);
        }
    } else {
        pids.push_back(std::to_string(getpid()));
    }
    for (const auto& pid : pids) {
        const std::string dir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(dir.c_str());
        if (fds == nullptr) continue;  // the process has ended
        while (const dirent* e = readdir(fds)) {
            if (e->d_name[0] == '.') continue;
            const std::string link = dir + "/" + e->d_name;
            struct stat st {};
            if (stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
                static_cast<int>(major(st.st_rdev)) != hidraw)
                continue;
            char target[256] = {};
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            found.push_back(link + " -> " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?"));
        }
        closedir(fds);
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += (all.empty() ? "" : ", ") + l;
    return all.empty() ? "none" : all;
}

// After a connect with result `result`, this process holds the unit's node
// open exactly once when it succeeded and not at all when it failed: a
// connect never keeps the handle it held before.
void check_held(int result, const char* name) {
    const auto held = hidraw_descriptors(false);
    check(held.size() == (result == 0 ? 1u : 0u), name, "connect %d, open: %s", result,
          joined(held).c_str());
}

struct Listed {
    std::string path, serial;
};

void collect_unit(void* user, const char* path, const char* serial) {
    static_cast<std::vector<Listed>*>(user)->push_back(Listed{path, serial});
}

// unithid_list, until it finds `want` units (hidapi can miss a device for a
// moment after the kernel made it) or `ms` have passed.
std::vector<Listed> list_units(std::size_t want, int ms) {
    const std::int64_t start = now_us();
    for (;;) {
        std::vector<Listed> units;
        const int n = unithid_list(collect_unit, &units);
        if ((n >= 0 && static_cast<std::size_t>(n) == want && units.size() == want) ||
            ms_since(start) >= ms)
            return units;
        usleep(50000);
    }
}

// What a transfer's progress callback saw: when it was first and last
// called, and how far the transfer had got.
struct Progress {
    std::atomic<std::int64_t> first_us{0}, last_us{0};
    std::atomic<std::uint64_t> done{0};
    std::uint64_t cancel_at = 0;  // tell `reached` once done passes this (0: never)
    std::mutex mutex;
    std::condition_variable reached;
};

int on_progress(void* user, std::uint64_t done, std::uint64_t) {
    auto& p = *static_cast<Progress*>(user);
    const std::int64_t now = now_us();
    std::int64_t unset = 0;
    p.first_us.compare_exchange_strong(unset, now);
    p.last_us = now;
    p.done = done;
    if (p.cancel_at != 0 && done >= p.cancel_at) {
        const std::lock_guard<std::mutex> held(p.mutex);
        p.reached.notify_all();
    }
    return 0;
}

// One unit's write and read back on a thread of its own.
struct RoundTrip {
    unithid_unit* unit = nullptr;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data, back;
    int written = -100, read = -100;
    Progress progress;

    void run() {
        unithid_set_progress(unit, on_progress, &progress);
        written = unithid_write_memory(unit, address, data.data(), static_cast<std::uint32_t>(data.size()));
        back.assign(data.size(), 0);
        read = unithid_read_memory(unit, address, back.data(), static_cast<std::uint32_t>(back.size()));
        unithid_set_progress(unit, nullptr, nullptr);
    }
};

std::string unit_errors(UhidUnit& unit) {
    const std::string stats = unit.ask("stats");
    if (stats.find(" errors=0 ") != std::string::npos) return "";
    unit.send("errors");
    std::string errors = stats + ": ";
    for (std::string e; !(e = unit.line(2000)).empty() && e != "end";) errors += e + "; ";
    return errors;
}

// The path of the next event of `kind` for the unit of `serial` that a watch
// reports within `ms`; "" when none came.
std::string next_event(unithid_watch* watch, std::int32_t kind, const char* serial, int ms) {
    const std::int64_t start = now_us();
    for (long long left = ms; left > 0; left = ms - ms_since(start)) {
        unithid_event event{};
        if (unithid_watch_next(watch, static_cast<std::uint32_t>(left), &event) != UNITHID_OK) continue;
        if (event.kind == kind && std::strcmp(event.unit.serial, serial) == 0) return event.unit.path;
    }
    return "";
}

// unithid_open, again for up to `ms` while the node is not there yet (the
// kernel tells of a device before its node is made).
unithid_unit* open_within(const char* choice, int ms) {
    const std::int64_t start = now_us();
    for (;;) {
        unithid_unit* unit = nullptr;
        if (unithid_open(choice, &unit) == UNITHID_OK || ms_since(start) >= ms) return unit;
        usleep(20000);
    }
}

// A unit plugged in while a watch waits, pulled out during a read and
// plugged in again, on real hidraw: the watch reports each arrival and
// departure, the handle says UNITHID_E_GONE within the read's own wait and
// the file keeps its content, and the unit, found again by its serial
// number, reads back what was written to it before.
void units_come_and_go(const std::string& program, const std::string& work) {
    unithid_watch* watch = nullptr;
    if (unithid_watch_open(&watch) != UNITHID_OK) {
        check(false, "a watch of the bus opens", "%s", unithid_reason(nullptr));
        return;
    }
    unithid_event event{};
    while (unithid_watch_next(watch, 0, &event) == UNITHID_OK) {
    }  // the units present
    UhidUnit third;
    bool started = false;
    std::thread plugging([&] {
        usleep(300000);  // the watch waits by then
        started = third.start(program, {"--serial", "UNIT-C"});
    });
    const std::string arrived = next_event(watch, UNITHID_ARRIVED, "UNIT-C", 10000);
    plugging.join();
    check(started && !arrived.empty(), "a watch reports a unit plugged in while it waits", "%s",
          arrived.empty() ? "no arrival" : arrived.c_str());
    unithid_unit* unit = open_within("serial:UNIT-C", 2000);
    check(unit != nullptr, "the unit that arrived opens by its serial number", "%s",
          unit != nullptr ? arrived.c_str() : unithid_reason(nullptr));
    if (unit == nullptr) {
        unithid_watch_close(watch);
        third.stop();
        return;
    }
    const std::vector<std::uint8_t> data = random_bytes(100 * 1024, 77);
    const int wrote = unithid_write_memory(unit, 0x40000, data.data(), static_cast<std::uint32_t>(data.size()));
    const std::string target = work + "/come-and-go.bin";
    const std::vector<std::uint8_t> old = {'k', 'e', 'p', 't'};
    write_file(target, old);
    third.ask("unplug-after-inputs 500");
    const int r = unithid_read_to_file(unit, target.c_str(), 0x40000, static_cast<std::uint32_t>(data.size()));
    const std::int64_t end = now_us();
    const std::int64_t unplugged = stamp(third.ask("stats"), "unplugged-us");
    const long long took = (end - unplugged) / 1000;
    check(wrote == 0 && r == UNITHID_E_GONE && took <= kUnplugNoticeMs && read_file(target) == old,
          "a unit pulled out during a read is gone within the call's own wait, the file kept",
          "write %d, read %d (%s) %lld ms after the unplug", wrote, r, unithid_reason(unit), took);
    const std::string left = next_event(watch, UNITHID_LEFT, "UNIT-C", 3000);
    check(left == arrived, "the watch reports the unit pulled out", "%s", left.empty() ? "nothing" : left.c_str());
    unithid_close(unit);
    third.send("plug");
    const bool ready = third.wait_for("ready", 5000);
    const std::string again = next_event(watch, UNITHID_ARRIVED, "UNIT-C", 5000);
    unit = ready && !again.empty() ? open_within("serial:UNIT-C", 2000) : nullptr;
    const int r2 = unit != nullptr ? unithid_read_to_file(unit, target.c_str(), 0x40000,
                                                          static_cast<std::uint32_t>(data.size()))
                                   : -100;
    check(r2 == 0 && read_file(target) == data,
          "plugged in again, the unit is found by its serial number and the read redone byte-exact",
          "at %s, read %d%s%s", again.empty() ? "no node" : again.c_str(), r2, unit != nullptr ? ": " : "",
          unit != nullptr ? unithid_reason(unit) : "");
    unithid_close(unit);
    unithid_watch_close(watch);
    check(third.stop() == 0, "the third uhid unit ends cleanly");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s UHID_UNIT [WORK_DIR]\n", argv[0]);
        return 2;
    }
    const std::string unit_program = argv[1];
    const std::string work = argc > 2 ? argv[2] : "/tmp";
    LibraryOutput output(work + "/unithid-output.log");
    setenv("TZ", "UTC", 1);
    tzset();

    check(maps_contain("/libunithid.so") && !maps_contain("libunithid-sim") &&
              maps_contain("libhidapi-hidraw.so"),
          "the shipped library runs on the system's hidapi (hidraw)");
    check(hidraw_major() >= 0, "the kernel has hidraw nodes");

    check(connect() == 1 && output.take() == "Connect failed\n",
          "connect without a unit returns 1 and prints \"Connect failed\"");

    // Identifier with bit 39 set: the long form must stay positive.
    constexpr std::uint64_t kRadioId = 0xA512345678;
    UhidUnit unit;
    if (!unit.start(unit_program, {"--serial", "UNIT-A", "--radio-id", "0xA512345678",
                                   "--radio-after-ms", "150", "--message",
                                   "0x0BADCAFE,0x12345678"})) {
        check(false, "the uhid unit starts", "%s did not report ready", unit_program.c_str());
        std::fprintf(stderr, "%d passed, %d failed\n", g_passed, g_failed);
        return 1;
    }
    const int first_connect = connect_within(3000);
    check(first_connect == 0, "connect opens the unit through its hidraw node");
    check_held(first_connect, "connect holds the unit's node open once");
    {
        std::uint32_t first = 0, second = 0;
        const int r = read_message(&first, &second);
        check(r == 0 && first == 0x0BADCAFEu && second == 0x12345678u,
              "a message the unit held while nobody had it open arrives after connect",
              "%d, %08" PRIX32 " %08" PRIX32, r, first, second);
    }
    const int again = connect();
    check(again == 0, "connect while open opens the unit afresh");
    check_held(again, "connect while open closes the handle it held");

    // Control commands: the unit decodes each one.
    {
        const int r = reset_unit();
        const std::string c = unit.ask("last-command");
        check(r == 0 && command_type(c) == 4, "reset_unit reaches the unit", "%d, %s", r, c.c_str());
    }
    {
        const int r = refresh_parameters();
        const std::string c = unit.ask("last-command");
        check(r == 0 && command_type(c) == 6, "refresh_parameters reaches the unit", "%d, %s", r,
              c.c_str());
    }
    {
        const std::time_t before = std::time(nullptr);
        const int r = rtc_update();
        const std::time_t after = std::time(nullptr);
        const std::string c = unit.ask("last-command");
        bool matches = false;
        for (std::time_t t = before; t <= after && !matches; ++t) {
            std::tm tm{};
            localtime_r(&t, &tm);
            char want[96];
            std::snprintf(want, sizeof want, "%d-%d-%d,%d:%d:%d,wday=%d,yday=%d", tm.tm_year,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday,
                          tm.tm_yday);
            matches = field(c, "clock") == want;
        }
        check(r == 0 && command_type(c) == 3 && matches,
              "rtc_update sends the local time", "%d, %s", r, c.c_str());
    }
    {
        const int r = send_message(0x01020304u, 0xFEDCBA98u);
        const std::string c = unit.ask("last-command");
        check(r == 0 && command_type(c) == 5 && field(c, "first") == "16909060" &&
                  field(c, "second") == "4275878552",
              "send_message delivers both values", "%d, %s", r, c.c_str());
    }
    {
        unit.ask("message 0x11223344 0x8899AABB");
        std::uint32_t first = 0, second = 0;
        const int r = read_message(&first, &second);
        check(r == 0 && first == 0x11223344u && second == 0x8899AABBu,
              "read_message returns the unit's message", "%d, %08" PRIX32 " %08" PRIX32, r, first,
              second);
    }
    {
        // The wait begins with the call: nothing goes to the unit first.
        output.take();
        std::uint32_t first = 7, second = 9;
        const std::int64_t start = now_us();
        const int r = read_message(&first, &second);
        const long long took = ms_since(start);
        const std::string printed = output.take();
        check(r == 2 && first == 7 && second == 9 && within_report_wait(took) &&
                  printed == "hid_read call timed out\n",
              "read_message without a message times out after 1000 ms with result 2",
              "%d after %lld ms, printed '%s'", r, took, printed.c_str());
    }
    {
        const std::int32_t id = catch_radio_id(1);
        const std::string c = unit.ask("last-command");
        check(id == 0x5678 && command_type(c) == 7 && field(c, "wait") == "1",
              "catch_radio_id returns the 16-bit identifier", "%" PRId32 ", %s", id, c.c_str());
        const std::int64_t long_id = catch_long_radio_id(2);
        check(long_id == static_cast<std::int64_t>(kRadioId),
              "catch_long_radio_id returns all 40 bits, bit 39 included", "%" PRIX64,
              static_cast<std::uint64_t>(long_id));
        // The wait for the identifier begins when the acknowledgement has
        // come, the last report the unit sent.
        unit.ask("radio-id none");
        const std::int64_t start = now_us();
        const std::int32_t none = catch_radio_id(0);
        const std::int64_t end = now_us();
        const std::string none_command = unit.ask("last-command");
        const std::int64_t ack = stamp(unit.ask("stats"), "last-input-us");
        const long long took = (end - ack) / 1000;
        check(none == 0 && command_type(none_command) == 7 && field(none_command, "wait") == "0" &&
                  ack >= start &&
                  within_report_wait(took),
              "catch_radio_id returns 0 when no identifier comes within 1000 ms of the acknowledgement",
              "%" PRId32 " %lld ms after the acknowledgement (%lld ms after the call)", none, took,
              static_cast<long long>(end - start) / 1000);
    }

    // Memory image round trips across many pages, at an address that is
    // not page-aligned.
    const std::uint32_t kAddress = 0x00012345;
    const auto image = random_bytes(200 * 1024 + 123, 9);
    const std::string image_path = work + "/image.bin", back_path = work + "/back.bin";
    write_file(image_path, image);
    {
        std::int64_t start = now_us();
        const int w = write_from_file(image_path.c_str(), kAddress);
        const long long write_ms = ms_since(start);
        start = now_us();
        const int r = read_to_file(back_path.c_str(), kAddress, static_cast<std::uint32_t>(image.size()));
        const long long read_ms = ms_since(start);
        check(w == 0 && r == 0 && read_file(back_path) == image,
              "write_from_file and read_to_file round-trip 200 KB at an unaligned address",
              "write %d in %lld ms, read %d in %lld ms", w, write_ms, r, read_ms);
        std::fprintf(stderr, "note: %zu bytes written in %lld ms, read in %lld ms\n", image.size(),
                     write_ms, read_ms);
    }

    // Unplugged in the middle of a write: the write fails with 1, at once.
    {
        unit.ask("unplug-after-outputs 700");
        const std::int64_t start = now_us();
        const int w = write_from_file(image_path.c_str(), kAddress);
        const std::int64_t end = now_us();
        const std::string stats = unit.ask("stats");
        const std::int64_t unplugged = stamp(stats, "unplugged-us");
        const long long took = (end - unplugged) / 1000;
        check(w == 1 && stats.find("attached=0") != std::string::npos && unplugged >= start &&
                  took <= kUnplugNoticeMs,
              "an unplug in the middle of write_from_file fails it with 1 at once",
              "%d %lld ms after the unplug (%lld ms after the call), %s", w, took,
              static_cast<long long>(end - start) / 1000, stats.c_str());
        output.take();
        const int unplugged_connect = connect();
        check(unplugged_connect == 1 && output.take() == "Connect failed\n",
              "connect while the unit is unplugged returns 1");
        check_held(unplugged_connect, "a failed connect closes the handle of the unplugged unit");
        unit.send("plug");
        const bool ready = unit.wait_for("ready", 5000);
        const int replugged = ready ? connect_within(3000) : 1;
        check(replugged == 0, "connect after the re-plug opens the unit");
        check_held(replugged, "connect after the re-plug holds the new node only");
        const std::vector<std::uint8_t> small(image.begin(), image.begin() + 5000);
        const std::string small_path = work + "/small.bin", small_back = work + "/small-back.bin";
        write_file(small_path, small);
        const int w2 = write_from_file(small_path.c_str(), 0x7FFF0);
        const int r2 = read_to_file(small_back.c_str(), 0x7FFF0, 5000);
        check(w2 == 0 && r2 == 0 && read_file(small_back) == small,
              "a round trip works after the re-plug", "write %d, read %d", w2, r2);
    }

    // Unplugged in the middle of a read: the read fails with 1 and the
    // target keeps its content.
    {
        const std::vector<std::uint8_t> old = {'o', 'l', 'd', '\n'};
        write_file(back_path, old);
        unit.ask("unplug-after-inputs 900");
        const std::int64_t start = now_us();
        const int r = read_to_file(back_path.c_str(), kAddress, static_cast<std::uint32_t>(image.size()));
        const std::int64_t end = now_us();
        const std::string stats = unit.ask("stats");
        const std::int64_t unplugged = stamp(stats, "unplugged-us");
        const long long took = (end - unplugged) / 1000;
        check(r == 1 && read_file(back_path) == old && unplugged >= start && took <= kUnplugNoticeMs,
              "an unplug in the middle of read_to_file fails it with 1 at once and keeps the file",
              "%d %lld ms after the unplug (%lld ms after the call), %s", r, took,
              static_cast<long long>(end - start) / 1000, stats.c_str());
        unit.send("plug");
        const bool ready = unit.wait_for("ready", 5000);
        const int replugged = ready ? connect_within(3000) : 1;
        check(replugged == 0, "connect after the second re-plug opens the unit");
        check_held(replugged, "connect after the second re-plug holds the new node only");
        const int r2 = read_to_file(back_path.c_str(), kAddress, 4096);
        const auto back = read_file(back_path);
        check(r2 == 0 && back.size() == 4096 && std::equal(back.begin(), back.end(), image.begin()),
              "the unit's memory reads back after the re-plug", "%d", r2);
    }

    {
        const std::string stats = unit.ask("stats");
        unit.send("errors");
        std::string errors;
        for (std::string e; !(e = unit.line(2000)).empty() && e != "end";) errors += e + "; ";
        check(stats.find(" errors=0 ") != std::string::npos,
              "the unit saw no protocol error", "%s %s", stats.c_str(), errors.c_str());
    }

    disconnect();
    disconnect();
    check(send_message(1, 2) == 1, "after disconnect an export fails without a device");

    // A second unit joins the first.
    UhidUnit second;
    const bool second_ready = second.start(unit_program, {"--serial", "UNIT-B"});
    check(second_ready, "a second uhid unit starts beside the first");
    const std::vector<Listed> units = list_units(2, 3000);
    {
        std::string seen;
        for (const Listed& u : units) seen += (seen.empty() ? "" : ", ") + u.path + " " + u.serial;
        const bool both = units.size() == 2 && units[0].path != units[1].path &&
                          ((units[0].serial == "UNIT-A" && units[1].serial == "UNIT-B") ||
                           (units[0].serial == "UNIT-B" && units[1].serial == "UNIT-A"));
        check(both, "unithid_list names both units, with their serial numbers", "%s",
              seen.empty() ? "none" : seen.c_str());
    }
    if (units.size() == 2) {
        // The eleven's connect takes the first unit of the list, and a unit
        // it holds cannot be opened a second time.
        const int c = connect();
        const auto held = hidraw_descriptors(false);
        const bool first = held.size() == 1 &&
                           held[0].size() > units[0].path.size() &&
                           held[0].compare(held[0].size() - units[0].path.size(), std::string::npos,
                                           units[0].path) == 0;
        check(c == 0 && first, "with two units, connect takes the first one listed",
              "connect %d, open: %s, first listed %s", c, joined(held).c_str(), units[0].path.c_str());
        unithid_unit* taken = nullptr;
        const int busy = unithid_open(units[0].path.c_str(), &taken);
        check(busy == UNITHID_E_BUSY && taken == nullptr,
              "unithid_open refuses the unit connect holds", "%d (%s)", busy, unithid_reason(nullptr));
        disconnect();
        output.take();

        unithid_unit* a = nullptr;
        unithid_unit* b = nullptr;
        const int open_a = unithid_open(units[0].path.c_str(), &a);
        const int open_b = unithid_open(units[1].path.c_str(), &b);
        check(open_a == 0 && open_b == 0 && hidraw_descriptors(false).size() == 2,
              "unithid_open opens both units at once", "%d, %d%s%s", open_a, open_b,
              open_a == 0 && open_b == 0 ? "" : ": ", open_a == 0 && open_b == 0 ? "" : unithid_reason(nullptr));
        if (open_a == 0 && open_b == 0) {
            // Each unit its own data, at an address that is not page-aligned.
            RoundTrip trips[2];
            trips[0].unit = a;
            trips[1].unit = b;
            for (int i = 0; i < 2; ++i) {
                trips[i].address = 0x00023456u + static_cast<std::uint32_t>(i) * 0x1000u;
                trips[i].data = random_bytes(40 * 1024 + 77, 31 + static_cast<unsigned>(i));
            }
            const std::int64_t start = now_us();
            std::thread threads[2] = {std::thread(&RoundTrip::run, &trips[0]),
                                      std::thread(&RoundTrip::run, &trips[1])};
            for (auto& t : threads) t.join();
            const long long took = ms_since(start);
            for (int i = 0; i < 2; ++i) {
                check(trips[i].written == 0 && trips[i].read == 0 && trips[i].back == trips[i].data,
                      i == 0 ? "the first unit round-trips 40 KB on its thread"
                             : "the second unit round-trips 40 KB on its thread",
                      "write %d, read %d%s%s", trips[i].written, trips[i].read,
                      trips[i].written == 0 && trips[i].read == 0 ? "" : ": ",
                      trips[i].written == 0 && trips[i].read == 0 ? "" : unithid_reason(trips[i].unit));
            }
            // Each transfer's progress began before the other's ended: the
            // two ran at the same time, not one after the other.
            const bool overlapped = trips[0].progress.first_us < trips[1].progress.last_us &&
                                    trips[1].progress.first_us < trips[0].progress.last_us;
            check(overlapped, "the two units' transfers run at the same time",
                  "first unit %lld..%lld ms, second %lld..%lld ms after the start",
                  static_cast<long long>(trips[0].progress.first_us - start) / 1000,
                  static_cast<long long>(trips[0].progress.last_us - start) / 1000,
                  static_cast<long long>(trips[1].progress.first_us - start) / 1000,
                  static_cast<long long>(trips[1].progress.last_us - start) / 1000);
            std::fprintf(stderr, "note: two units moved 2 x %zu bytes each way in %lld ms\n",
                         trips[0].data.size(), took);

            // A read of 64 KiB cancelled from another thread a quarter of
            // the way in: the call ends at the next report.
            const std::vector<std::uint8_t>& known = trips[0].data;
            std::vector<std::uint8_t> partial(64 * 1024, 0);
            Progress progress;
            progress.cancel_at = 16 * 1024;
            std::atomic<std::int64_t> cancelled_at{0};
            std::thread canceller([&] {
                std::unique_lock<std::mutex> lock(progress.mutex);
                progress.reached.wait(lock, [&] { return progress.done >= progress.cancel_at; });
                cancelled_at = now_us();
                unithid_cancel(a);
            });
            unithid_set_progress(a, on_progress, &progress);
            const int r = unithid_read_memory(a, trips[0].address, partial.data(),
                                              static_cast<std::uint32_t>(partial.size()));
            const std::int64_t end = now_us();
            unithid_set_progress(a, nullptr, nullptr);
            if (r != UNITHID_CANCELLED) {
                // The read ended without the cancel: let the canceller go.
                const std::lock_guard<std::mutex> lock(progress.mutex);
                progress.done = progress.cancel_at;
                progress.reached.notify_all();
            }
            canceller.join();
            const std::string why = unithid_reason(a);
            const long long after_ms = (end - cancelled_at) / 1000;
            const std::uint64_t got = std::min<std::uint64_t>(progress.done, known.size());
            check(r == UNITHID_CANCELLED && after_ms <= 250 &&
                      why.find("cancelled") != std::string::npos &&
                      std::equal(known.begin(), known.begin() + static_cast<long>(got), partial.begin()),
                  "a read cancelled from another thread returns UNITHID_CANCELLED within 250 ms",
                  "%d (%s) %lld ms after the cancel, %" PRIu64 " bytes in", r, why.c_str(), after_ms,
                  static_cast<std::uint64_t>(progress.done));

            // The next call takes none of what the cancelled read left owed.
            std::vector<std::uint8_t> again_back(known.size(), 0);
            const std::int64_t again_start = now_us();
            const int r2 = unithid_read_memory(a, trips[0].address, again_back.data(),
                                               static_cast<std::uint32_t>(again_back.size()));
            check(r2 == 0 && again_back == known, "the read after the cancelled one is byte-exact",
                  "%d%s%s in %lld ms", r2, r2 == 0 ? "" : ": ", r2 == 0 ? "" : unithid_reason(a),
                  ms_since(again_start));
            const std::string printed = output.take();
            check(printed.empty(), "the handle's calls print nothing on standard output",
                  "printed '%s'", printed.c_str());
        }
        unithid_close(a);
        unithid_close(b);
        const std::string errors = unit_errors(unit) + unit_errors(second);
        check(errors.empty(), "neither unit saw a protocol error in the handle's calls", "%s",
              errors.c_str());
    }
    units_come_and_go(unit_program, work);

    // Whatever the library opened on the way, nobody holds a node now (the
    // unit is still plugged in, so a leaked handle would keep it open).
    const auto held = hidraw_descriptors(true);
    check(held.empty(), "after disconnect no process holds a hidraw node open", "%s",
          joined(held).c_str());
    check(unit.stop() == 0, "the uhid unit ends cleanly");
    if (second_ready) check(second.stop() == 0, "the second uhid unit ends cleanly");

    if (g_failed != 0) {
        std::fprintf(stderr, "--- end of the library's output (%s):\n", output.path().c_str());
        const std::string all = [&] {
            std::fflush(stdout);
            std::ifstream in(output.path(), std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }();
        std::fputs(all.substr(all.size() > 3000 ? all.size() - 3000 : 0).c_str(), stderr);
    }
    std::fprintf(stderr, "%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
