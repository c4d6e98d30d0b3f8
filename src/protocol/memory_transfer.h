// SPDX-License-Identifier: MIT
// Memory transfer over a report channel: up to 65535 bytes written to or
// read from the unit's memory in one exchange, guarded by the lane checksum.
#pragma once

#include <cstdint>

#include "protocol/outcome.h"
#include "protocol/report_channel.h"

namespace unithid {

// Told of a read's data as they arrive, in slices of at most 4096 bytes.
class ReadWatch {
public:
    virtual void received(std::uint32_t bytes) = 0;

protected:
    ~ReadWatch() = default;
};

// Writes `length` bytes at `address`: done when the unit's checksum of what
// it received matches; bad_checksum when it does not; no_marker or refused
// from the acknowledgement; not_written when the command or a data block
// before the last could not be sent; read_error or timed_out for a reply.
Outcome write_memory_block(ReportChannel& channel, const std::uint8_t* data,
                           std::uint32_t address, std::uint16_t length);

// Reads `size` bytes at `address` into `buffer`: outcomes as
// write_memory_block, bad_checksum also when the data fail the checksum the
// unit announced; `watch` (may be null) hears of the data as they come.
Outcome read_memory_block(ReportChannel& channel, std::uint8_t* buffer, std::uint32_t address,
                          std::uint16_t size, ReadWatch* watch = nullptr);

}  // namespace unithid
