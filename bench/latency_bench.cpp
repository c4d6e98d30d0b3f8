// SPDX-License-Identifier: MIT
// Added latency: how long after a report becomes available the export that
// waits for it returns. The library's objects are linked here with the
// simulated unit in real time (the same code as the simulated library), so
// the benchmark can schedule the unit's reports and see when each one
// became available; the calls go through the exported functions.
//
//   unithid_latency_bench [RUNS]
//
// read_message: the unit volunteers a message 0.2 to 3 ms after the call
// began, so the library is already waiting when it arrives.
// catch_radio_id, catch_long_radio_id: the unit catches the identifier 1 to
// 5 ms after its acknowledgement.
// Prints one table row per export: runs, median, 99th percentile, maximum;
// and a last row for the machine's own wake-up from a sleep to a deadline,
// which every one of these waits contains.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "environment.h"
#include "unithid.h"

namespace {

using unithid::sim::Micros;

FILE* table = stdout;

void silence_library_output() {
    const int copy = dup(STDOUT_FILENO);
    if (copy < 0 || (table = fdopen(copy, "w")) == nullptr) std::exit(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::exit(1);
    close(null);
}

void row(const char* what, std::vector<Micros> latencies, int failures) {
    if (latencies.empty()) {
        std::fprintf(table, "| %s | 0 | - | - | - |\n", what);
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1));
        return static_cast<double>(latencies[i]) / 1000.0;
    };
    std::fprintf(table, "| %s | %zu | %.3f | %.3f | %.3f |", what, latencies.size(), at(0.5),
                 at(0.99), static_cast<double>(latencies.back()) / 1000.0);
    if (failures != 0) std::fprintf(table, " %d runs failed", failures);
    std::fprintf(table, "\n");
    std::fflush(table);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: unithid_latency_bench [RUNS]\n");
        return 2;
    }
    silence_library_output();
    auto& env = unithid::sim::environment();
    auto& unit = env.unit();
    if (connect() != 0) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    std::mt19937 rng(8);
    int failed_total = 0;

    {
        std::vector<Micros> latencies;
        int failures = 0;
        for (int i = 0; i < runs; ++i) {
            const auto first = static_cast<std::uint32_t>(rng());
            const Micros at = env.clock().now() + 200 + rng() % 2800;
            unit.volunteer_message(first, ~first, at);
            std::uint32_t a = 0, b = 0;
            const std::int32_t result = read_message(&a, &b);
            const Micros returned = env.clock().now();
            if (result != 0 || a != first || unit.last_taken_due() != at) {
                ++failures;
                continue;
            }
            latencies.push_back(returned - at);
        }
        row("read_message", latencies, failures);
        failed_total += failures;
    }

    for (const bool long_id : {false, true}) {
        std::vector<Micros> latencies;
        int failures = 0;
        for (int i = 0; i < runs; ++i) {
            const std::uint64_t id =
                long_id ? (std::uint64_t{rng()} << 8 | 1) & 0xFFFFFFFFFFull : (rng() & 0xFFFF) | 1;
            unit.set_radio_id(id, 1000 + rng() % 4000);
            const std::int64_t got = long_id ? catch_long_radio_id(0) : catch_radio_id(0);
            const Micros returned = env.clock().now();
            if (static_cast<std::uint64_t>(got) != id) {
                ++failures;
                continue;
            }
            latencies.push_back(returned - unit.last_taken_due());
        }
        row(long_id ? "catch_long_radio_id" : "catch_radio_id", latencies, failures);
        failed_total += failures;
    }
    disconnect();

    // What the machine itself adds: a bare sleep to a deadline 0.2 to 3 ms
    // ahead, the same wait the simulated unit's reads make.
    {
        std::vector<Micros> latencies;
        for (int i = 0; i < runs; ++i) {
            const Micros at = env.clock().now() + 200 + rng() % 2800;
            env.clock().wait_until(at);
            latencies.push_back(env.clock().now() - at);
        }
        row("(the machine: a bare sleep to a deadline)", latencies, 0);
    }
    return failed_total == 0 ? 0 : 1;
}
