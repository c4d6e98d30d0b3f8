/* SPDX-License-Identifier: MIT */
// Command headers: building the 13 bytes of each command type, and the
// header checksum that also guards the unit's message reply. Pure functions,
// so every header can be checked byte for byte without a device.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "protocol/protocol.h"

namespace unithid {

using Header = std::array<std::uint8_t, kHeaderSize>;

// The one's complement of the 16-bit sum of bytes 0 to 10.
std::uint16_t header_checksum(const std::uint8_t* bytes);

// Whether bytes 11 and 12 hold the header checksum of bytes 0 to 10.
bool header_checksum_ok(const std::uint8_t* bytes);

// memory_write / memory_read:
//   1-4 address, 5-6 low 16 bits of length, 7-10 value
Header memory_header(CommandType type, std::uint32_t address, std::uint32_t length,
                     std::uint32_t value);

// clock_update, from a broken-down local time:
//   1 second, 2 minute, 3 hour, 4 day of month, 5 day of week (Sunday 0),
//   6-7 day of year (January 1 = 0), 8 month (January = 1),
//   9-10 years since 1900
Header clock_header(const std::tm& local);

// reset / refresh: all ten filler bytes.
Header filler_header(CommandType type);

// message: 1-4 first, 5-8 second, 9-10 the fixed bytes of message.
Header message_header(std::uint32_t first, std::uint32_t second);

// radio_id: 1 wait_seconds, 2-10 filler bytes 2 to 10.
Header radio_id_header(std::uint8_t wait_seconds);

}  // namespace unithid
