// SPDX-License-Identifier: MIT
// The report channel: write_block and read_bytes against the simulated unit,
// with every wait measured on the virtual clock.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "protocol/command_header.h"
#include "protocol/exchange.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 64 bytes, each `value`.
Bytes filled(std::uint8_t value) { return Bytes(64, value); }

// 64 bytes counting up from `first`.
Bytes counting(std::uint8_t first) {
    Bytes b(64);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

class ReportChannel : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        open();
        t0 = now();
    }
    // Queues an input report that the host can have `after_ms` from t0.
    void report_at(std::uint64_t after_ms, const Bytes& data) {
        unit().queue_raw(data, t0 + ms(after_ms));
    }
    // Has the unit answer a memory_read of `size` bytes of `pattern` at 0:
    // an acknowledgement with value, then the data reports.
    void unit_sends_data(std::uint32_t size, std::uint8_t pattern) {
        const Bytes data(size, pattern);
        unit().memory().write(0, data.data(), data.size());
        ASSERT_TRUE(send_command_block(ch, memory_header(CommandType::memory_read, 0, size, 0), "a read").ok());
        std::uint8_t ack[6];
        ASSERT_EQ(ch.read_bytes(ack, 6, 1000), ReadEnd::done);
        ASSERT_EQ(ack[0], 0x55);
    }
    sim::Micros t0 = 0;
};

TEST_F(ReportChannel, WriteBlockSendsReportIdZeroAndTheBlockUnchanged) {
    const Bytes block = counting(0x80);
    EXPECT_EQ(ch.write_block(block.data()), true);
    ASSERT_EQ(unit().outputs().size(), 1u);
    Bytes want = {0x00};
    want.insert(want.end(), block.begin(), block.end());
    EXPECT_EQ(unit().outputs()[0].bytes, want);
}

TEST_F(ReportChannel, FailedWriteIsMinusOneAndSilent) {
    const Bytes block = filled(0);
    unit().fail_write();
    capture();
    EXPECT_EQ(ch.write_block(block.data()), false);
    unit().unplug();
    EXPECT_EQ(ch.write_block(block.data()), false);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(env().calls.write, 2u) << "no retry";
}

// hidapi's count short of the whole report (0 or part of it) is no success.
TEST_F(ReportChannel, AWriteShortOfTheWholeReportIsAFailedWrite) {
    const Bytes block = filled(0x42);
    for (const int count : {0, 1, 64}) {
        SCOPED_TRACE("hid_write returned " + std::to_string(count));
        env().next_write_count = count;
        EXPECT_EQ(ch.write_block(block.data()), false);
    }
    EXPECT_EQ(ch.write_block(block.data()), true) << "the next whole write";
}

// A hidapi that answers "nothing yet" at once, without waiting: the channel
// waits out each poll's step instead of calling it again and again.
TEST_F(ReportChannel, AHidapiThatDoesNotWaitMakesNoBusyLoop) {
    env().reads_do_not_wait = true;
    std::uint8_t buffer[2];
    capture();
    EXPECT_EQ(ch.read_bytes(buffer, 2, 1000), ReadEnd::timed_out);
    EXPECT_EQ(stop_capture(), "") << "the channel prints nothing; the session says it timed out";
    EXPECT_LE(env().calls.read, 11u) << "polled without waiting";
    EXPECT_GE(now() - t0, ms(1000));
    EXPECT_LE(now() - t0, ms(1100));

    // A report that comes meanwhile is still read, at the next poll.
    env().calls = {};
    t0 = now();
    report_at(250, counting(0));
    EXPECT_EQ(ch.read_bytes(buffer, 2, 1000), ReadEnd::done);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_LE(now() - t0, ms(350));
}

TEST_F(ReportChannel, CountZeroReturnsAtOnceWithoutReading) {
    report_at(0, filled(1));
    std::uint8_t byte = 0xEE;
    EXPECT_EQ(ch.read_bytes(&byte, 0, 1000), ReadEnd::done);
    EXPECT_EQ(byte, 0xEE);
    EXPECT_EQ(env().calls.read, 0u);
    EXPECT_EQ(now(), t0);
    EXPECT_EQ(unit().queued_inputs(), 1u);
}

