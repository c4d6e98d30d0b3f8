// SPDX-License-Identifier: MIT
// End-to-end transfers through the simulated library, as a host application
// sees them: the library is loaded with dlopen and driven through its
// exported functions only.
//
//   unithid_transfer_bench [--library PATH] transfer SIZE...
//       write_from_file, then read_to_file, of SIZE bytes at address 0 for
//       each SIZE; prints one table row per transfer: wall time, bytes per
//       second, the link's ceiling for that exchange and the ratio, CPU time.
//   unithid_transfer_bench [--library PATH] rss SIZE
//       read_to_file of SIZE bytes; prints the process's peak resident
//       memory before and after.
//
// SIZE takes a K or M suffix (KiB, MiB). The unit and its link are the
// simulated library's, configured by its environment variables
// (UNITHID_SIM_LINK); the rows say which link they ran on. The library's own
// messages go to /dev/null, the rows to standard output.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "link_ceiling.h"

namespace {

using ConnectFn = std::int32_t (*)();
using DisconnectFn = void (*)();
using WriteFromFileFn = std::int32_t (*)(const char*, std::uint32_t);
using ReadToFileFn = std::int32_t (*)(const char*, std::uint32_t, std::uint32_t);

// The four exports this benchmark drives, looked up once by load() and then passed by reference to
// transfer() or rss(). The signatures are written out above and not taken from a header, and dlsym
// checks names only, so they must be kept in step with the library by hand. In both modes a
// connection is opened once, the file calls are made on it with clocks or memory readings around
// them, and it is closed before the result is returned.
struct Library {
    ConnectFn connect = nullptr;
    DisconnectFn disconnect = nullptr;
    WriteFromFileFn write_from_file = nullptr;
    ReadToFileFn read_to_file = nullptr;
};

FILE* table = stdout;  // the rows; stdout itself carries the library's messages

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "unithid_transfer_bench: %s\n", what.c_str());
    std::exit(1);
}

// Fn appears only in the return type, so callers have to name it. The address is copied as bytes
// because C++ supports a cast from object to function pointer only conditionally.
template <typename Fn>
Fn symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    if (p == nullptr) fail(std::string("no symbol ") + name + " in the library");
    Fn fn;
    static_assert(sizeof fn == sizeof p, "function and object pointers differ in size");
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
}

Library load(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here and not during a timed transfer; RTLD_LOCAL
    // keeps the library's general names out of later lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(std::string("cannot load ") + path + ": " + dlerror());
    Library lib;
    lib.connect = symbol<ConnectFn>(handle, "connect");
    lib.disconnect = symbol<DisconnectFn>(handle, "disconnect");
    lib.write_from_file = symbol<WriteFromFileFn>(handle, "write_from_file");
    lib.read_to_file = symbol<ReadToFileFn>(handle, "read_to_file");
    return lib;
}

// The library prints progress for every part; keep it out of the table.
void silence_library_output() {
    // Duplicated before descriptor 1 is redirected, so table keeps pointing at the real output.
    const int copy = dup(STDOUT_FILENO);
    if (copy < 0 || (table = fdopen(copy, "w")) == nullptr) fail("cannot duplicate stdout");
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) fail("cannot open /dev/null");
    close(null);
}

// Base 0 also accepts hexadecimal and octal, so 0x40K is 64 * 1024 = 65536.
std::uint32_t parse_size(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 0);
    unsigned long long scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1024, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
    // The bound is divided by the scale so that the product fits in 32 bits: 4095M is the largest
    // size in M, since 4096M is exactly 2^32.
    if (errno != 0 || end == text || *end != '\0' || n >= (1ull << 32) / scale)
        fail(std::string("not a size: ") + text);
    return static_cast<std::uint32_t>(n * scale);
}

// Chooses a larger unit only when it divides evenly, so 65536 becomes "64 KiB" but 65535 stays
// "65535 B".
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

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User plus system time of the whole process, all threads included, so work the library does on
// threads of its own is counted as well.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto tv = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
    };
    return tv(u.ru_utime) + tv(u.ru_stime);
}

// A high-water mark that never falls. A later reading shows growth only where it passes the
// earlier peak, which is why rss() reads it on both sides of the call.
long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;  // KiB on Linux
}

// An unset and an empty variable are both reported as "fullspeed".
std::string link_name() {
    const char* link = std::getenv("UNITHID_SIM_LINK");
    return link != nullptr && *link != '\0' ? link : "fullspeed";
}

// With the link set to "none" there is no full-speed ceiling to compare with, and row() prints
// dashes in those two columns.
bool paced() { return link_name() != "none"; }

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::vector<std::uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    // An unreadable file gives an empty vector, which transfer() then finds different from the
    // data it wrote.
    if (f == nullptr) return data;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return data;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // The order matters: the null test guards fwrite, and fclose is checked because a write error
    // may appear only when the buffer is flushed.
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
        std::fclose(f) != 0)
        fail("cannot write " + path);
}

// Owns a fresh directory for one mode and removes it when the mode returns.
struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") +
                              "/unithid-bench-XXXXXX";
        // mkdtemp edits the pattern in place, so it gets a writable, terminated copy.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) fail("cannot make a temporary directory");
        path = buf.data();
    }
    ~TempDir() {
        // These names must match the ones transfer() and rss() create, since rmdir fails on a
        // directory that still holds a file. rss() makes no image.bin; that unlink simply fails
        // and is ignored.
        unlink((path + "/image.bin").c_str());
        unlink((path + "/readback.bin").c_str());
        rmdir(path.c_str());
    }
};

