// SPDX-License-Identifier: MIT
#include "protocol/exchange.h"

#include <cstring>

#include "protocol/protocol.h"

namespace unithid {
namespace {

constexpr std::size_t kAckMarker = 0;
constexpr std::size_t kAckStatus = 1;
constexpr std::size_t kAckValue = 2;
constexpr std::uint32_t kAckSize = 2;
constexpr std::uint32_t kAckWithValueSize = 6;

}  // namespace

std::int32_t send_header(ReportChannel& channel, const Header& header) {
    std::uint8_t block[kBlockSize] = {};  // bytes 13 to 63 stay 0
    std::memcpy(block, header.data(), kHeaderSize);
    return channel.write_block(block) == -1 ? 1 : 0;
}

std::int32_t exchange(ReportChannel& channel, const Header& header, AckForm form,
                      Acknowledgement& ack) {
    if (send_header(channel, header) != 0) return 1;
    std::uint8_t reply[kAckWithValueSize];
    const std::uint32_t size = form == AckForm::with_value ? kAckWithValueSize : kAckSize;
    if (const std::int32_t got = channel.read_bytes(reply, size, kReplyTimeoutMs)) return got;
    ack.marked = reply[kAckMarker] == kReplyMarker;
    ack.status = reply[kAckStatus];
    ack.value = form == AckForm::with_value ? be32(reply + kAckValue) : 0;
    return 0;
}

}  // namespace unithid
