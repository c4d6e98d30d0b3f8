// SPDX-License-Identifier: MIT
// Units that come and go, traces and retries, against the simulated
// library in real time, loaded with dlopen and driven through its exported
// names, as a host does. Every figure is repeated; each row gives its
// lowest, median and highest value.
//
//   unithid_come_and_go_bench watch RUNS
//       With UNITHID_SIM_UNITS=2: RUNS times, the second unit is pulled, a
//       watch is opened, and another thread plugs the unit in again 20 to
//       200 ms later (unithid_sim_plug); the time from the plug to the
//       watch's arrival event.
//   unithid_come_and_go_bench trace RUNS SIZE
//       Over a zero-latency unit (UNITHID_SIM_LINK=none), RUNS times each
//       in turn: a handle's write and read back of SIZE bytes with no trace,
//       then with a trace sink that drops its lines; the process's CPU time
//       per MiB moved.
//   unithid_come_and_go_bench retries RUNS SIZE
//       Over the full-speed link, RUNS times each in turn: a handle's write
//       and read of SIZE bytes with retries at 0 (the default), then at 3
//       (no part fails, so none is tried again); each rate over the link's
//       ceiling.
//
// SIZE takes a K or M suffix. A failed call or a read that differs from
// what was written ends the program with status 1.
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

struct Library {
    decltype(&::unithid_open) open = nullptr;
    decltype(&::unithid_close) close = nullptr;
    decltype(&::unithid_reason) reason = nullptr;
    decltype(&::unithid_write_memory) write_memory = nullptr;
    decltype(&::unithid_read_memory) read_memory = nullptr;
    decltype(&::unithid_set_trace) set_trace = nullptr;
    decltype(&::unithid_set_retries) set_retries = nullptr;
    decltype(&::unithid_watch_open) watch_open = nullptr;
    decltype(&::unithid_watch_next) watch_next = nullptr;
    decltype(&::unithid_watch_close) watch_close = nullptr;
    int32_t(UNITHID_CALL* sim_plug)(uint32_t, int32_t) = nullptr;
};

Library lib;

void load(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) fail(std::string("cannot load ") + path + ": " + dlerror());
    bind(handle, "unithid_open", lib.open);
    bind(handle, "unithid_close", lib.close);
    bind(handle, "unithid_reason", lib.reason);
    bind(handle, "unithid_write_memory", lib.write_memory);
    bind(handle, "unithid_read_memory", lib.read_memory);
    bind(handle, "unithid_set_trace", lib.set_trace);
    bind(handle, "unithid_set_retries", lib.set_retries);
    bind(handle, "unithid_watch_open", lib.watch_open);
    bind(handle, "unithid_watch_next", lib.watch_next);
    bind(handle, "unithid_watch_close", lib.watch_close);
    bind(handle, "unithid_sim_plug", lib.sim_plug);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return Spread{v.front(), n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

std::uint32_t parse_size(const char* text) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 0);
    unsigned long long scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1024, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
    if (end == text || *end != '\0' || n == 0 || n >= (1ull << 32) / scale) fail(std::string("not a size: ") + text);
    return static_cast<std::uint32_t>(n * scale);
}

int parse_count(const char* text) {
    const int n = std::atoi(text);
    if (n < 1 || n > 1000) fail(std::string("not a count: ") + text);
    return n;
}

const char* link_name() {
    const char* link = std::getenv("UNITHID_SIM_LINK");
    return link != nullptr && *link != '\0' ? link : "fullspeed";
}

void must(std::int32_t result, const char* what, unithid_unit* unit) {
    if (result != UNITHID_OK) fail(std::string(what) + " returned " + std::to_string(result) + ": " + lib.reason(unit));
}