TEST_F(ReportChannel, EachCountTakesWholeReportsAndDiscardsTheRestOfTheLast) {
    struct Row {
        std::uint32_t count;
        std::size_t reports;
    };
    for (const Row& row : {Row{1, 1}, Row{13, 1}, Row{64, 1}, Row{65, 2}, Row{128, 2},
                           Row{130, 3}}) {
        SCOPED_TRACE("count " + std::to_string(row.count));
        unit().clear_records();
        env().calls = {};
        for (std::uint8_t r = 0; r < 4; ++r)
            report_at(0, counting(static_cast<std::uint8_t>(r * 64)));
        std::vector<std::uint8_t> buffer(row.count + 8, 0xEE);
        ASSERT_EQ(ch.read_bytes(buffer.data(), row.count, 1000), ReadEnd::done);
        EXPECT_EQ(env().calls.read, row.reports) << "no poll beyond the last report";
        for (std::uint32_t i = 0; i < row.count; ++i)
            ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i)) << "byte " << i;
        EXPECT_EQ(buffer[row.count], 0xEE) << "nothing written past count";

        // The next call starts with the next report, not with what was left.
        std::uint8_t next = 0;
        ASSERT_EQ(ch.read_bytes(&next, 1, 1000), ReadEnd::done);
        EXPECT_EQ(next, static_cast<std::uint8_t>(row.reports * 64));
        std::uint8_t drain[64 * 4];
        while (unit().queued_inputs() > 0) ASSERT_EQ(ch.read_bytes(drain, 1, 1000), ReadEnd::done);
    }
}

TEST_F(ReportChannel, TimeoutAppliesToEachReport) {
    report_at(900, counting(0));
    report_at(1800, counting(64));
    report_at(2700, counting(128));
    std::uint8_t buffer[192];
    capture();
    EXPECT_EQ(ch.read_bytes(buffer, sizeof buffer, 1000), ReadEnd::done);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(now() - t0, ms(2700));
    for (std::size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], i) << "byte " << i;
}

TEST_F(ReportChannel, MissingReportTimesOutOnceWithinTheWindow) {
    std::uint8_t buffer[2];
    capture();
    EXPECT_EQ(ch.read_bytes(buffer, 2, 1000), ReadEnd::timed_out);
    EXPECT_EQ(stop_capture(), "") << "the channel prints nothing; the session says it timed out";
    EXPECT_GE(now() - t0, ms(1000));
    EXPECT_LE(now() - t0, ms(1100));
}

