// SPDX-License-Identifier: MIT
// The short exchanges over a report channel: reset, refresh, clock,
// messages and radio identifiers. Results as the exports give them.
#pragma once

#include <cstdint>

#include "protocol/outcome.h"
#include "protocol/report_channel.h"

namespace unithid {

// The commands with their outcomes, for the handle interface. A command
// that is only sent is done or not_written; rtc also no_time.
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

// The eleven's forms.
// reset: always 0 (a unit told to reset may leave the bus before the write
// completes).
std::int32_t reset_unit(ReportChannel& channel);
// refresh: 0 sent, 1 not.
std::int32_t refresh_parameters(ReportChannel& channel);
// clock_update with the host's local time: 0 sent, 1 not (nothing is sent
// when the local time cannot be had).
std::int32_t rtc_update(ReportChannel& channel);
// message: 0 sent, 1 not.
std::int32_t send_message(ReportChannel& channel, std::uint32_t first, std::uint32_t second);
// Reads one message reply: 0 with both values, 1 read error, 2 timeout,
// -1 no reply marker, -2 checksum wrong, -3 a null output. The outputs
// change only on 0.
std::int32_t read_message(ReportChannel& channel, std::uint32_t* first, std::uint32_t* second);
// radio_id: the identifier caught within `wait_seconds`, 0 when none.
std::int32_t catch_radio_id(ReportChannel& channel, std::uint8_t wait_seconds);
std::int64_t catch_long_radio_id(ReportChannel& channel, std::uint8_t wait_seconds);

}  // namespace unithid
