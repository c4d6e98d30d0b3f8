// SPDX-License-Identifier: MIT
#include "protocol/command_header.h"

namespace unithid {
namespace {

// Builds the fixed-size headers that carry each command and computes the checksum in their last
// two bytes. A builder starts from zeroed bytes or from the filler of blank, stores wide values
// with the most significant byte first, and returns through sealed. Sealing has to come last,
// because the sum covers every byte before the checksum. The same sum is applied to received bytes
// by header_checksum_ok, and no state is kept between calls.
std::uint8_t byte_of(std::uint32_t value, unsigned shift) {
    return static_cast<std::uint8_t>((value >> shift) & 0xFFu);
}

void put_u32(Header& h, std::size_t at, std::uint32_t value) {
    h[at + 0] = byte_of(value, 24);
    h[at + 1] = byte_of(value, 16);
    h[at + 2] = byte_of(value, 8);
    h[at + 3] = byte_of(value, 0);
}

void put_u16(Header& h, std::size_t at, std::uint32_t value) {
    h[at + 0] = byte_of(value, 8);
    h[at + 1] = byte_of(value, 0);
}

// Type code, filler in every parameter position; callers overwrite their own.
Header blank(CommandType type) {
    Header h{};
    h[kHeaderType] = static_cast<std::uint8_t>(type);
    for (std::size_t k = 0; k < kHeaderParamCount; ++k) h[kHeaderParams + k] = kFiller[k];
    return h;
}

Header sealed(Header h) {
    const std::uint16_t sum = header_checksum(h.data());
    h[kHeaderChecksumHigh] = byte_of(sum, 8);
    h[kHeaderChecksumLow] = byte_of(sum, 0);
    return h;
}

// Converting to unsigned first gives a negative field its two's complement bits, so -1 with 16
// bits becomes 0xFFFF. The bits argument must stay below 32, the width of the shifted value.
std::uint32_t low_bits(int field, unsigned bits) {
    return static_cast<std::uint32_t>(field) & ((1u << bits) - 1u);
}

}  // namespace

std::uint16_t header_checksum(const std::uint8_t* bytes) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < kHeaderChecksumHigh; ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    // The operand is promoted to int before the complement, so the cast drops the upper one bits:
    // a sum of 0x0123 gives 0xFEDC.
    return static_cast<std::uint16_t>(~sum);
}

// Reads all 13 header bytes, so the caller must have received that many.
bool header_checksum_ok(const std::uint8_t* bytes) {
    const std::uint16_t sum = header_checksum(bytes);
    return bytes[kHeaderChecksumHigh] == byte_of(sum, 8) &&
           bytes[kHeaderChecksumLow] == byte_of(sum, 0);
}

Header memory_header(CommandType type, std::uint32_t address, std::uint32_t length,
                     std::uint32_t value) {
    Header h{};
    h[kHeaderType] = static_cast<std::uint8_t>(type);
    put_u32(h, 1, address);
    put_u16(h, 5, length);  // only the low 16 bits travel
    put_u32(h, 7, value);
    return sealed(h);
}

Header clock_header(const std::tm& local) {
    Header h{};
    h[kHeaderType] = static_cast<std::uint8_t>(CommandType::clock_update);
    h[1] = static_cast<std::uint8_t>(low_bits(local.tm_sec, 8));
    h[2] = static_cast<std::uint8_t>(low_bits(local.tm_min, 8));
    h[3] = static_cast<std::uint8_t>(low_bits(local.tm_hour, 8));
    h[4] = static_cast<std::uint8_t>(low_bits(local.tm_mday, 8));
    h[5] = static_cast<std::uint8_t>(low_bits(local.tm_wday, 8));
    // Day 300 is 0x012C and travels as 0x01, then 0x2C.
    put_u16(h, 6, low_bits(local.tm_yday, 16));
    h[8] = static_cast<std::uint8_t>(low_bits(local.tm_mon + 1, 8));
    put_u16(h, 9, low_bits(local.tm_year, 16));
    return sealed(h);
}

Header filler_header(CommandType type) { return sealed(blank(type)); }

Header message_header(std::uint32_t first, std::uint32_t second) {
    Header h{};
    h[kHeaderType] = static_cast<std::uint8_t>(CommandType::message);
    put_u32(h, 1, first);
    put_u32(h, 5, second);
    h[9] = kMessageFixed[0];
    h[10] = kMessageFixed[1];
    return sealed(h);
}

Header radio_id_header(std::uint8_t wait_seconds) {
    Header h = blank(CommandType::radio_id);
    h[1] = wait_seconds;
    return sealed(h);
}

}  // namespace unithid
