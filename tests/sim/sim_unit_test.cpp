// SPDX-License-Identifier: MIT
// The simulated unit, driven through the hidapi functions that the library
// calls: the virtual clock's polls, every exchange the unit answers, the
// checks it makes of what it is sent, and each fault knob.
#include <hidapi.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "memory.h"
#include "protocol/command_header.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One poll's outcome: a positive result is the number of bytes in data, 0 means the poll ran out,
// and a negative one is an error. In the last two cases data stays empty.
struct Input {
    int result = 0;  // what hid_read_timeout returned
    Bytes data;      // the bytes it delivered
};

// Fixture that holds one open handle to the simulated unit. Tests drive the host's side through
// hid_write and hid_read_timeout, and set faults or inspect state through unit(). Time is virtual
// and moves when a poll waits or a test advances the clock, so the tests can compare times
// exactly.
class SimUnit : public SimTest {
protected:
    // The base class sets up first, since the open needs its simulated environment. If the open
    // fails, the fatal assertion keeps the test body from running, but TearDown still runs with a
    // null dev.
    void SetUp() override {
        SimTest::SetUp();
        dev = hid_open(0x0403, 0xDA91, nullptr);
        ASSERT_NE(dev, nullptr);
        t0 = now();
    }
    void TearDown() override {
        // Closes whichever handle dev holds at the end, so a test that reopens the unit must close
        // the old handle itself and store the new one here. The close comes before the base class
        // takes its environment down.
        hid_close(dev);
        SimTest::TearDown();
    }

    // One output report: report ID 0, then the 64-byte block.
    int write(Bytes block) {
        // Pads a short block with zeros and would cut a longer one to 64 bytes, so the report is
        // 65 bytes with its ID and a successful write returns 65.
        block.resize(64, 0);
        Bytes report = {0x00};
        report.insert(report.end(), block.begin(), block.end());
        return hid_write(dev, report.data(), report.size());
    }
    // The header fills the first 13 bytes of the block. The zeros that write() adds behind it
    // matter, because the unit reports an error when bytes 13 to 63 are not zero.
    int command(const Header& header) { return write(Bytes(header.begin(), header.end())); }
    // The checksum is that of the data blocks to follow. The unit stores the data if its own sum
    // agrees, and answers with the sum it computed either way.
    Header memory_write(std::uint32_t address, std::uint32_t length, std::uint32_t checksum) {
        return memory_header(CommandType::memory_write, address, length, checksum);
    }
    Header memory_read(std::uint32_t address, std::uint32_t size) {
        return memory_header(CommandType::memory_read, address, size, 0);
    }
    // One poll of `poll_ms`.
    Input read(int poll_ms = 100) {
        std::array<std::uint8_t, 65> buffer{};
        Input in;
        in.result = hid_read_timeout(dev, buffer.data(), buffer.size(), poll_ms);
        // Copies just the delivered bytes, so that a shortened report shows its real length
        // instead of the buffer's zeros.
        if (in.result > 0) in.data.assign(buffer.begin(), buffer.begin() + in.result);
        return in;
    }
    // The first `n` bytes of the next report, polling up to `limit_ms`.
    Bytes reply(std::size_t n, int limit_ms = 1000) {
        // The bound is inclusive: with the default limit of 1000 this makes up to 11 polls of 100
        // ms, or 1100 ms of virtual time. A report that falls due inside a poll ends it early, so
        // now() afterwards is the arrival time.
        for (int waited = 0; waited <= limit_ms; waited += 100) {
            const Input in = read();
            // Here n must not exceed the length of the report, which is 64 bytes unless a test
            // shortened it.
            if (in.result > 0) return Bytes(in.data.begin(), in.data.begin() + static_cast<long>(n));
            if (in.result < 0) return {};
        }
        // Silence and a read error both give an empty result, which fails a comparison with the
        // bytes a test expects.
        return {};
    }
    // Matches a part of the text, so a test can name the fault without spelling out the whole
    // message.
    bool has_error(const std::string& text) {
        for (const auto& e : unit().protocol_errors())
            if (e.find(text) != std::string::npos) return true;
        return false;
    }

    hid_device* dev = nullptr;
    // Virtual time in microseconds just after the open. Tests measure from here because the clock
    // need not start at zero.
    sim::Micros t0 = 0;
};

