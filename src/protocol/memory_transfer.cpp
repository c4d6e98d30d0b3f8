// SPDX-License-Identifier: MIT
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

#include "protocol/exchange.h"
#include "protocol/lane_checksum.h"
#include "platform/console.h"
#include "protocol/protocol.h"

namespace unithid {
namespace {

constexpr std::uint32_t kDataChecksumSize = 4;
// A read's data are collected in slices of this size (64 reports), so that a
// watch hears of them at least this often; the reports on the wire are the
// same as for one collection.
constexpr std::uint32_t kWatchSlice = 4096;

// The acknowledgement's verdict: done, no marker, or the unit's refusal of
// `command`.
Outcome verdict(const Acknowledgement& ack, const char* reply, const char* command) {
    if (!ack.marked) return Outcome::fail(Ending::no_marker, reply);
    if (ack.status != 0) return Outcome{Ending::refused, ack.status, command, 0};
    return {};
}

}  // namespace

Outcome write_memory_block(ReportChannel& channel, const std::uint8_t* data,
                           std::uint32_t address, std::uint16_t length) {
    const std::uint32_t host_sum = lane_checksum(data, length);
    Acknowledgement ack;
    const Header header = memory_header(CommandType::memory_write, address, length, host_sum);
    const Outcome answered = exchange_command(channel, header, AckForm::plain, ack,
                                              "the memory_write command",
                                              "the acknowledgement of memory_write");
    if (!answered.ok()) return answered;
    const Outcome accepted = verdict(ack, "the acknowledgement of memory_write", "memory_write");
    if (!accepted.ok()) return accepted;

    std::uint8_t block[kBlockSize];
    for (std::uint32_t offset = 0; offset < length; offset += kBlockSize) {
        const std::uint32_t take = std::min<std::uint32_t>(kBlockSize, length - offset);
        std::memcpy(block, data + offset, take);
        std::memset(block + take, 0, kBlockSize - take);  // a short last block is padded with 0
        const bool last = offset + kBlockSize >= length;
        // A failed last block is judged by the unit's checksum like any other.
        if (!channel.write_block(block) && !last)
            return Outcome::fail(Ending::not_written, "a data block of memory_write");
    }

    std::uint8_t unit_sum[kDataChecksumSize];
    const Outcome summed = read_reply(channel, unit_sum, kDataChecksumSize, kReplyTimeoutMs,
                                      "the data checksum of memory_write", Framing::reply);
    if (!summed.ok()) return summed;
    if (be32(unit_sum) == host_sum) {
        print_message("Write data CRC correct.\n");
        return {};
    }
    print_message("Write data CRC incorrect!\n");
    return Outcome::fail(Ending::bad_checksum, "the data of memory_write");
}

Outcome read_memory_block(ReportChannel& channel, std::uint8_t* buffer, std::uint32_t address,
                          std::uint16_t size, ReadWatch* watch) {
    Acknowledgement ack;
    const Header header = memory_header(CommandType::memory_read, address, size, 0);
    const Outcome answered = exchange_command(channel, header, AckForm::with_value, ack,
                                              "the memory_read command",
                                              "the acknowledgement of memory_read");
    if (!answered.ok()) return answered;
    const Outcome accepted = verdict(ack, "the acknowledgement of memory_read", "memory_read");
    if (!accepted.ok()) return accepted;

    for (std::uint32_t offset = 0; offset < size; offset += kWatchSlice) {
        const std::uint32_t slice = std::min<std::uint32_t>(kWatchSlice, size - offset);
        const Outcome got = read_reply(channel, buffer + offset, slice, kReplyTimeoutMs,
                                       "the data of memory_read");
        if (!got.ok()) return got;
        if (watch != nullptr) watch->received(slice);
    }
    if (lane_checksum(buffer, size) == ack.value) {
        print_message("Read data CRC correct.\n");
        return {};
    }
    // Data that failed their check are not a successful read.
    print_message("Read data CRC incorrect!\n");
    return Outcome::fail(Ending::bad_checksum, "the data of memory_read");
}

}  // namespace unithid
