// SPDX-License-Identifier: MIT
// The command exchange every command shares: a header sent as one command
// block, and the unit's acknowledgement read back. Each command is then a
// short function: its header, the exchange, its own reply, its decision.
#pragma once

#include <cstdint>

#include "protocol/command_header.h"
#include "protocol/outcome.h"
#include "protocol/report_channel.h"

namespace unithid {

// The acknowledgement the unit answers a command with, at the start of an
// input report.
//   OFFSET SIZE DESCRIPTION
//      0     1  reply marker 0x55 (missing when the unit abandons a command)
//      1     1  status: 0 go on, anything else refused
//      2     4  the checksum of the data to come (memory_read only)
struct Acknowledgement {
    bool marked = false;
    std::uint8_t status = 0;
    std::uint32_t value = 0;
};

enum class AckForm { plain, with_value };

// Sends `header` as one command block, bytes 13 to 63 zero: done, or
// not_written with `step` (what was sent, for a reason).
Outcome send_command_block(ReportChannel& channel, const Header& header, const char* step);

// Reads `count` bytes of a reply, waiting up to `timeout_ms` for each
// report: done, read_error, timed_out (with the wait) or interrupted, with
// `step`. A reply of a fixed form (Framing::reply) lets the channel's
// sorter set aside what the unit volunteered meanwhile.
Outcome read_reply(ReportChannel& channel, std::uint8_t* buffer, std::uint32_t count,
                   std::uint32_t timeout_ms, const char* step, Framing framing = Framing::data);

// Sends `header` and reads the acknowledgement in `form`: done with `ack`
// filled in, or how the header (step `command`) or the acknowledgement
// (step `reply`) failed.
Outcome exchange_command(ReportChannel& channel, const Header& header, AckForm form,
                         Acknowledgement& ack, const char* command, const char* reply);

// Four bytes from `p`, most significant first.
inline std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace unithid
