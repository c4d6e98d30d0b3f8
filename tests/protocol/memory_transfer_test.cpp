// SPDX-License-Identifier: MIT
// Memory writes and reads against the simulated unit's memory: the blocks
// and reports that carry them, the checksums exchanged, and every way an
// exchange can end early.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lane_checksum_oracle.h"
#include "protocol/memory_transfer.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAddress = 0x00012340;
constexpr std::uint8_t kUntouched = 0xEE;

// No byte is 0, so a block's padding can never pass for data.
Bytes pattern(std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 255 + 1);
    return data;
}

std::size_t blocks_for(std::size_t n) { return (n + 63) / 64; }

class MemoryTransfer : public ElevenTest {
protected:
    Bytes unit_memory(std::uint32_t address, std::size_t n) {
        Bytes out(n);
        unit().memory().read(address, out.data(), n);
        return out;
    }
};

const std::size_t kLengths[] = {0, 1, 63, 64, 65, 130, 4096, 65535};

// --- Main paths ---

TEST_F(MemoryTransfer, WriteSendsTheDataInZeroPaddedBlocksOfSixtyFour) {
    for (const std::size_t n : kLengths) {
        SCOPED_TRACE("length " + std::to_string(n));
        fresh_unit();
        const Bytes data = pattern(n);
        capture();
        EXPECT_EQ(pHID.send_bytearray(data.data(), kAddress, static_cast<std::uint16_t>(n)), 0);
        EXPECT_EQ(stop_capture(), "Write data CRC correct.\n");

        const sim::Command& command = unit().commands().at(0);
        EXPECT_EQ(command.type, 1);
        EXPECT_EQ(command.address, kAddress);
        EXPECT_EQ(command.length, n);
        EXPECT_EQ(command.value, sim::plain_lane_checksum(data.data(), data.size()));

        const auto sent = blocks();
        ASSERT_EQ(sent.size(), 1 + blocks_for(n)) << "the command block, then the data blocks";
        for (std::size_t j = 0; j < blocks_for(n); ++j) {
            const std::size_t from = 64 * j, carried = std::min<std::size_t>(64, n - from);
            const auto& block = sent[1 + j];
            ASSERT_TRUE(std::equal(data.begin() + static_cast<long>(from),
                                   data.begin() + static_cast<long>(from + carried), block.begin()))
                << "block " << j;
            ASSERT_EQ(Bytes(block.begin() + static_cast<long>(carried), block.end()),
                      Bytes(64 - carried, 0))
                << "block " << j << " after its " << carried << " data bytes";
        }
        // The acknowledgement and the data checksum, nothing between the blocks.
        EXPECT_EQ(env().calls.read, 2u);
        EXPECT_EQ(unit_memory(kAddress, n), data);
        EXPECT_EQ(unit_memory(kAddress + static_cast<std::uint32_t>(n), 1), Bytes{0});
        EXPECT_TRUE(unit().protocol_errors().empty());
    }
}

TEST_F(MemoryTransfer, WriteCommandCarriesTheLaneChecksumOfTheData) {
    struct Row {
        const char* name;
        Bytes data;
        Bytes header;
    };
    const Row rows[] = {
        {"00 FF FF FF", {0x00, 0xFF, 0xFF, 0xFF},
         {0x01, 0x00, 0x02, 0xF0, 0x00, 0x00, 0x04, 0x4A, 0x00, 0x00, 0x00, 0xFE, 0xBE}},
        {"no data", {},
         {0x01, 0x00, 0x02, 0xF0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        EXPECT_EQ(pHID.send_bytearray(row.data.data(), 0x0002F000,
                                      static_cast<std::uint16_t>(row.data.size())),
                  0);
        const auto sent = blocks();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 13), row.header);
    }
}

TEST_F(MemoryTransfer, ReadTakesTheDataFromOneReportPerSixtyFourBytes) {
    for (const std::size_t n : kLengths) {
        SCOPED_TRACE("size " + std::to_string(n));
        fresh_unit();
        const Bytes data = pattern(n);
        unit().memory().write(kAddress, data.data(), n);
        Bytes buffer(n + 8, kUntouched);
        capture();
        EXPECT_EQ(pHID.recv_bytearray(buffer.data(), kAddress, static_cast<std::uint16_t>(n)), 0);
        EXPECT_EQ(stop_capture(), "Read data CRC correct.\n");

        const sim::Command& command = unit().commands().at(0);
        EXPECT_EQ(command.type, 2);
        EXPECT_EQ(command.address, kAddress);
        EXPECT_EQ(command.length, n);
        EXPECT_EQ(command.value, 0u);
        EXPECT_EQ(blocks().size(), 1u);

        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(n)), data);
        EXPECT_EQ(Bytes(buffer.begin() + static_cast<long>(n), buffer.end()), Bytes(8, kUntouched));
        // The acknowledgement with value, then one report for each 64 bytes.
        EXPECT_EQ(env().calls.read, 1 + blocks_for(n));
        EXPECT_EQ(unit().queued_inputs(), 0u);
        EXPECT_TRUE(unit().protocol_errors().empty());
    }
}

