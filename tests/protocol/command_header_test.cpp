// SPDX-License-Identifier: MIT
// Command headers: the pure builders byte for byte, the header checksum, the
// filler, and headers on the wire as the unit receives them.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "protocol/command_header.h"
#include "protocol/control_commands.h"
#include "protocol/exchange.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns a Header into a vector, so that it compares with a braced list of expected bytes,
// including the length.
Bytes bytes(const Header& h) { return Bytes(h.begin(), h.end()); }

// A 64-byte command block: the header, then zeros.
Bytes block_of(Bytes header) {
    // The header is taken by value, so resizing leaves the caller's bytes alone. A 13-byte header
    // gains 51 zeros; input longer than 64 bytes would be cut.
    header.resize(64, 0);
    return header;
}

// Takes the calendar year and a month from 1 and converts both to the tm conventions, but stores
// the weekday and day of the year as given. Callers must work these out themselves, the day of the
// year counting from 0: 29 February is 31 + 28 = 59.
std::tm local_time(int year, int month, int mday, int wday, int yday, int hour, int min,
                   int sec) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    t.tm_wday = wday;
    t.tm_yday = yday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

// Adds bytes 0 to 10 and the big-endian 16-bit checksum in bytes 11 and 12; an intact header gives
// 0xFFFF. Eleven bytes add up to at most 2805, so the 16-bit complement never wraps. The tests use
// this sum so as not to depend on header_checksum_ok alone.
std::uint32_t checksum_identity(const Header& h) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i <= 10; ++i) sum += h[i];
    return sum + ((std::uint32_t{h[11]} << 8) | h[12]);
}

// The rows pin the field order: type, second, minute, hour, day, weekday, day of the year in two
// bytes, month from 1, years since 1900 in two bytes, checksum. In the first row day 364 is 0x01
// 0x6C and 2025 is 0x00 0x7D; bytes 0 to 10 add up to 0x0130, and 0xFFFF - 0x0130 gives 0xFECF.
TEST(CommandHeader, ClockHeadersMatchTheKnownExamples) {
    struct Row {
        const char* name;
        std::tm local;
        Bytes want;
    };
    const Row rows[] = {
        {"Wednesday 2025-12-31 08:07:06", local_time(2025, 12, 31, 3, 364, 8, 7, 6),
         {0x03, 0x06, 0x07, 0x08, 0x1F, 0x03, 0x01, 0x6C, 0x0C, 0x00, 0x7D, 0xFE, 0xCF}},
        {"Thursday 2024-02-29 23:59:58", local_time(2024, 2, 29, 4, 59, 23, 59, 58),
         {0x03, 0x3A, 0x3B, 0x17, 0x1D, 0x04, 0x00, 0x3B, 0x02, 0x00, 0x7C, 0xFE, 0x96}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bytes(clock_header(row.local)), row.want);
    }
}

