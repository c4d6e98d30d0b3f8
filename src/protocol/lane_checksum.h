/* SPDX-License-Identifier: MIT */
// The lane checksum that guards memory transfers: four CRC-8 lanes
// (polynomial 0xA6, most significant bit first, not reflected, initial value
// 0xFF, no final XOR) interleaved over the data, byte i feeding lane i mod 4.
// The 32-bit value holds lane 0 in its high byte, lane 3 in its low byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace unithid {

inline constexpr std::uint8_t kCrcPolynomial = 0xA6;
inline constexpr std::uint8_t kLaneInit = 0xFF;

namespace detail {

constexpr std::uint8_t crc8_step(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (value & 0x80u) != 0;
        value = static_cast<std::uint8_t>(value << 1);
        if (carry) value = static_cast<std::uint8_t>(value ^ kCrcPolynomial);
    }
    return value;
}

using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table() {
    Table t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = crc8_step(static_cast<std::uint8_t>(i));
    return t;
}

// The CRC is linear, so feeding a lane n bytes at once splits into one lookup
// per byte: power[k][x] is the table applied k + 1 times to x.
constexpr std::array<Table, 4> make_powers() {
    std::array<Table, 4> p{};
    p[0] = make_table();
    for (std::size_t k = 1; k < 4; ++k)
        for (unsigned i = 0; i < 256; ++i) p[k][i] = p[0][p[k - 1][i]];
    return p;
}

inline constexpr std::array<Table, 4> kPowers = make_powers();

}  // namespace detail

// The CRC-8 table: entry i is i shifted through eight steps of the polynomial.
inline constexpr const detail::Table& kCrcTable = detail::kPowers[0];

std::uint32_t lane_checksum(const std::uint8_t* data, std::size_t length);

}  // namespace unithid
