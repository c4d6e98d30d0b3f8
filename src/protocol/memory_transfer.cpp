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
#include <algorithm>
#include <cstring>

#include "protocol/lane_checksum.h"
#include "session/hid_session.h"

namespace unithid {
namespace {

constexpr std::uint32_t kAckSize = 2;
constexpr std::uint32_t kAckWithValueSize = 6;
constexpr std::uint32_t kDataChecksumSize = 4;
constexpr std::size_t kAckMarker = 0;
constexpr std::size_t kAckStatus = 1;
constexpr std::size_t kAckValue = 2;

std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

std::int32_t HidSession::send_bytearray(const std::uint8_t* data, std::uint32_t address,
                                        std::uint16_t length) {
    const std::uint32_t host_sum = lane_checksum(data, length);
    if (const std::int32_t sent = send_command(CommandType::memory_write, address, length, host_sum))
        return sent;

    std::uint8_t ack[kAckSize];
    if (const std::int32_t got = read_bytes(ack, kAckSize, kReplyTimeoutMs)) return got;
    if (ack[kAckMarker] != kReplyMarker) return -1;
    if (ack[kAckStatus] != 0) return ack[kAckStatus];

    std::uint8_t block[kBlockSize];
    for (std::uint32_t offset = 0; offset < length; offset += kBlockSize) {
        const std::uint32_t take = std::min<std::uint32_t>(kBlockSize, length - offset);
        std::memcpy(block, data + offset, take);
        std::memset(block + take, 0, kBlockSize - take);  // a short last block is padded with 0
        const bool last = offset + kBlockSize >= length;
        // A failed last block is judged by the unit's checksum like any other.
        if (write_block(block) == -1 && !last) return 1;
    }

    std::uint8_t unit_sum[kDataChecksumSize];
    if (const std::int32_t got = read_bytes(unit_sum, kDataChecksumSize, kReplyTimeoutMs))
        return got;
    if (be32(unit_sum) == host_sum) {
        print_message("Write data CRC correct.\n");
        return 0;
    }
    print_message("Write data CRC incorrect!\n");
    return -1;
}

std::int32_t HidSession::recv_bytearray(std::uint8_t* buffer, std::uint32_t address,
                                        std::uint16_t size) {
    if (const std::int32_t sent = send_command(CommandType::memory_read, address, size, 0))
        return sent;

    std::uint8_t ack[kAckWithValueSize];
    if (const std::int32_t got = read_bytes(ack, kAckWithValueSize, kReplyTimeoutMs)) return got;
    if (ack[kAckMarker] != kReplyMarker) return -1;
    if (ack[kAckStatus] != 0) return ack[kAckStatus];
    const std::uint32_t unit_sum = be32(ack + kAckValue);

    if (const std::int32_t got = read_bytes(buffer, size, kReplyTimeoutMs)) return got;
    if (lane_checksum(buffer, size) == unit_sum) {
        print_message("Read data CRC correct.\n");
        return 0;
    }
    // Data that failed their check are not a successful read.
    print_message("Read data CRC incorrect!\n");
    return -1;
}

}  // namespace unithid
