// SPDX-License-Identifier: MIT
// The short exchanges: reset, refresh, clock, messages and radio identifiers.
#include "protocol/control_commands.h"

#include <ctime>

#include "platform/clock.h"
#include "protocol/command_header.h"
#include "protocol/exchange.h"
#include "platform/console.h"
#include "protocol/protocol.h"

namespace unithid {
namespace {

// The message reply, as the unit sends it at the start of an input report.
//   OFFSET SIZE DESCRIPTION
//      0     1  reply marker 0x55
//      1     4  first
//      5     4  second
//      9     2  not interpreted, but covered by the checksum
//     11     2  header checksum of bytes 0 to 10
constexpr std::size_t kMessageShownOnHeaderError = 10;

// Identifier replies: the short one is bytes 0-1; the long one puts bytes
// 2-4 above bytes 0-1.
constexpr std::uint32_t kShortIdSize = 2;
constexpr std::uint32_t kLongIdSize = 5;

}  // namespace

Outcome send_reset(ReportChannel& channel) {
    return send_command_block(channel, filler_header(CommandType::reset), "the reset command");
}

Outcome send_refresh(ReportChannel& channel) {
    return send_command_block(channel, filler_header(CommandType::refresh), "the refresh command");
}

Outcome send_clock(ReportChannel& channel) {
    std::tm local{};
    if (!platform::local_time_now(local)) return Outcome::fail(Ending::no_time, "the local time");
    return send_command_block(channel, clock_header(local), "the clock_update command");
}

Outcome send_message_values(ReportChannel& channel, std::uint32_t first, std::uint32_t second) {
    return send_command_block(channel, message_header(first, second), "the message command");
}

Outcome read_message_values(ReportChannel& channel, std::uint32_t& first, std::uint32_t& second,
                            std::uint32_t timeout_ms) {
    std::uint8_t reply[kMessageReplySize];
    const Outcome got = read_reply(channel, reply, kMessageReplySize, timeout_ms, "a message of the unit");
    if (!got.ok()) return got;
    return decode_message(reply, first, second);
}

Outcome decode_message(const std::uint8_t* reply, std::uint32_t& first, std::uint32_t& second) {
    for (std::size_t i = 0; i < kMessageReplySize; ++i) print_message("0x%x ", static_cast<unsigned>(reply[i]));
    print_message("\n");

    if (reply[0] != kReplyMarker) {
        print_message("Header Error\n");
        print_message("Buffer: ");
        for (std::size_t i = 0; i < kMessageShownOnHeaderError; ++i)
            print_message("%x ", static_cast<unsigned>(reply[i]));
        print_message("\n");
        return Outcome::fail(Ending::no_marker, "the message reply");
    }
    if (!header_checksum_ok(reply)) {
        print_message("CRC Error!\n");
        return Outcome::fail(Ending::bad_checksum, "the message reply");
    }
    first = be32(reply + 1);
    second = be32(reply + 5);
    return {};
}

bool is_message_reply(const std::uint8_t* reply) { return reply[0] == kReplyMarker && header_checksum_ok(reply); }

Outcome start_capture(ReportChannel& channel, std::uint8_t wait_seconds) {
    Acknowledgement ack;
    const Outcome answered = exchange_command(channel, radio_id_header(wait_seconds), AckForm::plain,
                                              ack, "the radio_id command",
                                              "the acknowledgement of radio_id");
    if (!answered.ok()) return answered;
    // Only a marked acknowledgement with a nonzero status is a refusal; an
    // acknowledgement without the marker lets the capture go on.
    if (ack.marked && ack.status != 0) return Outcome{Ending::refused, ack.status, "radio_id", 0};
    return {};
}

Outcome await_identifier(ReportChannel& channel, std::uint32_t timeout_ms, bool long_id, std::uint64_t& id) {
    std::uint8_t reply[kLongIdSize];
    const Outcome got = read_reply(channel, reply, long_id ? kLongIdSize : kShortIdSize, timeout_ms,
                                   kIdentifierStep, Framing::reply);
    if (!got.ok()) return got;
    if (!long_id) {
        id = (static_cast<std::uint64_t>(reply[0]) << 8) | static_cast<std::uint64_t>(reply[1]);
    } else {
        id = (static_cast<std::uint64_t>(reply[2]) << 32) | (static_cast<std::uint64_t>(reply[3]) << 24) |
             (static_cast<std::uint64_t>(reply[4]) << 16) | (static_cast<std::uint64_t>(reply[0]) << 8) |
             static_cast<std::uint64_t>(reply[1]);
    }
    return {};
}

}  // namespace unithid
