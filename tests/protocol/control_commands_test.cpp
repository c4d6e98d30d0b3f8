// SPDX-License-Identifier: MIT
// The short exchanges: reset, refresh, clock, messages and radio
// identifiers, against the simulated unit on a virtual clock.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/control_commands.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What any failed read_message must leave alone.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

Bytes header_of(const std::vector<std::uint8_t>& block) {
    return Bytes(block.begin(), block.begin() + 13);
}

using ControlCommands = ElevenTest;

// --- reset, refresh, clock, message: one command block, nothing read. ---

TEST_F(ControlCommands, ResetAndRefreshSendTheirFillerHeadersAndReadNothing) {
    struct Row {
        const char* name;
        std::function<std::int32_t()> call;
        Bytes header;
    };
    const Row rows[] = {
        {"reset_unit", [this] { return pHID.reset_unit(); },
         {0x04, 0x55, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44, 0xFD, 0x12}},
        {"refresh_parameters", [this] { return pHID.refresh_parameters(); },
         {0x06, 0x55, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44, 0xFD, 0x10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        capture();
        EXPECT_EQ(row.call(), 0);
        EXPECT_EQ(stop_capture(), "");
        ASSERT_EQ(blocks().size(), 1u);
        EXPECT_EQ(header_of(blocks()[0]), row.header);
        EXPECT_EQ(env().calls.read, 0u);
        EXPECT_TRUE(unit().protocol_errors().empty());
    }
}

TEST_F(ControlCommands, RtcUpdateSendsTheLocalTimeTheHostRead) {
    struct Row {
        const char* name;
        std::tm local;
        Bytes header;
    };
    std::tm new_years_eve{};  // Wednesday 31 December 2025, 08:07:06
    new_years_eve.tm_sec = 6;
    new_years_eve.tm_min = 7;
    new_years_eve.tm_hour = 8;
    new_years_eve.tm_mday = 31;
    new_years_eve.tm_wday = 3;
    new_years_eve.tm_yday = 364;
    new_years_eve.tm_mon = 11;
    new_years_eve.tm_year = 125;
    std::tm leap_day{};  // Thursday 29 February 2024, 23:59:58
    leap_day.tm_sec = 58;
    leap_day.tm_min = 59;
    leap_day.tm_hour = 23;
    leap_day.tm_mday = 29;
    leap_day.tm_wday = 4;
    leap_day.tm_yday = 59;
    leap_day.tm_mon = 1;
    leap_day.tm_year = 124;
    const Row rows[] = {
        {"2025-12-31 08:07:06", new_years_eve,
         {0x03, 0x06, 0x07, 0x08, 0x1F, 0x03, 0x01, 0x6C, 0x0C, 0x00, 0x7D, 0xFE, 0xCF}},
        {"2024-02-29 23:59:58", leap_day,
         {0x03, 0x3A, 0x3B, 0x17, 0x1D, 0x04, 0x00, 0x3B, 0x02, 0x00, 0x7C, 0xFE, 0x96}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        env().local_time = row.local;
        EXPECT_EQ(pHID.rtc_update(), 0);
        ASSERT_EQ(unit().commands().size(), 1u);
        const sim::Command& c = unit().commands()[0];
        EXPECT_EQ(header_of(blocks()[0]), row.header);
        EXPECT_EQ(c.type, 3);
        EXPECT_EQ(c.clock.second, row.local.tm_sec);
        EXPECT_EQ(c.clock.minute, row.local.tm_min);
        EXPECT_EQ(c.clock.hour, row.local.tm_hour);
        EXPECT_EQ(c.clock.day_of_month, row.local.tm_mday);
        EXPECT_EQ(c.clock.day_of_week, row.local.tm_wday);
        EXPECT_EQ(c.clock.day_of_year, row.local.tm_yday);
        EXPECT_EQ(c.clock.month, row.local.tm_mon + 1);
        EXPECT_EQ(c.clock.year_since_1900, row.local.tm_year);
        EXPECT_EQ(env().calls.read, 0u);
        EXPECT_TRUE(unit().protocol_errors().empty());
    }
}

TEST_F(ControlCommands, RtcUpdateWithoutALocalTimeSendsNothingAndReturnsOne) {
    open();
    env().local_time_fails = true;
    EXPECT_EQ(pHID.rtc_update(), 1);
    EXPECT_TRUE(unit().outputs().empty());
}

TEST_F(ControlCommands, SendMessagePlacesBothValuesHighByteFirst) {
    open();
    capture();
    EXPECT_EQ(pHID.send_message(0x01020304, 0xA0B0C0D0), 0);
    EXPECT_EQ(stop_capture(), "");
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_EQ(header_of(blocks()[0]),
              (Bytes{0x05, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0x4D, 0x53, 0xFC, 0x70}));
    EXPECT_EQ(unit().commands()[0].first, 0x01020304u);
    EXPECT_EQ(unit().commands()[0].second, 0xA0B0C0D0u);
    EXPECT_EQ(env().calls.read, 0u);
    EXPECT_TRUE(unit().protocol_errors().empty());
}

TEST_F(ControlCommands, AFailedBlockWriteGivesEachOperationItsResult) {
    struct Row {
        const char* name;
        std::function<std::int64_t()> call;
        std::int64_t want;
    };
    const Row rows[] = {
        // A unit told to reset may leave the bus before the write completes.
        {"reset_unit", [this] { return pHID.reset_unit(); }, 0},
        {"refresh_parameters", [this] { return pHID.refresh_parameters(); }, 1},
        {"rtc_update", [this] { return pHID.rtc_update(); }, 1},
        {"send_message", [this] { return pHID.send_message(1, 2); }, 1},
        {"catch_radio_id", [this] { return pHID.catch_radio_id(0); }, 0},
        {"catch_long_radio_id", [this] { return pHID.catch_long_radio_id(0); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        unit().set_radio_id(0x0A0B);
        unit().fail_write(0);
        capture();
        EXPECT_EQ(row.call(), row.want);
        EXPECT_EQ(stop_capture(), "");
        EXPECT_EQ(unit().outputs().size(), 1u);
        EXPECT_EQ(env().calls.read, 0u) << "nothing is read after a failed command block";
    }
}

TEST_F(ControlCommands, WithNoDeviceOpenEveryOperationFailsWithoutTouchingHidapi) {
    std::uint32_t first = kUntouched, second = kUntouched;
    EXPECT_EQ(pHID.reset_unit(), 0);
    EXPECT_EQ(pHID.refresh_parameters(), 1);
    EXPECT_EQ(pHID.rtc_update(), 1);
    EXPECT_EQ(pHID.send_message(1, 2), 1);
    EXPECT_EQ(pHID.read_message(&first, &second), 1);
    EXPECT_EQ(pHID.catch_radio_id(0), 0);
    EXPECT_EQ(pHID.catch_long_radio_id(0), 0);
    EXPECT_EQ(first, kUntouched);
    EXPECT_EQ(second, kUntouched);
    EXPECT_EQ(env().calls.device_calls(), 0u);
}

// --- read_message ---

const Bytes kExampleMessage = {0x55, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                               0x00, 0x02, 0x00, 0x00, 0xFF, 0xA7};
const char kExampleLine[] = "0x55 0x0 0x0 0x0 0x1 0x0 0x0 0x0 0x2 0x0 0x0 0xff 0xa7 \n";

TEST_F(ControlCommands, ReadMessagePrintsTheReplyAndStoresBothValues) {
    open();
    unit().queue_raw(kExampleMessage, now());
    std::uint32_t first = kUntouched, second = kUntouched;
    capture();
    EXPECT_EQ(pHID.read_message(&first, &second), 0);
    EXPECT_EQ(stop_capture(), kExampleLine);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(unit().outputs().empty()) << "read_message sends nothing";
}

TEST_F(ControlCommands, ReadMessageChecksBytesNineAndTenButDoesNotPassThemOn) {
    open();
    const sim::Micros at = now() + ms(1000);  // the last moment the host still waits for
    unit().volunteer_message(0xCAFEF00D, 0x80000001, at, 0x12, 0x34);
    std::uint32_t first = 0, second = 0;
    capture();
    EXPECT_EQ(pHID.read_message(&first, &second), 0);
    EXPECT_EQ(stop_capture().find("Error"), std::string::npos);
    EXPECT_EQ(first, 0xCAFEF00Du);
    EXPECT_EQ(second, 0x80000001u);
}

TEST_F(ControlCommands, ReadMessageFailuresLeaveBothOutputsUntouched) {
    Bytes bad_checksum = kExampleMessage;
    bad_checksum[12] = 0xA6;
    Bytes bad_marker = kExampleMessage;
    bad_marker[0] = 0x54;
    struct Row {
        const char* name;
        std::function<void(sim::Unit&, sim::Micros)> arrange;
        std::int32_t want;
        std::string printed;
        sim::Micros elapsed;
    };
    const Row rows[] = {
        {"header checksum wrong",
         [&](sim::Unit& u, sim::Micros t) { u.queue_raw(bad_checksum, t); }, -2,
         "0x55 0x0 0x0 0x0 0x1 0x0 0x0 0x0 0x2 0x0 0x0 0xff 0xa6 \nCRC Error!\n", 0},
        // Bytes 10 to 12 are not shown, and the checksum is not looked at.
        {"reply marker missing",
         [&](sim::Unit& u, sim::Micros t) { u.queue_raw(bad_marker, t); }, -1,
         "0x54 0x0 0x0 0x0 0x1 0x0 0x0 0x0 0x2 0x0 0x0 0xff 0xa7 \n"
         "Header Error\nBuffer: 54 0 0 0 1 0 0 0 2 0 \n",
         0},
        // Pulled from the bus: hidapi's read fails.
        {"read error", [&](sim::Unit& u, sim::Micros t) {
             u.queue_raw(kExampleMessage, t);
             u.unplug();
         },
         1, "", 0},
        // The first empty poll that ends more than 1000 ms after the call.
        {"no reply within 1000 ms", [](sim::Unit&, sim::Micros) {}, 2,
         "hid_read call timed out\n", 1100 * sim::kMillisecond},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        row.arrange(unit(), now());
        std::uint32_t first = kUntouched, second = kUntouched;
        const sim::Micros start = now();
        capture();
        EXPECT_EQ(pHID.read_message(&first, &second), row.want);
        EXPECT_EQ(stop_capture(), row.printed);
        EXPECT_EQ(now() - start, row.elapsed);
        EXPECT_EQ(first, kUntouched);
        EXPECT_EQ(second, kUntouched);
    }
}

TEST_F(ControlCommands, ReadMessageWithANullOutputReadsNothing) {
    open();
    unit().queue_raw(kExampleMessage, now());
    std::uint32_t value = kUntouched;
    EXPECT_EQ(pHID.read_message(nullptr, &value), -3);
    EXPECT_EQ(pHID.read_message(&value, nullptr), -3);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(env().calls.read, 0u);
    EXPECT_EQ(unit().queued_inputs(), 1u);
}

// --- catch_radio_id, catch_long_radio_id ---

TEST_F(ControlCommands, CatchRadioIdSendsWaitSecondsAndDecodesTheFirstTwoBytes) {
    struct Row {
        std::uint8_t wait_seconds;
        std::uint64_t caught;  // what the unit reports, as its five bytes carry it
        std::int32_t want;
        Bytes header;
    };
    const Row rows[] = {
        {0, 0x0A0B, 0x0A0B, {0x07, 0x00, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44, 0xFD, 0x64}},
        {255, 0xFFFF, 0xFFFF, {0x07, 0xFF, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44, 0xFC, 0x65}},
        // An identifier of 0 looks like a failure; the host cannot tell.
        {0, 0x0000, 0, {0x07, 0x00, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44, 0xFD, 0x64}},
        // Report 0A 0B 0C 0D 0E: the short form takes bytes 0 and 1 only.
        {0, 0x0C0D0E0A0B, 0x0A0B, {0x07, 0x00, 0x4E, 0x49, 0x54, 0x48, 0x49, 0x44, 0x43, 0x4D, 0x44, 0xFD, 0x64}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("wait " + std::to_string(row.wait_seconds) + ", identifier " +
                     std::to_string(row.caught));
        fresh_unit();
        unit().set_radio_id(row.caught, ms(300));
        capture();
        EXPECT_EQ(pHID.catch_radio_id(row.wait_seconds), row.want);
        EXPECT_EQ(stop_capture(), "");
        ASSERT_EQ(blocks().size(), 1u);
        EXPECT_EQ(header_of(blocks()[0]), row.header);
        EXPECT_EQ(unit().commands()[0].wait_seconds, row.wait_seconds);
        EXPECT_TRUE(unit().protocol_errors().empty());
    }
}

TEST_F(ControlCommands, CatchLongRadioIdReachesTheHostWithAllFortyBits) {
    struct Row {
        const char* name;
        std::uint64_t caught;
    };
    const Row rows[] = {
        {"report 0A 0B 0C 0D 0E", 0x0C0D0E0A0B},
        {"report FF FF FF FF FF: 2^40 - 1, positive", 0xFFFFFFFFFF},
        {"only bit 39", 0x8000000000},
        {"only bit 32", 0x0100000000},
        {"low 16 bits only", 0x0A0B},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_unit();
        unit().set_radio_id(row.caught, ms(10));
        EXPECT_EQ(pHID.catch_long_radio_id(3), static_cast<std::int64_t>(row.caught));
        // Through the exported C function, where a narrowing would show.
        fresh_unit();
        ASSERT_EQ(::connect(), 0);
        unit().set_radio_id(row.caught, ms(10));
        const std::int64_t exported = ::catch_long_radio_id(3);
        EXPECT_EQ(exported, static_cast<std::int64_t>(row.caught));
        EXPECT_GE(exported, 0);
        EXPECT_EQ(static_cast<std::uint64_t>(exported) >> 40, 0u);
    }
}

enum class Capture { short_id, long_id };

std::int64_t catch_id(Capture which, std::uint8_t wait_seconds) {
    return which == Capture::short_id ? pHID.catch_radio_id(wait_seconds)
                                      : pHID.catch_long_radio_id(wait_seconds);
}

TEST_F(ControlCommands, RadioIdFailuresReturnZero) {
    struct Row {
        const char* name;
        std::function<void(sim::Unit&)> arrange;
        std::string printed;
        std::size_t reads;  // polls of hidapi: no identifier awaited after a failed acknowledgement
        sim::Micros elapsed;
    };
    const Row rows[] = {
        {"acknowledgement 55 05: refused at once", [](sim::Unit& u) { u.refuse_next(5); }, "", 1, 0},
        {"read error on the acknowledgement", [](sim::Unit& u) { u.read_error_at(0); }, "", 1, 0},
        {"no acknowledgement within 1000 ms",
         [](sim::Unit& u) {
             u.set_radio_id(std::nullopt);
             u.drop_reply(0);
         },
         "hid_read call timed out\n", 11, 1100 * sim::kMillisecond},
        {"read error on the identifier", [](sim::Unit& u) { u.read_error_at(1); }, "", 2, 0},
        {"no identifier within the wait", [](sim::Unit& u) { u.drop_reply(1); },
         "hid_read call timed out\n", 12, 1100 * sim::kMillisecond},
    };
    for (Capture which : {Capture::short_id, Capture::long_id}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(which == Capture::short_id ? "short: " : "long: ") + row.name);
            fresh_unit();
            unit().set_radio_id(0x0C0D0E0A0B);
            row.arrange(unit());
            const sim::Micros start = now();
            capture();
            EXPECT_EQ(catch_id(which, 0), 0);
            EXPECT_EQ(stop_capture(), row.printed);
            EXPECT_EQ(env().calls.read, row.reads);
            EXPECT_EQ(now() - start, row.elapsed);
        }
    }
}

TEST_F(ControlCommands, AcknowledgementWithoutTheMarkerLetsTheCaptureGoOn) {
    struct Row {
        Capture which;
        Bytes identifier;
        std::int64_t want;
    };
    const Row rows[] = {
        {Capture::short_id, {0x0A, 0x0B}, 0x0A0B},
        {Capture::long_id, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}, 0x0C0D0E0A0B},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.which == Capture::short_id ? "short" : "long");
        fresh_unit();
        // The unit answers 00 05 and does nothing more; the identifier comes
        // as late as a wait of 0 seconds still takes it.
        unit().refuse_next(5);
        unit().omit_marker_next();
        unit().queue_raw(row.identifier, now() + ms(1000));
        EXPECT_EQ(catch_id(row.which, 0), row.want);
    }
}

TEST_F(ControlCommands, IdentifierIsAwaitedWaitSecondsPlusOneSeconds) {
    for (Capture which : {Capture::short_id, Capture::long_id}) {
        for (const unsigned wait_seconds : {0u, 255u}) {
            SCOPED_TRACE(std::string(which == Capture::short_id ? "short" : "long") + ", wait " +
                         std::to_string(wait_seconds));
            const sim::Micros limit = ms((wait_seconds + 1) * 1000);

            // Arriving exactly at the limit: taken.
            fresh_unit();
            unit().set_radio_id(0x0A0B, limit);
            EXPECT_EQ(catch_id(which, static_cast<std::uint8_t>(wait_seconds)), 0x0A0B);

            // None: given up at the end of the first empty poll past the limit.
            fresh_unit();
            unit().set_radio_id(std::nullopt);
            const sim::Micros start = now();
            capture();
            EXPECT_EQ(catch_id(which, static_cast<std::uint8_t>(wait_seconds)), 0);
            EXPECT_EQ(stop_capture(), "hid_read call timed out\n");
            EXPECT_EQ(now() - start, limit + ms(100));
        }
    }
}

// --- Replies that come after the host stopped waiting ---

TEST_F(ControlCommands, AnIdentifierThatCameTooLateIsWhatTheNextReadTakes) {
    open();
    unit().set_radio_id(0x0C0D0E0A0B, ms(1100) + 1);  // just after the host gave up
    capture();
    EXPECT_EQ(pHID.catch_long_radio_id(0), 0);
    EXPECT_EQ(stop_capture(), "hid_read call timed out\n");

    std::uint32_t first = kUntouched, second = kUntouched;
    capture();
    EXPECT_EQ(pHID.read_message(&first, &second), -1);
    EXPECT_EQ(stop_capture(),
              "0xa 0xb 0xc 0xd 0xe 0x0 0x0 0x0 0x0 0x0 0x0 0x0 0x0 \n"
              "Header Error\nBuffer: a b c d e 0 0 0 0 0 \n");
    EXPECT_EQ(first, kUntouched);
}

TEST_F(ControlCommands, AMessageThatCameTooLateIsWhatTheNextCaptureTakes) {
    open();
    std::uint32_t first = 0, second = 0;
    capture();
    EXPECT_EQ(pHID.read_message(&first, &second), 2);
    stop_capture();
    unit().volunteer_message(0x00112233, 0x44556677, now() + ms(500));

    // The capture takes the message (55 00 ...) as its acknowledgement and
    // the unit's real acknowledgement 55 00 as the identifier.
    clock().advance(ms(600));
    unit().set_radio_id(0x0A0B);
    EXPECT_EQ(pHID.catch_radio_id(0), 0x5500);
    EXPECT_EQ(unit().queued_inputs(), 1u) << "the identifier itself is still queued";
}

}  // namespace
}  // namespace unithid::testing