TEST_F(MemoryTransfer, ReadOfNothingJudgesOnlyTheAcknowledgedChecksum) {
    struct Row {
        const char* name;
        bool corrupt;
        std::int32_t want;
        const char* printed;
    };
    const Row rows[] = {
        {"acknowledged FFFFFFFF", false, 0, "Read data CRC correct.\n"},
        {"acknowledged anything else", true, -1, "Read data CRC incorrect!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        if (row.corrupt) unit().corrupt_next_checksum();
        std::uint8_t buffer[1] = {kUntouched};
        capture();
        EXPECT_EQ(pHID.recv_bytearray(buffer, kAddress, 0), row.want);
        EXPECT_EQ(stop_capture(), row.printed);
        EXPECT_EQ(env().calls.read, 1u) << "no data report is awaited";
        EXPECT_EQ(buffer[0], kUntouched);
    }
}

// --- How a write ends early: a write of five blocks (300 bytes) ---

struct WriteFailure {
    const char* name;
    std::function<void(sim::Unit&)> arrange;
    std::int32_t want;
    std::string printed;
    std::size_t writes;  // output reports attempted, the command block included
    std::size_t reads;   // polls of hidapi
};

void PrintTo(const WriteFailure& row, std::ostream* os) { *os << row.name; }

class MemoryWriteFailure : public MemoryTransfer,
                           public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(MemoryWriteFailure, EndsTheExchangeWithItsResult) {
    const WriteFailure& row = GetParam();
    open();
    const Bytes data = pattern(300);
    row.arrange(unit());
    capture();
    EXPECT_EQ(pHID.send_bytearray(data.data(), kAddress, 300), row.want);
    EXPECT_EQ(stop_capture(), row.printed);
    EXPECT_EQ(unit().outputs().size(), row.writes);
    EXPECT_EQ(env().calls.read, row.reads);
}

const char kTimedOut[] = "hid_read call timed out\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, MemoryWriteFailure,
    ::testing::Values(
        WriteFailure{"CommandBlockNotWritten", [](sim::Unit& u) { u.fail_write(0); }, 1, "", 1, 0},
        WriteFailure{"ReadErrorOnTheAcknowledgement", [](sim::Unit& u) { u.read_error_at(0); }, 1,
                     "", 1, 1},
        WriteFailure{"NoAcknowledgementWithinTheWait", [](sim::Unit& u) { u.drop_reply(0); }, 2,
                     kTimedOut, 1, 11},
        WriteFailure{"AcknowledgementWithoutTheMarker", [](sim::Unit& u) { u.omit_marker_next(); },
                     -1, "", 1, 1},
        WriteFailure{"Status1", [](sim::Unit& u) { u.refuse_next(1); }, 1, "", 1, 1},
        WriteFailure{"Status7", [](sim::Unit& u) { u.refuse_next(7); }, 7, "", 1, 1},
        WriteFailure{"Status255", [](sim::Unit& u) { u.refuse_next(255); }, 255, "", 1, 1},
        // Blocks three to five are not sent and no data checksum is awaited.
        WriteFailure{"SecondOfFiveBlocksNotWritten", [](sim::Unit& u) { u.fail_write(2); }, 1, "",
                     3, 1},
        WriteFailure{"ReadErrorOnTheDataChecksum", [](sim::Unit& u) { u.read_error_at(1); }, 1, "",
                     6, 2},
        WriteFailure{"NoDataChecksumWithinTheWait", [](sim::Unit& u) { u.drop_reply(1); }, 2,
                     kTimedOut, 6, 12},
        WriteFailure{"DataChecksumDiffers", [](sim::Unit& u) { u.corrupt_next_checksum(); }, -1,
                     "Write data CRC incorrect!\n", 6, 2},
        // The host's write of the last block failed, but the block reached
        // the unit, which answers with the host's checksum all the same.
        WriteFailure{"LastBlockFailsButArrives", [](sim::Unit& u) { u.fail_write(5, true); }, 0,
                     "Write data CRC correct.\n", 6, 2},
        // The data checksum is still awaited; the unit, short of data, sends none.
        WriteFailure{"LastBlockLost", [](sim::Unit& u) { u.fail_write(5, false); }, 2, kTimedOut,
                     6, 12}),
    [](const ::testing::TestParamInfo<WriteFailure>& row) { return std::string(row.param.name); });

