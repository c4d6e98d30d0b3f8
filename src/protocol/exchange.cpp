// SPDX-License-Identifier: MIT
#include "protocol/exchange.h"

#include <cstring>

#include "protocol/protocol.h"

namespace unithid {
namespace {

// Sends a header as a zero-padded block and turns the channel's result into an Outcome.
// exchange_command chains the send and the read, stops at the first failure, then splits the
// acknowledgement into its fields; judging them is left to the caller.
constexpr std::size_t kAckMarker = 0;
constexpr std::size_t kAckStatus = 1;
constexpr std::size_t kAckValue = 2;
constexpr std::uint32_t kAckSize = 2;
constexpr std::uint32_t kAckWithValueSize = 6;

}  // namespace

Outcome send_command_block(ReportChannel& channel, const Header& header, const char* step) {
    std::uint8_t block[kBlockSize] = {};  // bytes 13 to 63 stay 0
    std::memcpy(block, header.data(), kHeaderSize);
    if (!channel.write_block(block)) return Outcome::fail(Ending::not_written, step);
    return {};
}

Outcome read_reply(ReportChannel& channel, std::uint8_t* buffer, std::uint32_t count,
                   std::uint32_t timeout_ms, const char* step, Framing framing) {
    switch (channel.read_bytes(buffer, count, timeout_ms, framing)) {
        case ReadEnd::done: return {};
        case ReadEnd::timed_out: return Outcome::fail(Ending::timed_out, step, timeout_ms);
        case ReadEnd::interrupted: return Outcome::fail(Ending::interrupted, step);
        case ReadEnd::cut_short: return Outcome::fail(Ending::cut_short, step);
        // Leaves the switch for the final return, which also catches a value outside the listed
        // cases.
        case ReadEnd::read_error: break;
    }
    return Outcome::fail(Ending::read_error, step);
}

Outcome exchange_command(ReportChannel& channel, const Header& header, AckForm form,
                         Acknowledgement& ack, const char* command, const char* reply) {
    const Outcome sent = send_command_block(channel, header, command);
    // On this return and the next, ack keeps what the caller had in it.
    if (!sent.ok()) return sent;
    std::uint8_t bytes[kAckWithValueSize];
    const std::uint32_t size = form == AckForm::with_value ? kAckWithValueSize : kAckSize;
    const Outcome got = read_reply(channel, bytes, size, kReplyTimeoutMs, reply, Framing::reply);
    if (!got.ok()) return got;
    // A missing marker is recorded, not failed: start_capture goes on without it, while the memory
    // transfers end as no_marker.
    ack.marked = bytes[kAckMarker] == kReplyMarker;
    ack.status = bytes[kAckStatus];
    // The plain form read only two bytes, so the rest are uninitialised and must not be decoded.
    ack.value = form == AckForm::with_value ? be32(bytes + kAckValue) : 0;
    return {};
}

}  // namespace unithid
