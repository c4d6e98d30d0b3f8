// SPDX-License-Identifier: MIT
#include "protocol/lane_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lane_checksum_oracle.h"

namespace unithid {
namespace {

// The oracle: the simulated unit's own checksum, worked out bit by bit,
// independently of the library's table.
using sim::crc8_bitwise;
using sim::plain_lane_checksum;

constexpr bool table_matches_bitwise_crc() {
    for (unsigned i = 0; i < 256; ++i)
        if (kCrcTable[i] != crc8_bitwise(static_cast<std::uint8_t>(i))) return false;
    return true;
}

constexpr bool every_entry_even() {
    for (unsigned i = 0; i < 256; ++i)
        if (kCrcTable[i] % 2 != 0) return false;
    return true;
}

static_assert(kCrcTable[0x00] == 0x00);
static_assert(kCrcTable[0x01] == 0xA6);
static_assert(kCrcTable[0x02] == 0xEA);
static_assert(kCrcTable[0x80] == 0x3C);
static_assert(kCrcTable[0xFF] == 0x4A);
static_assert(every_entry_even());
static_assert(table_matches_bitwise_crc());

TEST(LaneChecksum, MatchesTheWorkedExamples) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> data;
        std::uint32_t want;
    };
    const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const Row rows[] = {
        {"empty", {}, 0xFFFFFFFF},
        {"one zero byte", {0x00}, 0x4AFFFFFF},
        {"four 0xFF", {0xFF, 0xFF, 0xFF, 0xFF}, 0x00000000},
        {"00 FF FF FF", {0x00, 0xFF, 0xFF, 0xFF}, 0x4A000000},
        {"abc", text("abc"), 0x2E62C4FF},
        {"abcd", text("abcd"), 0x2E62C4FA},
        {"abcde: the fifth byte goes to lane 0 again", text("abcde"), 0xB662C4FA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lane_checksum(row.data.data(), row.data.size()), row.want);
        EXPECT_EQ(plain_lane_checksum(row.data.data(), row.data.size()), row.want);
    }
}

TEST(LaneChecksum, AgreesWithThePlainFormOverRandomData) {
    std::mt19937 rng(20261222);
    std::vector<std::uint8_t> data(65535 + 16);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());

    // Every length around the 16-byte rounds of the fast path, from every
    // start alignment, and the largest transfer.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (std::size_t n : {127u, 128u, 129u, 4095u, 4096u, 4097u, 65534u, 65535u}) lengths.push_back(n);
    for (std::size_t start = 0; start < 16; ++start) {
        for (std::size_t n : lengths) {
            SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(n));
            ASSERT_EQ(lane_checksum(data.data() + start, n), plain_lane_checksum(data.data() + start, n));
        }
    }
}

}  // namespace
}  // namespace unithid
