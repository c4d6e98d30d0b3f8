// SPDX-License-Identifier: MIT
// Images through the simulated library, as a host sees them (dlopen, the
// handle interface's image calls): the peak memory of loads and dumps in
// every format, and what reading HEX costs beside the transfer.
//
//   unithid_image_bench prepare SIZE DIR
//       DIR/unit.mem (the unit's memory, UNITHID_SIM_MEMORY) holds SIZE
//       random bytes from address 0, and DIR/image.elf one PT_LOAD segment
//       of them; the other images come from the dumps below.
//   unithid_image_bench rss dump|load|write_from_file FORMAT SIZE DIR
//       one call (unithid_dump_image into DIR/image.EXT, unithid_load_image
//       of it, or the eleven's write_from_file of DIR/image.bin): the
//       process's peak resident memory before and after it, one table row.
//   unithid_image_bench cpu SIZE DIR
//       the CPU time of reading DIR/image.hex whole (unithid_check_image),
//       as a load does twice, beside that of loading the same bytes raw
//       over the link the environment sets: one table row.
//
// Each measurement of peak memory is a process of its own (the peak only
// grows). The library's lines go nowhere: no sink is set.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "loaded_library.h"
#include "unithid.h"

namespace {

using unithid::bench::bind;
using unithid::bench::fail;

int table_fd = STDOUT_FILENO;  // where the rows go

// A table row, on the descriptor the rows go to.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void row(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0 && ::write(table_fd, text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)) < 0)
        std::exit(1);
}

struct Api {
    decltype(&::unithid_open) open;
    decltype(&::unithid_close) close;
    decltype(&::unithid_reason) reason;
    decltype(&::unithid_load_image) load_image;
    decltype(&::unithid_dump_image) dump_image;
    decltype(&::unithid_check_image) check_image;
    decltype(&::write_from_file) write_from_file;
    decltype(&::connect) connect;
    decltype(&::disconnect) disconnect;
};

Api load_api() {
    void* h = dlopen(UNITHID_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) fail(std::string("cannot load ") + UNITHID_SIM_LIBRARY + ": " + dlerror());
    Api a{};
    bind(h, "unithid_open", a.open);
    bind(h, "unithid_close", a.close);
    bind(h, "unithid_reason", a.reason);
    bind(h, "unithid_load_image", a.load_image);
    bind(h, "unithid_dump_image", a.dump_image);
    bind(h, "unithid_check_image", a.check_image);
    bind(h, "write_from_file", a.write_from_file);
    bind(h, "connect", a.connect);
    bind(h, "disconnect", a.disconnect);
    return a;
}

std::uint32_t parse_size(const char* text) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 0);
    unsigned long long scale = 1;
    if (*end == 'K') scale = 1024, ++end;
    else if (*end == 'M') scale = 1024 * 1024, ++end;
    if (end == text || *end != '\0' || n * scale >= (1ull << 32)) fail(std::string("not a size: ") + text);
    return static_cast<std::uint32_t>(n * scale);
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

const char* link_name() {
    const char* link = std::getenv("UNITHID_SIM_LINK");
    return link != nullptr && *link != '\0' ? link : "fullspeed";
}

void write_all(int fd, const void* data, std::size_t size) {
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) fail(std::string("write: ") + std::strerror(errno));
}