// One table row: who, what, size, link, time, rate, ceiling, ratio, CPU.
void row(const char* op, std::uint32_t bytes, double seconds, double cpu, double ceiling_frames) {
    const double rate = static_cast<double>(bytes) / seconds;
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (paced()) {
        // Bytes over the shortest possible time. A 1 MiB write is 256 pages of 67 frames, 17152
        // frames or 17.152 s, so the ceiling is 61134 bytes per second; a measured 17.5 s gives a
        // ratio of 0.98.
        const double ceiling = static_cast<double>(bytes) / (ceiling_frames * unithid::bench::kFrameSeconds);
        std::fprintf(table, "| library | %s | %s | %s | %.3f | %.0f | %.0f | %.4f | %.1f | %.2f |\n",
                     op, size_label(bytes).c_str(), link_name().c_str(), seconds, rate, ceiling,
                     rate / ceiling, cpu * 1e3, cpu * 1e3 / mib);
    } else {
        std::fprintf(table, "| library | %s | %s | %s | %.3f | %.0f | - | - | %.1f | %.2f |\n", op,
                     size_label(bytes).c_str(), link_name().c_str(), seconds, rate, cpu * 1e3,
                     cpu * 1e3 / mib);
    }
    std::fflush(table);
}

int transfer(const Library& lib, const std::vector<std::uint32_t>& sizes) {
    TempDir dir;
    const std::string image = dir.path + "/image.bin";
    const std::string readback = dir.path + "/readback.bin";
    // One generator runs on through all sizes, so each transfer carries new bytes and a read of an
    // earlier transfer's data would not match.
    std::mt19937 rng(20261222);
    if (lib.connect() != 0) fail("connect failed");
    int failures = 0;
    for (const std::uint32_t size : sizes) {
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        // The image is written before the clocks start, so preparing it costs the measurement
        // nothing.
        write_file(image, data);

        double t0 = wall_seconds(), c0 = cpu_seconds();
        std::int32_t result = lib.write_from_file(image.c_str(), 0);
        double t1 = wall_seconds(), c1 = cpu_seconds();
        // A failed write is counted and the read of that size is skipped, as there would be
        // nothing valid to compare; the remaining sizes still run.
        if (result != 0) {
            std::fprintf(stderr, "write_from_file of %u bytes returned %d\n", size, result);
            ++failures;
            continue;
        }
        row("write_from_file", size, t1 - t0, c1 - c0, unithid::bench::write_frames(0, size));

        t0 = wall_seconds(), c0 = cpu_seconds();
        result = lib.read_to_file(readback.c_str(), 0, size);
        t1 = wall_seconds(), c1 = cpu_seconds();
        // Reading the file back and comparing it happens after both clocks have been read.
        if (result != 0 || read_file(readback) != data) {
            std::fprintf(stderr, "read_to_file of %u bytes returned %d%s\n", size, result,
                         result == 0 ? " but the data differ" : "");
            ++failures;
            continue;
        }
        row("read_to_file", size, t1 - t0, c1 - c0, unithid::bench::read_frames(size));
    }
    lib.disconnect();
    return failures == 0 ? 0 : 1;
}

int rss(const Library& lib, std::uint32_t size) {
    TempDir dir;
    const std::string readback = dir.path + "/readback.bin";
    if (lib.connect() != 0) fail("connect failed");
    // Read after connecting, so memory taken by the connection belongs to the baseline and the
    // difference covers the transfer.
    const long before = peak_rss_kib();
    const std::int32_t result = lib.read_to_file(readback.c_str(), 0, size);
    const long after = peak_rss_kib();
    lib.disconnect();
    struct stat st {};
    // Only the length is checked: this mode writes nothing to the unit first, so it has no
    // expected contents.
    if (result != 0 || stat(readback.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(size)) {
        std::fprintf(stderr, "read_to_file of %u bytes returned %d\n", size, result);
        return 1;
    }
    std::fprintf(table, "| read_to_file | %s | %s | %ld | %ld | %ld |\n", size_label(size).c_str(),
                 link_name().c_str(), before, after, after - before);
    std::fflush(table);
    return 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: unithid_transfer_bench [--library PATH] transfer SIZE...\n"
                 "       unithid_transfer_bench [--library PATH] rss SIZE\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = UNITHID_SIM_LIBRARY;
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "--library") == 0) {
        library = argv[i + 1];
        i += 2;
    }
    if (i >= argc) usage();
    const std::string mode = argv[i++];
    std::vector<std::uint32_t> sizes;
    // Sizes are parsed before the library is loaded, so a malformed one ends the program without a
    // transfer having started.
    for (; i < argc; ++i) sizes.push_back(parse_size(argv[i]));
    if (sizes.empty() || (mode == "rss" && sizes.size() != 1)) usage();

    // Before load(), so output from loading the library is discarded as well.
    silence_library_output();
    const Library lib = load(library);
    if (mode == "transfer") return transfer(lib, sizes);
    if (mode == "rss") return rss(lib, sizes.front());
    // Reached only for an unknown mode; usage() exits with 2.
    usage();
}
