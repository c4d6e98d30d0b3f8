// SPDX-License-Identifier: MIT
// The short exchanges over a report channel: reset, refresh, clock,
// messages and radio identifiers, each with how it ended.
#pragma once

#include <cstdint>

#include "protocol/outcome.h"
#include "protocol/protocol.h"
#include "protocol/report_channel.h"

namespace unithid {

// A command that is only sent is done or not_written; the clock also
// no_time (nothing is sent when the host's local time cannot be had).
Outcome send_reset(ReportChannel& channel);
Outcome send_refresh(ReportChannel& channel);
Outcome send_clock(ReportChannel& channel);
Outcome send_message_values(ReportChannel& channel, std::uint32_t first, std::uint32_t second);
// The bytes of a message reply, and the wait for one.
inline constexpr std::uint32_t kMessageReplySize = 13;
// done with both values stored; read_error, timed_out, interrupted,
// no_marker or bad_checksum, and then the outputs are untouched. Both
// outputs must be valid. Waits up to `timeout_ms` for the report.
Outcome read_message_values(ReportChannel& channel, std::uint32_t& first, std::uint32_t& second,
                            std::uint32_t timeout_ms = kReplyTimeoutMs);
// The checks and lines of read_message_values on a reply already read
// (kMessageReplySize bytes): done, no_marker or bad_checksum.
Outcome decode_message(const std::uint8_t* reply, std::uint32_t& first, std::uint32_t& second);
// Whether `reply` is a message reply that passes its checks: the marker and
// the header checksum. An identifier report never is one (its bytes 11 and
// 12 are 0, which no checksum of bytes 0 to 10 gives).
bool is_message_reply(const std::uint8_t* reply);

// A capture in its two steps. start_capture sends the radio_id command and
// reads its acknowledgement: done when the capture goes on (a marked
// acknowledgement of status 0, or one without the marker), refused by the
// unit, or how a step failed. await_identifier then waits up to
// `timeout_ms` for the identifier: done with it (16 bits, or 40 with
// `long_id`) in `id`, timed_out when none came, or how the read failed.
Outcome start_capture(ReportChannel& channel, std::uint8_t wait_seconds);
// The step of await_identifier's outcomes.
inline constexpr const char* kIdentifierStep = "a radio identifier";
Outcome await_identifier(ReportChannel& channel, std::uint32_t timeout_ms, bool long_id, std::uint64_t& id);
// How long a capture of `wait_seconds` waits for its identifier: the
// seconds the unit tries, and one more.
inline std::uint32_t identifier_wait_ms(std::uint8_t wait_seconds) {
    return (static_cast<std::uint32_t>(wait_seconds) + 1u) * 1000u;
}

}  // namespace unithid
