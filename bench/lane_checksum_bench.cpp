// SPDX-License-Identifier: MIT
// Throughput of the lane checksum over one 64 KiB buffer (the most a single
// memory transfer carries, rounded up), beside the plain loop that feeds one
// byte at a time through the CRC table.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/lane_checksum.h"

namespace {

constexpr std::size_t kBytes = 64 * 1024;

std::vector<std::uint8_t> random_bytes() {
    std::vector<std::uint8_t> data(kBytes);
    std::mt19937 rng(42);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

// One table lookup per byte, byte i into lane i mod 4.
std::uint32_t naive_lane_checksum(const std::uint8_t* data, std::size_t length) {
    std::uint8_t lane[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    for (std::size_t i = 0; i < length; ++i)
        lane[i % 4] = unithid::kCrcTable[static_cast<std::uint8_t>(lane[i % 4] ^ data[i])];
    return (std::uint32_t{lane[0]} << 24) | (std::uint32_t{lane[1]} << 16) |
           (std::uint32_t{lane[2]} << 8) | std::uint32_t{lane[3]};
}

void BM_LaneChecksum(benchmark::State& state) {
    const auto data = random_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(unithid::lane_checksum(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kBytes));
}
BENCHMARK(BM_LaneChecksum);

void BM_NaiveOneByteAtATime(benchmark::State& state) {
    const auto data = random_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(data.data());
        benchmark::DoNotOptimize(naive_lane_checksum(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kBytes));
}
BENCHMARK(BM_NaiveOneByteAtATime);

}  // namespace

BENCHMARK_MAIN();