TEST(CommandHeader, ClockHeaderSendsTheLowBitsOfEachField) {
    // Year 2300 is 400 years since 1900: two bytes, 0x01 0x90.
    const Header h = clock_header(local_time(2300, 1, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(h[9], 0x01);
    EXPECT_EQ(h[10], 0x90);
    EXPECT_EQ(h[8], 1) << "January is sent as 1";
    EXPECT_EQ(h[6], 0);
    EXPECT_EQ(h[7], 0) << "January 1 is day 0 of the year";
}

// Address, length and value go out high byte first, in 4, 2 and 4 bytes after the type. The bytes
// of the write row add up to 0x032F, which leaves 0xFCD0 for the checksum.
TEST(CommandHeader, MemoryHeadersMatchTheKnownExamples) {
    struct Row {
        const char* name;
        CommandType type;
        std::uint32_t address, length, value;
        Bytes want;
    };
    const Row rows[] = {
        {"write 256 bytes at 0x2F000", CommandType::memory_write, 0x0002F000, 256, 0x8E71A09C,
         {0x01, 0x00, 0x02, 0xF0, 0x00, 0x01, 0x00, 0x8E, 0x71, 0xA0, 0x9C, 0xFC, 0xD0}},
        {"read 4096 bytes at 0x1000", CommandType::memory_read, 0x1000, 4096, 0,
         {0x02, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xDD}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bytes(memory_header(row.type, row.address, row.length, row.value)), row.want);
    }
}

TEST(CommandHeader, MemoryHeaderCarriesOnlyTheLow16BitsOfTheLength) {
    const Header h = memory_header(CommandType::memory_read, 0x1000, 0x10010, 0);
    EXPECT_EQ(h[5], 0x00);
    EXPECT_EQ(h[6], 0x10);
    // Comparing whole headers shows that the checksum, too, is taken over the shortened length and
    // not over the bits that were dropped.
    EXPECT_EQ(bytes(h), bytes(memory_header(CommandType::memory_read, 0x1000, 0x0010, 0)));
}

TEST(CommandHeader, FillerIsTheDriversFixedTable) {
    // The unit's firmware has the same values; changing them breaks every unit.
    const Bytes filler(kFiller.begin(), kFiller.end());
    EXPECT_EQ(filler, Bytes({'U', 'N', 'I', 'T', 'H', 'I', 'D', 'C', 'M', 'D'}));
    EXPECT_EQ(Bytes(kMessageFixed.begin(), kMessageFixed.end()), Bytes({'M', 'S'}));
}

TEST(CommandHeader, FillerStandsAtItsOwnPositionInEveryHeaderThatCarriesIt) {
    // Written out, not taken from the table: a shifted or reordered filler
    // in a builder must show.
    const Bytes filler = {'U', 'N', 'I', 'T', 'H', 'I', 'D', 'C', 'M', 'D'};
    // Both types carry the whole filler in bytes 1 to 10, directly between the type and the
    // checksum.
    for (CommandType type : {CommandType::reset, CommandType::refresh}) {
        SCOPED_TRACE(static_cast<int>(type));
        const Header h = filler_header(type);
        EXPECT_EQ(h[0], static_cast<std::uint8_t>(type));
        EXPECT_EQ(Bytes(h.begin() + 1, h.begin() + 11), filler);
    }
    const Header radio = radio_id_header(42);
    EXPECT_EQ(radio[0], 7);
    EXPECT_EQ(radio[1], 42) << "wait_seconds replaces filler byte 1 only";
    // Filler byte 0 gives way to the wait, and the other nine keep their places in bytes 2 to 10.
    // A builder that moved the filler along by one instead would fail here.
    EXPECT_EQ(Bytes(radio.begin() + 2, radio.begin() + 11), Bytes(filler.begin() + 1, filler.end()));
}

TEST(CommandHeader, MessageHeaderCarriesBothValuesAndTheFixedBytes) {
    const Header h = message_header(0x01020304, 0xA1B2C3D4);
    // The distinct bytes expose a swapped value or a reversed byte order. The range stops before
    // the checksum, which ChecksumCompletesEveryHeaderTo0xFFFF covers.
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 11),
              Bytes({0x05, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x4D, 0x53}));
}

