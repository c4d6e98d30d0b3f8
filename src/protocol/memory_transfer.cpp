// Memory transfer: up to 65535 bytes written to or read from the unit's
// memory in one exchange, guarded by the lane checksum.
//
// Write: memory_write command (address, length, checksum of the data)
//        <- acknowledgement 55 ss
//        -> data blocks, 64 bytes each, back to back
//        <- data checksum: the unit's lane checksum of what it received
// Read:  memory_read command (address, size, 0)
//        <- acknowledgement with value 55 ss c0 c1 c2 c3 (checksum of the data)
//        <- data, 64 bytes to a report
#include "protocol/memory_transfer.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "protocol/exchange.h"
#include "protocol/lane_checksum.h"
#include "protocol/protocol.h"

namespace unithid {
namespace {

constexpr std::uint32_t kDataChecksumSize = 4;

// The acknowledgement's verdict: 0 go on, -1 no marker, else the status.
std::int32_t verdict(const Acknowledgement& ack) {
    if (!ack.marked) return -1;
    return ack.status;
}

}  // namespace

std::int32_t send_bytearray(ReportChannel& channel, const std::uint8_t* data,
                            std::uint32_t address, std::uint16_t length) {
    const std::uint32_t host_sum = lane_checksum(data, length);
    Acknowledgement ack;
    const Header header = memory_header(CommandType::memory_write, address, length, host_sum);
    if (const std::int32_t failed = exchange(channel, header, AckForm::plain, ack)) return failed;
    if (const std::int32_t refused = verdict(ack)) return refused;

    std::uint8_t block[kBlockSize];
    for (std::uint32_t offset = 0; offset < length; offset += kBlockSize) {
        const std::uint32_t take = std::min<std::uint32_t>(kBlockSize, length - offset);
        std::memcpy(block, data + offset, take);
        std::memset(block + take, 0, kBlockSize - take);  // a short last block is padded with 0
        const bool last = offset + kBlockSize >= length;
        // A failed last block is judged by the unit's checksum like any other.
        if (channel.write_block(block) == -1 && !last) return 1;
    }

    std::uint8_t unit_sum[kDataChecksumSize];
    if (const std::int32_t got = channel.read_bytes(unit_sum, kDataChecksumSize, kReplyTimeoutMs))
        return got;
    if (be32(unit_sum) == host_sum) {
        print_message("Write data CRC correct.\n");
        return 0;
    }
    print_message("Write data CRC incorrect!\n");
    return -1;
}

std::int32_t recv_bytearray(ReportChannel& channel, std::uint8_t* buffer, std::uint32_t address,
                            std::uint16_t size) {
    Acknowledgement ack;
    const Header header = memory_header(CommandType::memory_read, address, size, 0);
    if (const std::int32_t failed = exchange(channel, header, AckForm::with_value, ack))
        return failed;
    if (const std::int32_t refused = verdict(ack)) return refused;

    if (const std::int32_t got = channel.read_bytes(buffer, size, kReplyTimeoutMs)) return got;
    if (lane_checksum(buffer, size) == ack.value) {
        print_message("Read data CRC correct.\n");
        return 0;
    }
    // Data that failed their check are not a successful read.
    print_message("Read data CRC incorrect!\n");
    return -1;
}

}  // namespace unithid