TEST_F(ReportChannel, ReportIsJudgedOnlyAfterAnEmptyPoll) {
    // Polls end at 100, 200, ... ms; the wait is over at the first empty poll
    // that ends more than timeout_ms after it began.
    struct Row {
        std::uint32_t timeout_ms;
        std::uint64_t arrives_ms;
        ReadEnd want;
        std::uint64_t ends_ms;
    };
    const Row rows[] = {
        {1000, 1000, ReadEnd::done, 1000},      {1000, 1050, ReadEnd::done, 1050},  // during the last poll: still taken
        {1000, 1100, ReadEnd::done, 1100},      {1000, 1101, ReadEnd::timed_out, 1100},
        {0, 50, ReadEnd::done, 50},             {0, 100, ReadEnd::done, 100},  // timeout 0: one poll only
        {0, 101, ReadEnd::timed_out, 100},      {150, 200, ReadEnd::done, 200},
        {150, 201, ReadEnd::timed_out, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("timeout " + std::to_string(row.timeout_ms) + " ms, report at " +
                     std::to_string(row.arrives_ms) + " ms");
        unit().clear_records();
        t0 = now();
        report_at(row.arrives_ms, filled(0x42));
        std::uint8_t byte = 0;
        capture();
        EXPECT_EQ(ch.read_bytes(&byte, 1, row.timeout_ms), row.want);
        EXPECT_EQ(stop_capture(), "");
        EXPECT_EQ(now() - t0, ms(row.ends_ms));
        // A report that came too late is the first thing the next read takes.
        if (row.want == ReadEnd::timed_out) {
            EXPECT_EQ(ch.read_bytes(&byte, 1, 1000), ReadEnd::done);
            EXPECT_EQ(now() - t0, ms(row.arrives_ms));
        }
        EXPECT_EQ(byte, 0x42);
        EXPECT_EQ(unit().queued_inputs(), 0u);
    }
}

TEST_F(ReportChannel, ReportsQueuedBeforeTheCallComeFirstInOrder) {
    report_at(20, filled(2));
    report_at(10, filled(1));
    clock().advance(ms(5000));  // both arrived long before the reads
    const sim::Micros before = now();
    std::uint8_t first = 0, second = 0;
    EXPECT_EQ(ch.read_bytes(&first, 1, 0), ReadEnd::done);
    EXPECT_EQ(ch.read_bytes(&second, 1, 0), ReadEnd::done);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(now(), before) << "reports already there are taken without a wait";
}

TEST_F(ReportChannel, ReadErrorInTheSecondReportKeepsTheFirst) {
    unit().read_error_at(2);  // the acknowledgement is input 0, the data 1 and 2
    unit_sends_data(128, 0xA5);
    std::array<std::uint8_t, 128> buffer;
    buffer.fill(0xEE);
    capture();
    EXPECT_EQ(ch.read_bytes(buffer.data(), 128, 1000), ReadEnd::read_error);
    EXPECT_EQ(stop_capture(), "");
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    for (std::size_t i = 64; i < 128; ++i) ASSERT_EQ(buffer[i], 0xEE) << "byte " << i;
    EXPECT_TRUE(ch.is_open()) << "a failed read leaves the device open";
}

TEST_F(ReportChannel, TimeoutInTheSecondReportKeepsTheFirst) {
    report_at(10, filled(0x11));
    std::array<std::uint8_t, 128> buffer;
    buffer.fill(0xEE);
    capture();
    EXPECT_EQ(ch.read_bytes(buffer.data(), 128, 1000), ReadEnd::timed_out);
    EXPECT_EQ(stop_capture(), "") << "the channel prints nothing; the session says it timed out";
    EXPECT_EQ(buffer[63], 0x11);
    EXPECT_EQ(buffer[64], 0xEE);
}

TEST_F(ReportChannel, ShortReportReadsAsZerosBeyondWhatItDelivered) {
    // The second data report delivers 3 bytes; the receive buffer still holds
    // the first report's 0xC3 behind them.
    unit().shorten_reply(3, 2);
    unit_sends_data(128, 0xC3);
    std::array<std::uint8_t, 128> buffer;
    buffer.fill(0xEE);
    ASSERT_EQ(ch.read_bytes(buffer.data(), 128, 1000), ReadEnd::done);
    for (std::size_t i = 0; i < 67; ++i) ASSERT_EQ(buffer[i], 0xC3) << "byte " << i;
    for (std::size_t i = 67; i < 128; ++i) ASSERT_EQ(buffer[i], 0x00) << "byte " << i;
}

TEST_F(ReportChannel, ShortFirstReportReadsAsZerosToo) {
    unit().shorten_reply(2, 1);
    unit_sends_data(13, 0x77);
    std::array<std::uint8_t, 13> buffer;
    buffer.fill(0xEE);
    ASSERT_EQ(ch.read_bytes(buffer.data(), 13, 1000), ReadEnd::done);
    EXPECT_EQ(buffer[0], 0x77);
    EXPECT_EQ(buffer[1], 0x77);
    for (std::size_t i = 2; i < 13; ++i) EXPECT_EQ(buffer[i], 0x00) << "byte " << i;
}

TEST_F(ReportChannel, UnpluggedUnitIsAReadError) {
    unit().unplug();
    std::uint8_t byte = 0;
    capture();
    EXPECT_EQ(ch.read_bytes(&byte, 1, 1000), ReadEnd::read_error);
    EXPECT_EQ(stop_capture(), "");
}

class ReportChannelWithoutDevice : public ChannelTest {};

TEST_F(ReportChannelWithoutDevice, AnswersTransportFailureWithoutCallingHidapi) {
    const Bytes block = filled(0);
    std::uint8_t buffer[64] = {};
    capture();
    EXPECT_EQ(ch.write_block(block.data()), false);
    EXPECT_EQ(ch.read_bytes(buffer, 64, 1000), ReadEnd::read_error);
    EXPECT_EQ(ch.read_bytes(buffer, 0, 1000), ReadEnd::done);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(env().calls.write + env().calls.read, 0u);
    EXPECT_EQ(now(), ms(1'000'000)) << "no time passes";
}

// The tick counter is 32-bit milliseconds: it wraps every 49.7 days.
class ReportChannelAtTheWrap : public ReportChannel {
protected:
    sim::Micros start_time() const override { return ((std::uint64_t{1} << 32) - 500) * 1000; }
};

TEST_F(ReportChannelAtTheWrap, TickCounterWrapsDuringTheWait) {
    const std::uint32_t before = platform::tick_ms();
    clock().advance(ms(1000));
    EXPECT_EQ(platform::tick_ms(), 500u);
    EXPECT_EQ(before, 0xFFFFFFFFu - 499u);
}

TEST_F(ReportChannelAtTheWrap, TimeoutIsMeasuredAcrossTheWrap) {
    std::uint8_t byte = 0;
    capture();
    EXPECT_EQ(ch.read_bytes(&byte, 1, 1000), ReadEnd::timed_out);
    EXPECT_EQ(stop_capture(), "") << "the channel prints nothing; the session says it timed out";
    EXPECT_EQ(now() - t0, ms(1100));
}

TEST_F(ReportChannelAtTheWrap, ReportsJustInTimeAcrossTheWrapAreRead) {
    report_at(400, filled(1));
    report_at(1300, filled(2));  // the wait for this one spans the wrap
    std::uint8_t buffer[128];
    EXPECT_EQ(ch.read_bytes(buffer, 128, 1000), ReadEnd::done);
    EXPECT_EQ(buffer[64], 2);
}

}  // namespace
}  // namespace unithid::testing