// A poll of 100 ms moves the clock by exactly 100 ms when nothing arrives, and a poll of 0 ms
// leaves it where it was.
TEST_F(SimUnit, PollWithNothingDueWaitsItsWholeLength) {
    EXPECT_EQ(read(100).result, 0);
    EXPECT_EQ(now() - t0, ms(100));
    EXPECT_EQ(read(0).result, 0);
    EXPECT_EQ(now() - t0, ms(100));
}

// The first poll ends at 30 ms, when its report is due. The second runs its full length to 130 ms,
// and the third needs 120 of its 200 ms to reach the report at 250 ms. Raw inputs of 3 and 1 bytes
// still arrive as reports of 64.
TEST_F(SimUnit, ReportDueWithinAPollArrivesAtItsTime) {
    unit().queue_raw({1, 2, 3}, t0 + ms(30));
    unit().queue_raw({4}, t0 + ms(250));
    const Input first = read(100);
    EXPECT_EQ(first.result, 64);
    EXPECT_EQ(first.data[2], 3);
    EXPECT_EQ(now() - t0, ms(30));
    EXPECT_EQ(read(100).result, 0) << "due after this poll";
    EXPECT_EQ(now() - t0, ms(130));
    EXPECT_EQ(read(200).result, 64);
    EXPECT_EQ(now() - t0, ms(250));
}

// A wrong product or vendor number gives no handle, and neither does the right pair while
// fail_open is set. The one open handle counted afterwards is the fixture's, so the failed
// attempts left none behind.
TEST_F(SimUnit, OpensOnlyTheUnitsIdentity) {
    EXPECT_EQ(hid_open(0x0403, 0xDA92, nullptr), nullptr);
    EXPECT_EQ(hid_open(0x0404, 0xDA91, nullptr), nullptr);
    env().fail_open = true;
    EXPECT_EQ(hid_open(0x0403, 0xDA91, nullptr), nullptr);
    EXPECT_EQ(env().open_handles, 1u);
    hid_close(nullptr);
    EXPECT_EQ(env().calls.close, 0u);
}

// The checksum has four one-byte lanes, and the first data byte goes to the highest. A lane starts
// at 0xFF; one byte 0x00 takes it to 0x4A and one byte 0xFF takes it to 0x00. Hence a single 0x00
// gives 0x4AFFFFFF, with three lanes untouched.
TEST_F(SimUnit, MemoryWriteAnswersWithTheLaneChecksumOfWhatArrived) {
    struct Row {
        const char* name;
        Bytes data;
        std::uint32_t checksum;
    };
    const Row rows[] = {
        {"no bytes", {}, 0xFFFFFFFF},
        {"0x00", {0x00}, 0x4AFFFFFF},
        {"four 0xFF", {0xFF, 0xFF, 0xFF, 0xFF}, 0x00000000},
        {"00 FF FF FF", {0x00, 0xFF, 0xFF, 0xFF}, 0x4A000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto size = static_cast<std::uint32_t>(row.data.size());
        ASSERT_EQ(command(memory_write(0x1000, size, row.checksum)), 65);
        EXPECT_EQ(reply(2), Bytes({0x55, 0x00}));
        // A write of length 0 is complete after its header. A block sent now would be read as the
        // next command and recorded as a protocol error.
        if (size > 0) {
            ASSERT_EQ(write(row.data), 65);
        }
        // The checksum comes back with its most significant byte first.
        EXPECT_EQ(reply(4), Bytes({static_cast<std::uint8_t>(row.checksum >> 24),
                                   static_cast<std::uint8_t>(row.checksum >> 16),
                                   static_cast<std::uint8_t>(row.checksum >> 8),
                                   static_cast<std::uint8_t>(row.checksum)}));
        Bytes stored(size);
        unit().memory().read(0x1000, stored.data(), stored.size());
        EXPECT_EQ(stored, row.data);
    }
    EXPECT_TRUE(unit().protocol_errors().empty());
}

// Sends the same 130 bytes twice. The first write announces 0, which does not match, and so yields
// the right checksum without storing anything; the second announces that checksum and is stored.
TEST_F(SimUnit, MemoryWriteTakesOnlyLengthBytesOfTheLastBlock) {
    Bytes data(130);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    // The checksum the unit will compute, learned from a first write.
    ASSERT_EQ(command(memory_write(0x40, 130, 0)), 65);
    reply(2);
    // Blocks start at 0, 64 and 128. The last one holds 130 - 128 = 2 data bytes, and write()
    // fills the rest with zeros.
    for (std::size_t at = 0; at < 130; at += 64)
        write(Bytes(data.begin() + static_cast<long>(at),
                    data.begin() + static_cast<long>(std::min<std::size_t>(at + 64, 130))));
    const Bytes sum = reply(4);
    ASSERT_EQ(sum.size(), 4u);
    Bytes untouched(130);
    unit().memory().read(0x40, untouched.data(), untouched.size());
    EXPECT_EQ(untouched, Bytes(130, 0)) << "data that miss the announced checksum are not stored";

    const std::uint32_t announced = (std::uint32_t{sum[0]} << 24) | (std::uint32_t{sum[1]} << 16) |
                                    (std::uint32_t{sum[2]} << 8) | sum[3];
    ASSERT_EQ(command(memory_write(0x40, 130, announced)), 65);
    reply(2);
    write(Bytes(data.begin(), data.begin() + 64));
    write(Bytes(data.begin() + 64, data.begin() + 128));
    Bytes last = {data[128], data[129]};
    // Filling the block here keeps write() from padding it with zeros. If the unit summed the
    // padding, its reply would differ from the first one; if it stored it, byte 130 below would be
    // 0xEE.
    last.resize(64, 0xEE);  // bytes past the data are not data
    write(last);
    EXPECT_EQ(reply(4), sum);
    Bytes stored(131);
    unit().memory().read(0x40, stored.data(), stored.size());
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 130), data);
    EXPECT_EQ(stored[130], 0x00);
    EXPECT_TRUE(unit().protocol_errors().empty());
}

