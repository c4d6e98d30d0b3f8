// SPDX-License-Identifier: MIT
// The command exchange every command shares: the header out as one block,
// the acknowledgement read back in either form, and each way it can fail.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/command_header.h"
#include "protocol/exchange.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {

using Exchange = ChannelTest;

TEST_F(Exchange, ReadsTheAcknowledgementInTheFormAsked) {
    struct Row {
        const char* name;
        AckForm form;
        std::vector<std::uint8_t> reply;
        bool marked;
        std::uint8_t status;
        std::uint32_t value;
    };
    const Row rows[] = {
        {"plain, go on", AckForm::plain, {0x55, 0x00, 0xAA, 0xBB}, true, 0, 0},
        {"plain, refused", AckForm::plain, {0x55, 0x07}, true, 7, 0},
        {"plain, no marker", AckForm::plain, {0x54, 0x00}, false, 0, 0},
        {"with value", AckForm::with_value, {0x55, 0x00, 0x12, 0x34, 0x56, 0x78}, true, 0, 0x12345678},
        {"with value, refused", AckForm::with_value, {0x55, 0xFF, 0x80, 0, 0, 1}, true, 0xFF, 0x80000001},
        {"a short report reads as zeros", AckForm::with_value, {0x55, 0x00, 0x12}, true, 0, 0x12000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        sim::InputReport report;
        std::copy(row.reply.begin(), row.reply.end(), report.data.begin());
        report.length = row.reply.size();  // the bytes the host's read delivers
        report.due = now();
        unit().queue_report(report);
        Acknowledgement ack;
        ack.value = 0xDEAD;
        EXPECT_TRUE(exchange_command(ch, filler_header(CommandType::refresh), row.form, ack, "a command", "its reply").ok());
        EXPECT_EQ(ack.marked, row.marked);
        EXPECT_EQ(ack.status, row.status);
        EXPECT_EQ(ack.value, row.value);
        EXPECT_EQ(unit().outputs().size(), 1u) << "the header, once";
        EXPECT_EQ(env().calls.read, 1u) << "one report read";
    }
}

TEST_F(Exchange, AnUnsentHeaderReadsNothingAndAMissingReplyTimesOut) {
    open();
    Acknowledgement ack;
    unit().fail_write();
    capture();
    const Outcome unsent = exchange_command(ch, filler_header(CommandType::refresh), AckForm::plain, ack,
                                            "a command", "its reply");
    EXPECT_EQ(unsent.ending, Ending::not_written);
    EXPECT_STREQ(unsent.step, "a command");
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(env().calls.read, 0u);

    capture();
    const Outcome missing = exchange_command(ch, filler_header(CommandType::refresh), AckForm::plain, ack,
                                             "a command", "its reply");
    EXPECT_EQ(missing.ending, Ending::timed_out);
    EXPECT_STREQ(missing.step, "its reply");
    EXPECT_EQ(missing.waited_ms, 1000u);
    EXPECT_EQ(stop_capture(), "") << "the session prints the timeout, not the exchange";

    sim::InputReport failing;
    failing.due = now();
    failing.read_error = true;
    unit().queue_report(failing);
    EXPECT_EQ(exchange_command(ch, filler_header(CommandType::refresh), AckForm::plain, ack, "a command",
                               "its reply").ending,
              Ending::read_error);
}

}  // namespace
}  // namespace unithid::testing
