// SPDX-License-Identifier: MIT
// Memory transfer over a report channel: up to 65535 bytes written to or
// read from the unit's memory in one exchange, guarded by the lane checksum.
#pragma once

#include <cstdint>

#include "protocol/report_channel.h"

namespace unithid {

// Writes `length` bytes at `address`: 0 when the unit's checksum of what it
// received matches, -1 when it does not or the acknowledgement lacks its
// marker, the unit's status when it refused, 1 when the command or a data
// block before the last could not be sent or a reply could not be read, 2
// when a reply did not come in time.
std::int32_t send_bytearray(ReportChannel& channel, const std::uint8_t* data,
                            std::uint32_t address, std::uint16_t length);

// Reads `size` bytes at `address` into `buffer`: results as send_bytearray,
// -1 also when the data fail the checksum the unit announced.
std::int32_t recv_bytearray(ReportChannel& channel, std::uint8_t* buffer, std::uint32_t address,
                            std::uint16_t size);

}  // namespace unithid
