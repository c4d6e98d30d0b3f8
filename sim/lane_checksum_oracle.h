/* SPDX-License-Identifier: MIT */
// The lane checksum as the simulated unit computes it: the one reference
// that the unit answers with and that the tests hold the library's fast form
// to. It shares no code with the library.
//
// Four CRC-8 lanes, polynomial 0xA6 (x^8 + x^7 + x^5 + x^2 + x, most
// significant bit first), each lane starting at 0xFF, no final XOR. Byte i
// of the data goes through lane i mod 4. The result is the four lanes as
// one 32-bit number, lane 0 in the most significant byte. No data: 0xFFFFFFFF.
//
// Worked the plain way: one CRC step is eight shifts, one bit at a time, and
// the 256 steps a lane can take are made from it once (the unit checksums
// every byte it moves, so it looks each step up instead of shifting it
// again).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace unithid::sim {

inline constexpr std::uint8_t kLanePolynomial = 0xA6;
inline constexpr std::uint8_t kLaneStart = 0xFF;

// One CRC-8 step: `value` shifted out bit by bit, the polynomial taken in
// for each 1 that leaves.
constexpr std::uint8_t crc8_bitwise(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit)
        value = static_cast<std::uint8_t>((value & 0x80) ? (value << 1) ^ kLanePolynomial
                                                         : value << 1);
    return value;
}

// crc8_bitwise of every byte value.
inline constexpr std::array<std::uint8_t, 256> kCrc8Steps = [] {
    std::array<std::uint8_t, 256> steps{};
    for (unsigned v = 0; v < 256; ++v) steps[v] = crc8_bitwise(static_cast<std::uint8_t>(v));
    return steps;
}();

// The lane checksum of `length` bytes at `data` (null when `length` is 0).
inline std::uint32_t plain_lane_checksum(const std::uint8_t* data, std::size_t length) {
    std::uint8_t lane[4] = {kLaneStart, kLaneStart, kLaneStart, kLaneStart};
    for (std::size_t i = 0; i < length; ++i)
        lane[i % 4] = kCrc8Steps[static_cast<std::uint8_t>(lane[i % 4] ^ data[i])];
    return (std::uint32_t{lane[0]} << 24) | (std::uint32_t{lane[1]} << 16) |
           (std::uint32_t{lane[2]} << 8) | std::uint32_t{lane[3]};
}

}  // namespace unithid::sim