TEST(CommandHeader, ChecksumCompletesEveryHeaderTo0xFFFF) {
    struct Row {
        std::string name;
        Header header;
    };
    // The extremes probe for carries and truncation. With all ones, memory_write is 1 followed by
    // ten 0xFF bytes: the sum is 2551, or 0x09F7, and the checksum 0xF608. The out-of-range clock
    // row shows that the sum is taken over the bytes as stored, not over the wider tm fields.
    const std::vector<Row> rows = {
        {"memory_write zero", memory_header(CommandType::memory_write, 0, 0, 0)},
        {"memory_write all ones", memory_header(CommandType::memory_write, ~0u, ~0u, ~0u)},
        {"memory_read", memory_header(CommandType::memory_read, 0x89ABCDEF, 0x1234, 0)},
        {"clock_update", clock_header(local_time(2025, 12, 31, 3, 364, 23, 59, 59))},
        {"clock_update, out-of-range fields", clock_header(local_time(9999, 255, 255, 255, 65535,
                                                                      255, 255, 255))},
        {"reset", filler_header(CommandType::reset)},
        {"message zero", message_header(0, 0)},
        {"message all ones", message_header(~0u, ~0u)},
        {"refresh", filler_header(CommandType::refresh)},
        {"radio_id 0", radio_id_header(0)},
        {"radio_id 255", radio_id_header(255)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(checksum_identity(row.header), 0xFFFFu);
        EXPECT_TRUE(header_checksum_ok(row.header.data()));
    }
}

TEST(CommandHeader, ChecksumCheckRejectsAnyDamagedByte) {
    const Header good = message_header(0xDEADBEEF, 0x01234567);
    // The loop also damages the checksum's own bytes. Flipping the lowest bit moves the total by
    // 1, or by 256 in the checksum's high byte, so it can no longer be 0xFFFF.
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        SCOPED_TRACE("byte " + std::to_string(i));
        Header bad = good;
        bad[i] = static_cast<std::uint8_t>(bad[i] ^ 0x01);
        EXPECT_FALSE(header_checksum_ok(bad.data()));
    }
}

// Headers on the wire: send_command_block and the commands that send
// nothing else, as the unit sees them.
class SendHeader : public ChannelTest {};

TEST_F(SendHeader, SendsOneBlockWithTheHeaderAndZerosBehindIt) {
    open();
    ASSERT_EQ(send_command_block(ch, memory_header(CommandType::memory_read, 0x1000, 4096, 0), "a command").ending, Ending::done);
    // The recorded output includes the report ID, so one command is 65 bytes: the ID, then the
    // 64-byte block.
    ASSERT_EQ(unit().outputs().size(), 1u);
    const Bytes block = block_of({0x02, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0xFF, 0xDD});
    Bytes report = {0x00};  // report ID
    report.insert(report.end(), block.begin(), block.end());
    EXPECT_EQ(unit().outputs()[0].bytes, report);
    EXPECT_TRUE(unit().protocol_errors().empty());
}

TEST_F(SendHeader, EveryTypeReachesTheUnitIntact) {
    // Hour, minute and second differ from one another, so that fields exchanged on the way would
    // show in the decoded command below.
    env().local_time = local_time(2025, 12, 31, 3, 364, 8, 7, 6);
    open();
    unit().refuse_next(9);  // no memory_write exchange follows the header
    ASSERT_EQ(send_command_block(ch, memory_header(CommandType::memory_write, 0xCAFE0000, 0x12345,
                                            0x4A000000), "a command").ending, Ending::done);
    ASSERT_EQ(send_command_block(ch, memory_header(CommandType::memory_read, 0x10, 0, 0), "a command").ending, Ending::done);
    ASSERT_TRUE(send_clock(ch).ok());
    ASSERT_TRUE(send_reset(ch).ok());
    ASSERT_TRUE(send_refresh(ch).ok());

    EXPECT_TRUE(unit().protocol_errors().empty());
    const auto& c = unit().commands();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].type, 1);
    EXPECT_EQ(c[0].address, 0xCAFE0000u);
    // The length was given as 0x12345; the header has room for its low 16 bits.
    EXPECT_EQ(c[0].length, 0x2345u);
    EXPECT_EQ(c[0].value, 0x4A000000u);
    EXPECT_EQ(c[1].type, 2);
    EXPECT_EQ(c[1].address, 0x10u);
    EXPECT_EQ(c[2].type, 3);
    EXPECT_EQ(c[2].clock.hour, 8);
    EXPECT_EQ(c[2].clock.minute, 7);
    EXPECT_EQ(c[2].clock.second, 6);
    EXPECT_EQ(c[2].clock.day_of_year, 364);
    EXPECT_EQ(c[2].clock.month, 12);
    // The unit decodes the year as sent, 2025 - 1900 = 125, and the month counted from 1, although
    // tm counts it from 0.
    EXPECT_EQ(c[2].clock.year_since_1900, 125);
    EXPECT_EQ(c[3].type, 4);
    // Type 5 belongs to the message header, which is not sent in this test, so the numbers go from
    // 4 to 6.
    EXPECT_EQ(c[4].type, 6);
}

