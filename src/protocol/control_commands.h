// SPDX-License-Identifier: MIT
// The short exchanges over a report channel: reset, refresh, clock,
// messages and radio identifiers, each with how it ended.
#pragma once

#include <cstdint>

#include "protocol/outcome.h"
#include "protocol/report_channel.h"

namespace unithid {

// A command that is only sent is done or not_written; the clock also
// no_time (nothing is sent when the host's local time cannot be had).
Outcome send_reset(ReportChannel& channel);
Outcome send_refresh(ReportChannel& channel);
Outcome send_clock(ReportChannel& channel);
Outcome send_message_values(ReportChannel& channel, std::uint32_t first, std::uint32_t second);
// done with both values stored; read_error, timed_out, interrupted,
// no_marker or bad_checksum, and then the outputs are untouched. Both
// outputs must be valid.
Outcome read_message_values(ReportChannel& channel, std::uint32_t& first, std::uint32_t& second);
// done with the identifier (16 bits, or 40 with `long_id`) in `id`; refused
// by the unit; timed_out when none was caught; or how a step failed.
Outcome catch_identifier(ReportChannel& channel, std::uint8_t wait_seconds, bool long_id,
                         std::uint64_t& id);

}  // namespace unithid