// --- How a read ends early: a read of 130 bytes, three data reports ---

struct ReadFailure {
    const char* name;
    std::function<void(sim::Unit&)> arrange;
    std::int32_t want;
    std::string printed;
    std::size_t landed;                  // bytes of the data in the buffer; the rest untouched
    std::optional<std::size_t> flipped;  // a data byte the unit changed on the way
    std::size_t reads;                   // polls of hidapi
};

void PrintTo(const ReadFailure& row, std::ostream* os) { *os << row.name; }

class MemoryReadFailure : public MemoryTransfer,
                          public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(MemoryReadFailure, EndsTheExchangeWithItsResult) {
    const ReadFailure& row = GetParam();
    open();
    const Bytes data = pattern(130);
    unit().memory().write(kAddress, data.data(), data.size());
    row.arrange(unit());
    Bytes buffer(130, kUntouched);
    capture();
    EXPECT_EQ(pHID.recv_bytearray(buffer.data(), kAddress, 130), row.want);
    EXPECT_EQ(stop_capture(), row.printed);

    Bytes want(130, kUntouched);
    std::copy(data.begin(), data.begin() + static_cast<long>(row.landed), want.begin());
    if (row.flipped) want[*row.flipped] ^= 0x5A;
    EXPECT_EQ(buffer, want);
    EXPECT_EQ(env().calls.read, row.reads);
    EXPECT_EQ(unit().outputs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MemoryReadFailure,
    ::testing::Values(
        ReadFailure{"CommandBlockNotWritten", [](sim::Unit& u) { u.fail_write(0); }, 1, "", 0, {}, 0},
        ReadFailure{"ReadErrorOnTheAcknowledgement", [](sim::Unit& u) { u.read_error_at(0); }, 1,
                    "", 0, {}, 1},
        // The acknowledgement comes just after the host gave up on it.
        ReadFailure{"NoAcknowledgementWithinTheWait",
                    [](sim::Unit& u) { u.delay_reply(1100 * sim::kMillisecond + 1, 0); }, 2,
                    kTimedOut, 0, {}, 11},
        ReadFailure{"AcknowledgementWithoutTheMarker", [](sim::Unit& u) { u.omit_marker_next(); },
                    -1, "", 0, {}, 1},
        ReadFailure{"Status1", [](sim::Unit& u) { u.refuse_next(1); }, 1, "", 0, {}, 1},
        ReadFailure{"Status7", [](sim::Unit& u) { u.refuse_next(7); }, 7, "", 0, {}, 1},
        ReadFailure{"ReadErrorOnTheSecondDataReport", [](sim::Unit& u) { u.read_error_at(2); }, 1,
                    "", 64, {}, 3},
        ReadFailure{"LastDataReportNotInTime", [](sim::Unit& u) { u.drop_reply(3); }, 2, kTimedOut,
                    128, {}, 14},
        // A read that fails its check is not a success; the buffer keeps
        // the data as received.
        ReadFailure{"AcknowledgedChecksumDiffers", [](sim::Unit& u) { u.corrupt_next_checksum(); },
                    -1, "Read data CRC incorrect!\n", 130, {}, 4},
        ReadFailure{"DataCorruptedOnTheWay", [](sim::Unit& u) { u.corrupt_next_read_byte(70); }, -1,
                    "Read data CRC incorrect!\n", 130, 70, 4}),
    [](const ::testing::TestParamInfo<ReadFailure>& row) { return std::string(row.param.name); });

// --- Exchanges that end early leave nothing behind but the unit's replies ---

TEST_F(MemoryTransfer, AFailedWriteLeavesTheUnitsMemoryAsItWas) {
    open();
    const Bytes data = pattern(300);
    unit().refuse_next(7);
    EXPECT_EQ(pHID.send_bytearray(data.data(), kAddress, 300), 7);
    EXPECT_EQ(unit_memory(kAddress, 300), Bytes(300, 0));
    // The next write goes through as if nothing had happened.
    EXPECT_EQ(pHID.send_bytearray(data.data(), kAddress, 300), 0);
    EXPECT_EQ(unit_memory(kAddress, 300), data);
    EXPECT_TRUE(unit().protocol_errors().empty());
}

}  // namespace
}  // namespace unithid::testing