TEST_F(SendHeader, ClockUpdateOnALeapDaySendsItsFields) {
    env().local_time = local_time(2024, 2, 29, 4, 59, 23, 59, 58);
    open();
    ASSERT_TRUE(send_clock(ch).ok());
    // Unlike outputs(), blocks() gives the 64 bytes without the report ID in front.
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_EQ(blocks()[0], block_of({0x03, 0x3A, 0x3B, 0x17, 0x1D, 0x04, 0x00, 0x3B, 0x02, 0x00,
                                     0x7C, 0xFE, 0x96}));
}

TEST_F(SendHeader, AFailedWriteIsNotWrittenForEveryType) {
    env().local_time = local_time(2025, 12, 31, 3, 364, 8, 7, 6);
    open();
    struct Row {
        const char* name;
        std::function<Outcome()> call;
    };
    // The calls are stored as lambdas so that each one runs inside the loop, after the write
    // failure has been set up for it.
    const Row rows[] = {
        {"memory_write",
         [this] { return send_command_block(ch, memory_header(CommandType::memory_write, 0x100, 64, 0), "a command"); }},
        {"memory_read",
         [this] { return send_command_block(ch, memory_header(CommandType::memory_read, 0x100, 64, 0), "a command"); }},
        {"clock_update", [this] { return send_clock(ch); }},
        {"reset", [this] { return send_reset(ch); }},
        {"refresh", [this] { return send_refresh(ch); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unit().fail_write();
        capture();
        EXPECT_EQ(row.call().ending, Ending::not_written);
        // The failure is reported through the returned Ending alone; nothing is printed.
        EXPECT_EQ(stop_capture(), "");
    }
    // Failed writes are recorded in outputs() as well, so a retry would raise the count above one
    // for each row.
    EXPECT_EQ(unit().outputs().size(), 5u) << "one attempt each, no retry";
}

TEST_F(SendHeader, ClockUpdateWithoutLocalTimeSendsNothing) {
    open();
    // Without a local time there is no header to build, so send_clock must end with no_time before
    // it reaches the channel. The write count of 0 confirms this.
    env().local_time_fails = true;
    capture();
    EXPECT_EQ(send_clock(ch).ending, Ending::no_time);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(env().calls.write, 0u);
    EXPECT_TRUE(unit().outputs().empty());
}

TEST_F(SendHeader, ClockIsReadAfreshForEveryHeader) {
    open();
    env().local_time = local_time(2025, 12, 31, 3, 364, 8, 7, 6);
    ASSERT_TRUE(send_clock(ch).ok());
    // One second later than the first reading: a time kept from open() or from the first call
    // would send 6 twice.
    env().local_time = local_time(2025, 12, 31, 3, 364, 8, 7, 7);
    ASSERT_TRUE(send_clock(ch).ok());
    ASSERT_EQ(unit().commands().size(), 2u);
    EXPECT_EQ(unit().commands()[0].clock.second, 6);
    EXPECT_EQ(unit().commands()[1].clock.second, 7);
}

TEST_F(SendHeader, WithoutADeviceFailsWithoutCallingHidapi) {
    // The channel is never opened here. The local time is set so that send_clock gets past reading
    // the clock and fails for want of a device, with not_written instead of no_time.
    env().local_time = local_time(2025, 12, 31, 3, 364, 8, 7, 6);
    EXPECT_EQ(send_refresh(ch).ending, Ending::not_written);
    EXPECT_EQ(send_clock(ch).ending, Ending::not_written);
    EXPECT_EQ(send_reset(ch).ending, Ending::not_written);
    EXPECT_EQ(env().calls.write, 0u);
}

}  // namespace
}  // namespace unithid::testing