// One write of `data` and its read back, compared.
void round_trip(unithid_unit* unit, const std::vector<std::uint8_t>& data, double* write_s, double* read_s) {
    std::vector<std::uint8_t> back(data.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    const double t0 = now();
    must(lib.write_memory(unit, 0, data.data(), size), "unithid_write_memory", unit);
    const double t1 = now();
    must(lib.read_memory(unit, 0, back.data(), size), "unithid_read_memory", unit);
    const double t2 = now();
    if (back != data) fail("unithid_read_memory: the data differ");
    if (write_s != nullptr) *write_s = t1 - t0;
    if (read_s != nullptr) *read_s = t2 - t1;
}

void row(const char* what, const char* size, int runs, const char* unit_name, const Spread& s) {
    std::printf("| %s | %s | %s | %d | %.4f | %.4f | %.4f | %s |\n", what, size, link_name(), runs, s.min, s.median,
                s.max, unit_name);
    std::fflush(stdout);
}

int watch(int runs) {
    std::vector<double> latency;
    std::mt19937 rng(2027);
    for (int run = 0; run < runs; ++run) {
        if (lib.sim_plug(2, 0) != UNITHID_OK) fail("unithid_sim_plug: no second simulated unit (UNITHID_SIM_UNITS=2)");
        unithid_watch* w = nullptr;
        if (lib.watch_open(&w) != UNITHID_OK) fail(std::string("unithid_watch_open: ") + lib.reason(nullptr));
        unithid_event e{};
        while (lib.watch_next(w, 0, &e) == UNITHID_OK) {
        }
        const auto delay = std::chrono::milliseconds(20 + rng() % 180);
        double plugged = 0;
        std::thread plug([&] {
            std::this_thread::sleep_for(delay);
            plugged = now();
            lib.sim_plug(2, 1);
        });
        if (lib.watch_next(w, 5000, &e) != UNITHID_OK || e.kind != UNITHID_ARRIVED) fail("no arrival reported");
        const double reported = now();
        plug.join();
        latency.push_back((reported - plugged) * 1000);
        lib.watch_close(w);
    }
    row("watch: arrival reported after the plug", "-", runs, "ms", spread(latency));
    return 0;
}

void UNITHID_CALL drop_line(void*, const char*) {}

int trace(int runs, std::uint32_t size) {
    unithid_unit* unit = nullptr;
    if (lib.open(nullptr, &unit) != UNITHID_OK) fail(std::string("unithid_open: ") + lib.reason(nullptr));
    std::vector<double> off, on;
    const double mib = static_cast<double>(size) * 2 / (1024 * 1024);  // written and read back
    for (int run = 0; run < runs; ++run) {
        std::vector<std::uint8_t> data(size);
        std::mt19937 rng(static_cast<unsigned>(run));
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        for (const bool traced : {false, true}) {
            lib.set_trace(unit, traced ? drop_line : nullptr, nullptr);
            const double c0 = cpu_seconds();
            round_trip(unit, data, nullptr, nullptr);
            (traced ? on : off).push_back((cpu_seconds() - c0) * 1000 / mib);
        }
    }
    lib.close(unit);
    char label[32];
    std::snprintf(label, sizeof label, "%u KiB", size / 1024);
    row("trace off: CPU per MiB", label, runs, "ms/MiB", spread(off));
    row("trace on, to a sink that drops it: CPU per MiB", label, runs, "ms/MiB", spread(on));
    return 0;
}

int retries(int runs, std::uint32_t size) {
    unithid_unit* unit = nullptr;
    if (lib.open(nullptr, &unit) != UNITHID_OK) fail(std::string("unithid_open: ") + lib.reason(nullptr));
    const double write_ceiling = unithid::bench::write_frames(0, size) * unithid::bench::kFrameSeconds;
    const double read_ceiling = unithid::bench::read_frames(size) * unithid::bench::kFrameSeconds;
    std::vector<double> write0, read0, write3, read3;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::uint8_t> data(size);
        std::mt19937 rng(static_cast<unsigned>(run) + 99);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        for (const std::uint32_t tries : {0u, 3u}) {
            must(lib.set_retries(unit, tries), "unithid_set_retries", unit);
            double w = 0, r = 0;
            round_trip(unit, data, &w, &r);
            (tries == 0 ? write0 : write3).push_back(write_ceiling / w);
            (tries == 0 ? read0 : read3).push_back(read_ceiling / r);
        }
    }
    lib.close(unit);
    char label[32];
    std::snprintf(label, sizeof label, "%u KiB", size / 1024);
    row("unithid_write_memory, retries 0", label, runs, "ratio", spread(write0));
    row("unithid_write_memory, retries 3", label, runs, "ratio", spread(write3));
    row("unithid_read_memory, retries 0", label, runs, "ratio", spread(read0));
    row("unithid_read_memory, retries 3", label, runs, "ratio", spread(read3));
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: unithid_come_and_go_bench watch RUNS\n"
                 "       unithid_come_and_go_bench trace RUNS SIZE\n"
                 "       unithid_come_and_go_bench retries RUNS SIZE\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    unithid::bench::program_name = "unithid_come_and_go_bench";
    if (argc < 3) usage();
    load(UNITHID_SIM_LIBRARY);
    const std::string mode = argv[1];
    if (mode == "watch" && argc == 3) return watch(parse_count(argv[2]));
    if (mode == "trace" && argc == 4) return trace(parse_count(argv[2]), parse_size(argv[3]));
    if (mode == "retries" && argc == 4) return retries(parse_count(argv[2]), parse_size(argv[3]));
    usage();
}