// The checksum travels in the acknowledgement report, right behind its two status bytes, and the
// data follow in reports of their own.
TEST_F(SimUnit, MemoryReadSendsItsChecksumThenTheData) {
    const Bytes data = {0x00, 0xFF, 0xFF, 0xFF};
    unit().memory().write(0x2000, data.data(), data.size());
    // 0x1FC0 + 64 = 0x2000, so the 68 bytes split into one full report of zeros and a second
    // report that carries the four written bytes.
    ASSERT_EQ(command(memory_read(0x1FC0, 68)), 65);  // 64 unwritten bytes, then the four
    EXPECT_EQ(reply(2), Bytes({0x55, 0x00}));
    ASSERT_EQ(unit().queued_inputs(), 2u);
    EXPECT_EQ(read().data, Bytes(64, 0x00)) << "unwritten memory reads as 0";
    Bytes last = data;
    last.resize(64, 0);
    EXPECT_EQ(read().data, last) << "the remainder at the start of the last report";

    ASSERT_EQ(command(memory_read(0x2000, 4)), 65);
    EXPECT_EQ(reply(6), Bytes({0x55, 0x00, 0x4A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(reply(4), data);

    ASSERT_EQ(command(memory_read(0x2000, 0)), 65);
    EXPECT_EQ(reply(6), Bytes({0x55, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(unit().queued_inputs(), 0u) << "no data reports for no data";
}

// Addresses 0xFFFFFFFE and 0xFFFFFFFF take the bytes 1 and 2; the next address wraps to 0, which
// takes 3 and then 4.
TEST_F(SimUnit, AddressSpaceWrapsPastTheTop) {
    const Bytes data = {1, 2, 3, 4};
    unit().memory().write(0xFFFFFFFE, data.data(), data.size());
    Bytes low(2);
    unit().memory().read(0, low.data(), low.size());
    EXPECT_EQ(low, Bytes({3, 4}));
}

TEST_F(SimUnit, RecordsEveryCommandDecoded) {
    std::tm t{};
    t.tm_sec = 6;
    t.tm_min = 7;
    t.tm_hour = 8;
    t.tm_mday = 31;
    t.tm_wday = 3;
    t.tm_yday = 364;
    t.tm_mon = 11;
    t.tm_year = 125;
    command(clock_header(t));
    command(message_header(0xDEADBEEF, 0x00C0FFEE));
    command(radio_id_header(9));
    command(filler_header(CommandType::reset));
    command(filler_header(CommandType::refresh));
    EXPECT_TRUE(unit().protocol_errors().empty());
    const auto& c = unit().commands();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].clock.second, 6);
    EXPECT_EQ(c[0].clock.minute, 7);
    EXPECT_EQ(c[0].clock.hour, 8);
    EXPECT_EQ(c[0].clock.day_of_month, 31);
    EXPECT_EQ(c[0].clock.day_of_week, 3);
    EXPECT_EQ(c[0].clock.day_of_year, 364);
    // tm_mon counts from 0, while the command carries the month from 1, so 11 is decoded as 12.
    // The year stays an offset from 1900.
    EXPECT_EQ(c[0].clock.month, 12);
    EXPECT_EQ(c[0].clock.year_since_1900, 125);
    EXPECT_EQ(c[1].first, 0xDEADBEEFu);
    EXPECT_EQ(c[1].second, 0x00C0FFEEu);
    EXPECT_EQ(c[2].wait_seconds, 9);
    EXPECT_EQ(c[3].type, sim::command_code::reset);
    EXPECT_EQ(c[4].type, sim::command_code::refresh_parameters);
    // Link pacing is off in this test, so five writes in a row take no virtual time and the last
    // command still bears the time of the open.
    EXPECT_EQ(c[4].at, t0);
    // Every output report is on record, report ID first.
    ASSERT_EQ(unit().outputs().size(), 5u);
    EXPECT_EQ(unit().outputs()[1].bytes.size(), 65u);
    // Index 0 is the report ID, so index 1 is the first header byte, the command type, here that
    // of the message.
    EXPECT_EQ(unit().outputs()[1].bytes[1], 0x05);
}

// The line the uhid front end prints for a record: the handler's name and
// the parameters it decoded.
TEST_F(SimUnit, DescribesEachCommandByItsHandlersNameAndParameters) {
    std::tm t{};
    t.tm_sec = 6;
    t.tm_min = 7;
    t.tm_hour = 8;
    t.tm_mday = 31;
    t.tm_wday = 3;
    t.tm_yday = 364;
    t.tm_mon = 11;
    t.tm_year = 125;
    // Changes the type and then recomputes the checksum in bytes 11 and 12, high byte first.
    // Without that the unit would find the header damaged and not get as far as the unknown type.
    auto with_code = [](Header h, std::uint8_t code) {
        h[0] = code;
        const std::uint16_t sum = header_checksum(h.data());
        h[11] = static_cast<std::uint8_t>(sum >> 8);
        h[12] = static_cast<std::uint8_t>(sum);
        return h;
    };
    // One flipped bit in the checksum's low byte. The type can still be read, so the description
    // names the handler but prints no parameters.
    Header damaged = message_header(1, 2);
    damaged[12] = static_cast<std::uint8_t>(damaged[12] ^ 0x01);
    struct Row {
        Header header;
        const char* want;
    };
    // Numbers are printed in decimal, so 0xDEADBEEF appears as 3735928559. The large values also
    // show that 32-bit parameters are not printed as negative numbers.
    const Row rows[] = {
        // No data to follow, so that the next row is a command again.
        {memory_write(0x1000, 0, 0xDEADBEEF),
         "memory_write address=4096 length=0 value=3735928559"},
        {memory_read(0xFFFFFFFF, 65535), "memory_read address=4294967295 length=65535 value=0"},
        {clock_header(t), "clock_update clock=125-12-31,8:7:6,wday=3,yday=364"},
        {filler_header(CommandType::reset), "reset"},
        {message_header(0x01020304, 0xFEDCBA98), "message first=16909060 second=4275878552"},
        {filler_header(CommandType::refresh), "refresh_parameters"},
        {radio_id_header(255), "radio_id wait=255"},
        {damaged, "message damaged"},
        {with_code(filler_header(CommandType::reset), 0), "unknown"},
        {with_code(filler_header(CommandType::reset), 8), "unknown"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        // Empties the record so that commands()[0] is this row's command.
        unit().clear_records();
        ASSERT_EQ(command(row.header), 65);
        ASSERT_EQ(unit().commands().size(), 1u);
        EXPECT_EQ(sim::Unit::describe(unit().commands()[0]), row.want);
    }
}

TEST_F(SimUnit, ChecksWhatItIsSent) {
    struct Row {
        const char* name;
        Bytes report;
        const char* error;
        std::size_t replies = 0;
    };
    // Builds a full report from a header. flip is a header byte whose lowest bit is inverted,
    // where 99 means none because it is not below 13; tail is a block position set to 1, where 0
    // means none. Both are shifted by one to step over the report ID.
    auto block = [](const Header& h, std::size_t flip = 99, std::size_t tail = 0) {
        Bytes r = {0x00};
        r.insert(r.end(), h.begin(), h.end());
        r.resize(65, 0);
        if (flip < 13) r[1 + flip] = static_cast<std::uint8_t>(r[1 + flip] ^ 0x01);
        if (tail) r[1 + tail] = 0x01;
        return r;
    };
    // Alters one header byte and makes the checksum fit again, so that the row reaches the filler
    // or type check behind the checksum check.
    auto resealed = [](Header h, std::size_t at, std::uint8_t value) {
        h[at] = value;
        const std::uint16_t sum = header_checksum(h.data());
        h[11] = static_cast<std::uint8_t>(sum >> 8);
        h[12] = static_cast<std::uint8_t>(sum);
        return h;
    };
    const Row rows[] = {
        {"damaged checksum", block(memory_write(0, 4, 0), 12), "header checksum wrong"},
        {"damaged parameter", block(filler_header(CommandType::refresh), 3),
         "header checksum wrong"},
        {"wrong filler in reset", block(resealed(filler_header(CommandType::reset), 10, 0)),
         "filler wrong"},
        {"wrong filler in radio_id", block(resealed(radio_id_header(1), 2, 0)), "filler wrong",
         1},
        {"wrong fixed bytes in message", block(resealed(message_header(1, 2), 9, 0)),
         "message fixed bytes wrong"},
        {"byte 13 not zero", block(filler_header(CommandType::reset), 99, 13), "13 to 63"},
        {"byte 63 not zero", block(filler_header(CommandType::reset), 99, 63), "13 to 63"},
        {"unknown type", block(resealed(filler_header(CommandType::reset), 0, 9)),
         "unknown command type 9"},
        {"report ID 1", [] { Bytes r(65, 0); r[0] = 1; return r; }(), "report ID 1"},
        {"64-byte report", Bytes(64, 0), "output report of 64 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        unit().clear_records();
        // The write succeeds in full even for a report the unit rejects: the host learns nothing
        // from the return value, and the error shows in the unit's own list.
        EXPECT_EQ(hid_write(dev, row.report.data(), row.report.size()),
                  static_cast<int>(row.report.size()));
        EXPECT_TRUE(has_error(row.error));
        // A damaged command is ignored; a damaged filler is only noted.
        EXPECT_EQ(unit().queued_inputs(), row.replies);
        // Empties the queue so that one row's acknowledgement is not counted in the next. Polls of
        // 0 ms do this without moving the clock.
        while (read(0).result > 0) {
        }
    }
}

// The identifier's low 16 bits are sent first and its upper 24 bits after them, so 0x123456789A
// arrives as 78 9A 12 34 56. The delay of 2500 ms lies inside the 3 seconds the command asks for.
TEST_F(SimUnit, CatchesTheRadioIdentifierAfterItsDelay) {
    unit().set_radio_id(0x123456789A, ms(2500));
    command(radio_id_header(3));
    EXPECT_EQ(reply(2), Bytes({0x55, 0x00}));
    const sim::Micros ack_at = now();
    const Input early = read(100);
    EXPECT_EQ(early.result, 0);
    EXPECT_EQ(reply(5, 4000), Bytes({0x78, 0x9A, 0x12, 0x34, 0x56}));
    EXPECT_EQ(now() - ack_at, ms(2500));

    unit().set_radio_id(std::nullopt);
    command(radio_id_header(0));
    EXPECT_EQ(reply(2), Bytes({0x55, 0x00}));
    EXPECT_EQ(unit().queued_inputs(), 0u) << "nothing caught, nothing sent";
}

// The reply is 13 bytes: the marker 0x55, two 32-bit words with the high byte first, the two extra
// bytes, and a checksum that the header check accepts. After the empty poll to 500 ms, two polls
// of 100 ms reach it at 700 ms.
TEST_F(SimUnit, VolunteersMessageRepliesWithAValidChecksum) {
    unit().volunteer_message(0x01020304, 0xA0B0C0D0, t0 + ms(700), 0x11, 0x22);
    EXPECT_EQ(read(500).result, 0);
    const Bytes m = reply(13);
    ASSERT_EQ(m.size(), 13u);
    EXPECT_EQ(now() - t0, ms(700));
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 11),
              Bytes({0x55, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0x11, 0x22}));
    EXPECT_TRUE(header_checksum_ok(m.data()));
}

TEST_F(SimUnit, AcknowledgementFaultsStrikeOnce) {
    unit().refuse_next(7);
    command(memory_read(0, 64));
    EXPECT_EQ(reply(2), Bytes({0x55, 0x07}));
    EXPECT_EQ(unit().queued_inputs(), 0u) << "a refused read sends no data";

    unit().omit_marker_next();
    // 0x4AFFFFFF is the right checksum for the single byte 0x00, so the missing marker alone is
    // what makes this write fail.
    command(memory_write(0, 1, 0x4AFFFFFF));
    EXPECT_EQ(reply(2), Bytes({0x00, 0x00}));
    write({0x00});  // the unit abandoned the write: this is no data block
    EXPECT_TRUE(has_error("header checksum wrong"));

    // With both faults used up, an ordinary command gets an ordinary acknowledgement.
    command(memory_read(0, 0));
    EXPECT_EQ(reply(2), Bytes({0x55, 0x00}));
}

TEST_F(SimUnit, ChecksumFaultsStrikeOnce) {
    unit().corrupt_next_checksum();
    command(memory_write(0, 4, 0x00000000));
    reply(2);
    write({0xFF, 0xFF, 0xFF, 0xFF});
    // Four bytes 0xFF sum to 0, so the 1 at the end is the injected fault. It alters the reply and
    // not the comparison that decides whether the data are stored.
    EXPECT_EQ(reply(4), Bytes({0x00, 0x00, 0x00, 0x01}));
    std::uint8_t stored = 0;
    unit().memory().read(3, &stored, 1);
    EXPECT_EQ(stored, 0xFF) << "the data matched their command, so they were stored";

    // This fault alters a data byte on its way out. The checksum in the acknowledgement stays
    // right, so a host can detect the mismatch, and the second read shows that memory itself was
    // not changed.
    unit().corrupt_next_read_byte(1);
    const Bytes data = {0x00, 0xFF, 0xFF, 0xFF};
    unit().memory().write(0x10, data.data(), data.size());
    command(memory_read(0x10, 4));
    EXPECT_EQ(reply(6), Bytes({0x55, 0x00, 0x4A, 0x00, 0x00, 0x00}));
    EXPECT_NE(reply(4), data);

    command(memory_read(0x10, 4));
    EXPECT_EQ(reply(6), Bytes({0x55, 0x00, 0x4A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(reply(4), data);
}

TEST_F(SimUnit, InputFaultsStrikeTheReportTheyName) {
    unit().memory().write(0, Bytes(192, 0x5A).data(), 192);
    // Inputs 0 to 3: the acknowledgement and three data reports.
    unit().delay_reply(ms(1500), 0);
    unit().shorten_reply(10, 1);
    unit().read_error_at(2);
    unit().drop_reply(3);
    command(memory_read(0, 192));
    EXPECT_EQ(unit().queued_inputs(), 3u) << "the dropped report never comes";

    // The delay on input 0 also holds back the reports behind it: this poll returns nothing
    // although inputs 1 and 2 have no delay of their own. The next poll gets the acknowledgement
    // halfway through, at 1500 ms.
    EXPECT_EQ(read(1000).result, 0) << "delayed";
    const Input ack = read(1000);
    EXPECT_EQ(ack.result, 64);
    EXPECT_EQ(now() - t0, ms(1500));
    EXPECT_EQ(read().result, 10) << "shortened";
    EXPECT_EQ(read().result, -1) << "read error";
    EXPECT_EQ(read().result, 0) << "dropped";
    EXPECT_EQ(unit().queued_inputs(), 0u);
}

// Both failed writes return -1, yet the second one reached the unit. A host therefore can't tell
// from a failed write whether its command was carried out. Two commands arrived, and each empty
// read left one acknowledgement queued.
TEST_F(SimUnit, FailedWriteReachesTheUnitOnlyWhenToldSo) {
    unit().fail_write(0);
    unit().fail_write(1, /*delivered=*/true);
    EXPECT_EQ(command(memory_read(0, 0)), -1);
    EXPECT_EQ(command(memory_read(0, 0)), -1);
    EXPECT_EQ(command(memory_read(0, 0)), 65);
    const auto& out = unit().outputs();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[0].delivered);
    EXPECT_FALSE(out[0].succeeded);
    EXPECT_TRUE(out[1].delivered);
    EXPECT_FALSE(out[1].succeeded);
    EXPECT_TRUE(out[2].succeeded);
    EXPECT_EQ(unit().commands().size(), 2u);
    EXPECT_EQ(unit().queued_inputs(), 2u);
}

// Plugging the unit back in does not revive a handle opened before the unplug; its reads and
// writes go on failing until the host opens a new one.
TEST_F(SimUnit, UnpluggedUnitKillsItsHandlesUntilReopened) {
    command(memory_read(0, 0));
    unit().unplug();
    EXPECT_EQ(unit().queued_inputs(), 0u) << "what was on its way is lost";
    EXPECT_EQ(read().result, -1);
    EXPECT_EQ(command(memory_read(0, 0)), -1);
    EXPECT_EQ(hid_open(0x0403, 0xDA91, nullptr), nullptr);

    unit().plug();
    EXPECT_EQ(read().result, -1) << "a handle from before the unplug stays dead";
    // Commands from before the unplug are still on record, so the test compares with this count
    // and not with zero.
    const std::size_t commands = unit().commands().size();
    EXPECT_EQ(command(memory_read(0, 0)), -1);
    EXPECT_EQ(unit().commands().size(), commands) << "nor does its write reach the unit";
    EXPECT_EQ(unit().queued_inputs(), 0u);
    ASSERT_FALSE(unit().outputs().empty());
    EXPECT_FALSE(unit().outputs().back().delivered) << "the attempt is on record";
    hid_device* fresh = hid_open(0x0403, 0xDA91, nullptr);
    ASSERT_NE(fresh, nullptr);
    // The dead handle is closed before dev is replaced, which leaves TearDown just the fresh one
    // to close.
    hid_close(dev);
    dev = fresh;
    EXPECT_EQ(command(memory_read(0, 0)), 65);
    EXPECT_EQ(reply(2), Bytes({0x55, 0x00}));
}

TEST_F(SimUnit, MemoryWriteWhoseDataStopComingIsAbandoned) {
    command(memory_write(0, 128, 0));
    reply(2);
    write(Bytes(64, 1));
    // Time passes here without a poll. The unit counts the block before the gap and not the one
    // after it, which is why the message says 64 of 128 bytes.
    clock().advance(ms(1001));
    write(Bytes(64, 2));
    EXPECT_TRUE(has_error("memory write abandoned after 64 of 128 bytes"));
    EXPECT_EQ(unit().queued_inputs(), 0u) << "no data checksum";
}

// The OUT report ends at 1 ms, the acknowledgement arrives at 2 ms and the two data reports at 3
// and 4 ms. A reply latency of 5 ms goes between the two directions: 1 + 5 + 1 = 7 ms for an empty
// read.
TEST_F(SimUnit, LinkPacingTakesAFramePerReportAndAFrameToAnswer) {
    unit().set_link_pacing(true);
    command(memory_read(0, 128));
    EXPECT_EQ(now() - t0, ms(1)) << "the write takes one OUT frame";
    std::vector<sim::Micros> arrivals;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(read().result, 64);
        arrivals.push_back(now() - t0);
    }
    EXPECT_EQ(arrivals, (std::vector<sim::Micros>{ms(2), ms(3), ms(4)}));

    unit().set_reply_latency(ms(5));
    const sim::Micros t1 = now();
    command(memory_read(0, 0));
    ASSERT_EQ(read().result, 64);
    EXPECT_EQ(now() - t1, ms(1 + 5 + 1));
}

// Transfers end on the bus's 1 ms frame boundaries and not 1 ms after the call. A block issued at
// 2.3 ms is done at 3 ms, where a plain delay would give 3.3 ms.
TEST_F(SimUnit, LinkFramesKeepTheBusClockWhenTheHostComesBackLate) {
    unit().set_link_pacing(true);
    command(memory_write(0, 128, 0));
    ASSERT_EQ(reply(2), Bytes({0x55, 0x00}));
    EXPECT_EQ(now() - t0, ms(2));
    // Back 300 us into the next frame: the block still travels in it.
    clock().advance(300);
    write(Bytes(64, 1));
    EXPECT_EQ(now() - t0, ms(3)) << "the write ends with the frame it was issued in";
    // Even 1 us before the boundary, at 3.999 ms, the block still counts for the current frame and
    // ends at 4 ms.
    clock().advance(999);
    write(Bytes(64, 2));
    EXPECT_EQ(now() - t0, ms(4));
    ASSERT_EQ(read().result, 64);
    EXPECT_EQ(now() - t0, ms(5)) << "the checksum comes in the frame after the last block";

    // A reply that the unit has ready within a frame goes out at its end.
    unit().set_reply_latency(1500);
    // The command ends at 1 ms from here and the reply is ready at 2.5 ms, so it arrives with the
    // frame that ends at 3 ms.
    const sim::Micros t1 = now();
    command(memory_read(0, 0));
    ASSERT_EQ(read().result, 64);
    EXPECT_EQ(now() - t1, ms(3));
}

TEST_F(SimUnit, UnitWithRecordingOffStillAnswersButKeepsNoRecords) {
    unit().set_recording(false);
    command(memory_read(0, 3));
    // Three bytes 0x00 take the first three lanes to 0x4A, and the fourth lane keeps its starting
    // value 0xFF.
    EXPECT_EQ(reply(6), Bytes({0x55, 0x00, 0x4A, 0x4A, 0x4A, 0xFF}))
        << "the lane checksum of three erased bytes and a lane untouched";
    EXPECT_TRUE(unit().outputs().empty());
    EXPECT_TRUE(unit().commands().empty());
    const Header header = memory_read(0, 0);
    Bytes bad(header.begin(), header.end());
    bad[12] ^= 1;
    write(bad);
    EXPECT_TRUE(has_error("header checksum wrong")) << "protocol errors are still kept";
}

// 2048 bytes fit below the top address and the other 3952 continue from address 0. The read starts
// one byte earlier and ends one byte later, to show that the write touched neither neighbour.
TEST(SimMemory, SparseMemoryCrossesPagesAndWrapsPastTheTopAddress) {
    sim::SparseMemory memory;
    Bytes data(6000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    memory.write(0xFFFFF800u, data.data(), data.size());  // 2048 bytes below the top, the rest from 0
    // Filled with 0xEE so that the zeros checked below must come from the read and not from the
    // buffer's own initial value.
    Bytes got(data.size() + 2, 0xEE);
    memory.read(0xFFFFF7FFu, got.data(), got.size());
    EXPECT_EQ(got.front(), 0) << "unwritten bytes read as 0";
    EXPECT_EQ(Bytes(got.begin() + 1, got.end() - 1), data);
    EXPECT_EQ(got.back(), 0);
    Bytes low(4);
    memory.read(0, low.data(), low.size());
    EXPECT_EQ(low, Bytes(data.begin() + 2048, data.begin() + 2052));
}

TEST(SimMemory, FileMemoryKeepsWhatAnEarlierProcessWrote) {
    const std::string path = ::testing::TempDir() + "sim_unit_memory.bin";
    // A file left by an earlier run would supply old bytes where the test expects holes.
    std::remove(path.c_str());
    const Bytes data = {9, 8, 7};
    {
        // The inner scope destroys this object before the second one opens the path, so the data
        // can reach the second one just through the file.
        sim::FileMemory memory(path);
        ASSERT_TRUE(memory.ok());
        memory.write(0x10000, data.data(), data.size());
    }
    sim::FileMemory again(path);
    // Five bytes from 0xFFFF cover one byte of the hole before the data, the three data bytes, and
    // one byte past the end of the file.
    Bytes got(5, 0xEE);
    again.read(0x10000 - 1, got.data(), got.size());
    EXPECT_EQ(got, Bytes({0, 9, 8, 7, 0})) << "holes and bytes past the end read as 0";
    std::remove(path.c_str());
}

// Addresses of 2 GiB and more are file offsets past 32 signed bits: each is
// kept at its own offset (a sparse file), none dropped, and bytes that a
// text-mode file would change (0x0A, 0x0D, 0x1A) stay as written.
TEST(SimMemory, FileMemoryKeepsHighAddressesApartInBinary) {
    const std::string path = ::testing::TempDir() + "sim_unit_memory_high.bin";
    std::remove(path.c_str());
    struct Row {
        std::uint32_t address;
        Bytes data;
    };
    // The first row covers 0x7FFFFFFE to 0x80000001, so its four bytes lie on both sides of the
    // line. No two rows overlap, which lets the test write them all first and then check each one.
    const std::vector<Row> rows = {
        {0x7FFFFFFEu, {0x0A, 0x1A, 0x0D, 0x0A}},  // across the 2 GiB line
        {0x80001000u, {0x1A, 0x1A, 0x0A}},
        {0xFFFFFFFEu, {0x11, 0x0D, 0x0A, 0x44}},  // the top two bytes, then 0 and 1
    };
    {
        sim::FileMemory memory(path);
        ASSERT_TRUE(memory.ok());
        for (const auto& row : rows) memory.write(row.address, row.data.data(), row.data.size());
    }
    sim::FileMemory again(path);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        Bytes got(row.data.size(), 0xEE);
        again.read(row.address, got.data(), got.size());
        EXPECT_EQ(got, row.data);
    }
    // Bytes 0 and 1 are the last two of the wrapped row. A write whose high address had been cut
    // down to a low offset could show up here as well.
    Bytes low(4, 0xEE);
    again.read(0, low.data(), low.size());
    EXPECT_EQ(low, Bytes({0x0A, 0x44, 0, 0})) << "only the wrapped write reaches address 0";
    std::remove(path.c_str());
}

}  // namespace
}  // namespace unithid::testing
