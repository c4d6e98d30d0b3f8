/* SPDX-License-Identifier: MIT */
// Constants of the unit's protocol, in one place. Every number of more than
// one byte travels most significant byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace unithid {

// One report carries 64 data bytes in either direction. An output report as
// handed to hidapi has the report ID 0 in front: the unit numbers none.
inline constexpr std::size_t kBlockSize = 64;
inline constexpr std::size_t kReportSize = kBlockSize + 1;
inline constexpr std::uint8_t kReportId = 0;

// hidapi is polled for at most this long at a time; the wait for a report is
// judged between polls.
inline constexpr int kPollMs = 100;

// How long the host waits for each reply or data report of the unit.
inline constexpr std::uint32_t kReplyTimeoutMs = 1000;

// Byte 0 of an acknowledgement and of a message reply.
inline constexpr std::uint8_t kReplyMarker = 0x55;

// The unit's identity on the bus.
inline constexpr unsigned short kVendorId = 0x0403;
inline constexpr unsigned short kProductId = 0xDA91;

enum class CommandType : std::uint8_t {
    memory_write = 1,
    memory_read = 2,
    clock_update = 3,
    reset = 4,
    message = 5,
    refresh = 6,
    radio_id = 7,
};

// The command header: bytes 0 to 12 of a command block. Bytes 13 to 63 of
// the block are 0.
//
//   OFFSET SIZE DESCRIPTION
//      0     1  CommandType code
//      1    10  parameters, laid out by type; unused positions hold filler
//     11     2  header checksum: 0xFFFF minus the sum of bytes 0 to 10
inline constexpr std::size_t kHeaderSize = 13;
inline constexpr std::size_t kHeaderType = 0;
inline constexpr std::size_t kHeaderParams = 1;
inline constexpr std::size_t kHeaderParamCount = 10;
inline constexpr std::size_t kHeaderChecksumHigh = 11;
inline constexpr std::size_t kHeaderChecksumLow = 12;

// Filler: header position k (1 to 10) holds kFiller[k - 1] wherever a command
// has no parameter of its own. These values are this driver's choice, shared
// with the unit's firmware: ASCII "UNITHIDCMD", easy to spot in a capture.
inline constexpr std::array<std::uint8_t, kHeaderParamCount> kFiller = {
    0x55, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44};

// Bytes 9 and 10 of every `message` header: the same two values each time,
// chosen by this driver ("MS").
inline constexpr std::array<std::uint8_t, 2> kMessageFixed = {0x4D, 0x53};

}  // namespace unithid