// The unit's memory and an ELF image of the same bytes, a buffer at a time.
int prepare(std::uint32_t size, const std::string& dir) {
    const int mem = ::open((dir + "/unit.mem").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int elf = ::open((dir + "/image.elf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mem < 0 || elf < 0) fail("cannot create the files in " + dir);
    std::uint8_t header[84] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    const auto put = [&header](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) header[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(16, 2, 2), put(18, 40, 2), put(20, 1, 4), put(28, 52, 4), put(40, 52, 2), put(42, 32, 2), put(44, 1, 2);
    put(52, 1, 4), put(56, 84, 4), put(64, 0, 4), put(68, size, 4), put(72, size, 4);
    write_all(elf, header, sizeof header);
    std::mt19937 random(11);
    std::vector<std::uint8_t> piece(1 << 16);
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(piece.size()), size - done);
        for (std::uint32_t i = 0; i < n; ++i) piece[i] = static_cast<std::uint8_t>(random());
        write_all(mem, piece.data(), n);
        write_all(elf, piece.data(), n);
        done += n;
    }
    ::close(mem);
    ::close(elf);
    return 0;
}

std::string size_label(std::uint32_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

int rss(const Api& api, const std::string& what, const std::string& format, std::uint32_t size,
        const std::string& dir) {
    const std::string ext = format == "ihex" ? "hex" : format == "srec" ? "s37" : format == "elf" ? "elf" : "bin";
    const std::string path = dir + "/image." + ext;
    std::int32_t result = 0;
    long before = 0, after = 0;
    if (what == "write_from_file") {
        if (api.connect() != 0) fail("connect failed");
        before = peak_kib();
        result = api.write_from_file(path.c_str(), 0);
        after = peak_kib();
        api.disconnect();
    } else {
        unithid_unit* unit = nullptr;
        if (api.open(nullptr, &unit) != UNITHID_OK) fail("no unit");
        before = peak_kib();
        result = what == "dump" ? api.dump_image(unit, path.c_str(), UNITHID_IMAGE_AUTO, 0, size)
                                : api.load_image(unit, path.c_str(), UNITHID_IMAGE_AUTO, 0, 0);
        after = peak_kib();
        if (result != UNITHID_OK) std::fprintf(stderr, "%s: %s\n", what.c_str(), api.reason(unit));
        api.close(unit);
    }
    if (result != 0) return 1;
    row("| %s | %s | %s | %s | %ld | %ld | %ld |\n", what.c_str(), format.c_str(), size_label(size).c_str(),
                link_name(), before, after, after - before);
    return 0;
}

int cpu(const Api& api, std::uint32_t size, const std::string& dir) {
    const std::string hex = dir + "/image.hex", raw = dir + "/image.bin";
    double start = cpu_seconds();
    if (api.check_image(hex.c_str(), UNITHID_IMAGE_AUTO, 0, 0, nullptr, nullptr, nullptr, nullptr) != UNITHID_OK)
        fail("the HEX image does not check");
    const double read_hex = cpu_seconds() - start;
    unithid_unit* unit = nullptr;
    if (api.open(nullptr, &unit) != UNITHID_OK) fail("no unit");
    start = cpu_seconds();
    if (api.load_image(unit, raw.c_str(), UNITHID_IMAGE_RAW, 0, 0) != UNITHID_OK) fail(api.reason(unit));
    const double transfer = cpu_seconds() - start;
    api.close(unit);
    // A HEX load reads its image twice: the check and the send.
    row("| %s | %s | %.1f | %.1f | %.2f |\n", size_label(size).c_str(), link_name(), 2000 * read_hex,
                1000 * transfer, 100 * 2 * read_hex / transfer);
    return 0;
}

}  // namespace

// The eleven print their lines on standard output: away from the table.
void silence_standard_output() {
    std::fflush(stdout);
    const int copy = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (copy < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) fail("cannot set standard output aside");
    ::close(null);
    table_fd = copy;
}

int main(int argc, char** argv) {
    unithid::bench::program_name = "unithid_image_bench";
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "rss") silence_standard_output();
    if (mode == "prepare" && argc == 4) return prepare(parse_size(argv[2]), argv[3]);
    if (mode == "rss" && argc == 6) return rss(load_api(), argv[2], argv[3], parse_size(argv[4]), argv[5]);
    if (mode == "cpu" && argc == 4) return cpu(load_api(), parse_size(argv[2]), argv[3]);
    std::fprintf(stderr,
                 "usage: unithid_image_bench prepare SIZE DIR\n"
                 "       unithid_image_bench rss dump|load|write_from_file FORMAT SIZE DIR\n"
                 "       unithid_image_bench cpu SIZE DIR\n");
    return 2;
}
