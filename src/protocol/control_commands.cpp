// The short exchanges: reset, refresh, clock, messages and radio identifiers.
#include "protocol/control_commands.h"

#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/command_header.h"
#include "protocol/exchange.h"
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
constexpr std::uint32_t kMessageReplySize = 13;
constexpr std::size_t kMessageShownOnHeaderError = 10;

// Identifier replies: the short one is bytes 0-1; the long one puts bytes
// 2-4 above bytes 0-1.
constexpr std::uint32_t kShortIdSize = 2;
constexpr std::uint32_t kLongIdSize = 5;

// The common exchange of both radio-identifier captures: the identifier
// reply of `length` bytes in `reply`, or false when any step failed.
bool catch_identifier(ReportChannel& channel, std::uint8_t wait_seconds, std::uint8_t* reply,
                      std::uint32_t length) {
    Acknowledgement ack;
    if (exchange(channel, radio_id_header(wait_seconds), AckForm::plain, ack) != 0) return false;
    // Only a marked acknowledgement with a nonzero status is a refusal; an
    // acknowledgement without the marker lets the capture go on.
    if (ack.marked && ack.status != 0) return false;

    const std::uint32_t wait_ms = (static_cast<std::uint32_t>(wait_seconds) + 1u) * 1000u;
    return channel.read_bytes(reply, length, wait_ms) == 0;
}

}  // namespace

std::int32_t reset_unit(ReportChannel& channel) {
    (void)send_header(channel, filler_header(CommandType::reset));
    return 0;
}

std::int32_t refresh_parameters(ReportChannel& channel) {
    return send_header(channel, filler_header(CommandType::refresh));
}

std::int32_t rtc_update(ReportChannel& channel) {
    std::tm local{};
    if (!platform::local_time_now(local)) return 1;
    return send_header(channel, clock_header(local));
}

std::int32_t send_message(ReportChannel& channel, std::uint32_t first, std::uint32_t second) {
    return send_header(channel, message_header(first, second));
}

std::int32_t read_message(ReportChannel& channel, std::uint32_t* first, std::uint32_t* second) {
    if (first == nullptr || second == nullptr) return -3;
    std::uint8_t reply[kMessageReplySize];
    const std::int32_t got = channel.read_bytes(reply, kMessageReplySize, kReplyTimeoutMs);
    if (got != 0) return got;

    for (std::uint8_t byte : reply) print_message("0x%x ", static_cast<unsigned>(byte));
    print_message("\n");

    if (reply[0] != kReplyMarker) {
        print_message("Header Error\n");
        print_message("Buffer: ");
        for (std::size_t i = 0; i < kMessageShownOnHeaderError; ++i)
            print_message("%x ", static_cast<unsigned>(reply[i]));
        print_message("\n");
        return -1;
    }
    if (!header_checksum_ok(reply)) {
        print_message("CRC Error!\n");
        return -2;
    }
    *first = be32(reply + 1);
    *second = be32(reply + 5);
    return 0;
}

std::int32_t catch_radio_id(ReportChannel& channel, std::uint8_t wait_seconds) {
    std::uint8_t id[kShortIdSize];
    if (!catch_identifier(channel, wait_seconds, id, kShortIdSize)) return 0;
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(id[0]) << 8) |
                                     static_cast<std::uint32_t>(id[1]));
}

std::int64_t catch_long_radio_id(ReportChannel& channel, std::uint8_t wait_seconds) {
    std::uint8_t id[kLongIdSize];
    if (!catch_identifier(channel, wait_seconds, id, kLongIdSize)) return 0;
    const std::uint64_t value =
        (static_cast<std::uint64_t>(id[2]) << 32) | (static_cast<std::uint64_t>(id[3]) << 24) |
        (static_cast<std::uint64_t>(id[4]) << 16) | (static_cast<std::uint64_t>(id[0]) << 8) |
        static_cast<std::uint64_t>(id[1]);
    return static_cast<std::int64_t>(value);
}

}  // namespace unithid
