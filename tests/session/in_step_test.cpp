// SPDX-License-Identifier: MIT
// A handle stays in step with its unit: no report of one exchange is taken
// for the reply of another, whatever ended the exchange before (a cancel, a
// failure, a close and a reopen, an identifier that comes after its capture
// was given up). The cases, then one property over random sequences of
// them: no call returns UNITHID_OK with data the unit did not send for it.
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

Bytes pattern(std::size_t n, unsigned seed = 7) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * seed) % 251 + 1);
    return data;
}

class InStep : public HandleTest {
protected:
    void reopen() {
        unithid_close(u);
        u = nullptr;
        open();
    }
    std::int32_t capture(std::uint8_t wait_seconds, std::uint64_t& id, bool long_id = false) {
        id = 0;
        return unithid_catch_radio_id(u, wait_seconds, long_id ? 1 : 0, &id);
    }
};

// A 256 KiB read cancelled, the handle closed and the unit opened again:
// what the unit still sent of the cancelled chunk is not the next call's.
TEST_F(InStep, ACancelledReadClosedAndReopenedLeavesTheNextCallsExact) {
    open();
    const Bytes data = pattern(256 * 1024);
    unit().memory().write(0x10000, data.data(), data.size());
    unit().set_radio_id(0x2345);
    heard.cancel_at = 8192;
    Bytes back(data.size());
    ASSERT_EQ(unithid_read_memory(u, 0x10000, back.data(), 256 * 1024), UNITHID_CANCELLED);
    heard.cancel_at = 0;
    reopen();
    std::uint64_t id = 0;
    ASSERT_EQ(capture(1, id), UNITHID_OK) << reason();
    EXPECT_EQ(id, 0x2345u);
    Bytes again(1000);
    ASSERT_EQ(unithid_read_memory(u, 0x10000 + 5000, again.data(), 1000), UNITHID_OK) << reason();
    EXPECT_EQ(again, Bytes(data.begin() + 5000, data.begin() + 6000));
}

// A message the unit volunteers in the middle of a read fails the read;
// the rest of the read's data does not pass for the next captures' replies.
TEST_F(InStep, AReadThatMetAVolunteeredMessageLeavesTheNextCapturesExact) {
    open();
    unit().set_link_pacing(true);  // the data come a report a millisecond, the message among them
    unit().set_radio_id(0x2345);
    unit().volunteer_message(1, 2, now() + ms(300));
    Bytes back(64 * 1024);
    EXPECT_NE(unithid_read_memory(u, 0, back.data(), 64 * 1024), UNITHID_OK);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::uint64_t id = 0;
        ASSERT_EQ(capture(1, id), UNITHID_OK) << reason();
        EXPECT_EQ(id, 0x2345u);
    }
}

// A 10 s capture cancelled after a second; its identifier comes 4 s after
// its acknowledgement. The next capture waits for it and drops it before it
// sends its own, and returns its own identifier; a message read in between
// drops it too and takes the message.
TEST_F(InStep, TheIdentifierOfACancelledCaptureIsNeverTakenForAnotherCallsReply) {
    open();
    for (const bool message_first : {false, true}) {
        SCOPED_TRACE(message_first ? "a message read first" : "a capture first");
        unit().set_radio_id(0x9C97, ms(4000));
        env().before_read(10, [this] { unithid_cancel(u); });
        std::uint64_t id = 0;
        ASSERT_EQ(capture(10, id), UNITHID_CANCELLED);
        const sim::Micros cancelled = now();
        if (message_first) {
            // The identifier comes 3 s after the cancel, the message 0.2 s
            // later, both within one message read's wait.
            clock().advance(ms(2500));
            unit().volunteer_message(5, 6, cancelled + ms(3200));
            std::uint32_t first = 0, second = 0;
            ASSERT_EQ(unithid_read_message(u, &first, &second), UNITHID_OK) << reason();
            EXPECT_EQ(std::make_pair(first, second), std::make_pair(5u, 6u));
        }
        unit().set_radio_id(0x2345, ms(100));
        ASSERT_EQ(capture(5, id), UNITHID_OK) << reason();
        EXPECT_EQ(id, 0x2345u);
        EXPECT_GE(now() - cancelled, ms(2900)) << "the capture went out before the earlier identifier came";
    }
}

// A capture that waits for an earlier capture's identifier waits no longer
// than its own wait, and sends nothing then.
TEST_F(InStep, ACaptureWaitsForAnEarlierIdentifierNoLongerThanItsOwnWait) {
    open();
    unit().set_radio_id(0x9C97, ms(20000));
    env().before_read(3, [this] { unithid_cancel(u); });
    std::uint64_t id = 0;
    ASSERT_EQ(capture(30, id), UNITHID_CANCELLED);
    const std::size_t commands = unit().commands().size();
    const sim::Micros before = now();
    EXPECT_EQ(capture(1, id), UNITHID_E_TIMEOUT);
    EXPECT_LE(now() - before, ms(2000 + 200));
    EXPECT_EQ(reason(), "the identifier of an earlier capture, which the unit is still catching, did not come "
                        "within 2000 ms");
    EXPECT_EQ(unit().commands().size(), commands) << "a capture went out while the earlier one ran";
}

// What another opener left the unit sending (another process's cancelled
// read, say) is dropped when a handle opens the unit; a message the unit
// had volunteered before is kept for the next message read.
TEST_F(InStep, AnOpenDropsWhatTheUnitStillSendsButKeepsItsMessages) {
    unit().set_radio_id(0x2345);
    unit().volunteer_message(7, 8, now());
    for (int i = 0; i < 40; ++i) unit().queue_raw(Bytes(64, static_cast<std::uint8_t>(i)), now() + ms(i));
    open();
    std::uint32_t first = 0, second = 0;
    ASSERT_EQ(unithid_read_message(u, &first, &second), UNITHID_OK) << reason();
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(7u, 8u));
    std::uint64_t id = 0;
    ASSERT_EQ(capture(1, id), UNITHID_OK) << reason();
    EXPECT_EQ(id, 0x2345u);
}

// A message the unit volunteers while a handle waits for a reply of a fixed
// form (an acknowledgement, a checksum, an identifier) is no such reply: it
// is kept for the next message read, and the call takes its own reply.
TEST_F(InStep, AMessageVolunteeredDuringAReplyWaitIsKeptForTheNextMessageRead) {
    open();
    unit().set_radio_id(0x2345, ms(50));
    unit().on_write(0, [this] { unit().volunteer_message(0x00AA, 0x00BB, now()); });
    std::uint64_t id = 0;
    ASSERT_EQ(capture(1, id), UNITHID_OK) << reason();
    EXPECT_EQ(id, 0x2345u);
    const Bytes data = pattern(300);
    unit().on_write(0, [this] { unit().volunteer_message(0x00CC, 0x00DD, now()); });
    ASSERT_EQ(unithid_write_memory(u, 0x100, data.data(), 300), UNITHID_OK) << reason();
    std::uint32_t first = 0, second = 0;
    ASSERT_EQ(unithid_read_message(u, &first, &second), UNITHID_OK);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(0xAAu, 0xBBu));
    ASSERT_EQ(unithid_read_message(u, &first, &second), UNITHID_OK);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(0xCCu, 0xDDu));
}

// The control commands only send: after a cancelled read they drop nothing
// and wait for nothing, so nothing can cancel them; the next call that
// reads drops what the unit still owed.
TEST_F(InStep, ControlCommandsAfterACancelledReadReadNothingAndCannotBeCancelled) {
    open();
    const Bytes data = pattern(128 * 1024);
    unit().memory().write(0, data.data(), data.size());
    heard.cancel_at = 4096;
    Bytes back(data.size());
    ASSERT_EQ(unithid_read_memory(u, 0, back.data(), 128 * 1024), UNITHID_CANCELLED);
    heard.cancel_at = 0;
    use_a_fixed_local_time();
    const std::size_t reads = env().calls.read;
    unithid_unit* const handle = u;
    env().before_write(0, [handle] { unithid_cancel(handle); });
    EXPECT_EQ(unithid_reset_unit(u), UNITHID_OK);
    EXPECT_EQ(unithid_refresh_parameters(u), UNITHID_OK);
    EXPECT_EQ(unithid_rtc_update(u), UNITHID_OK);
    EXPECT_EQ(unithid_send_message(u, 1, 2), UNITHID_OK);
    EXPECT_EQ(env().calls.read, reads) << "a control command read from the unit";
    Bytes again(100);
    ASSERT_EQ(unithid_read_memory(u, 64, again.data(), 100), UNITHID_OK) << reason();
    EXPECT_EQ(again, Bytes(data.begin() + 64, data.begin() + 164));
}

// A call whose arguments are refused is refused at once, even while the
// unit still owes a stream: nothing is read or dropped for it, and the next
// call that reads drops what was owed.
TEST_F(InStep, RefusedArgumentsTouchNothingOfAUnitThatStillOwesAStream) {
    open();
    const Bytes data = pattern(128 * 1024);
    unit().memory().write(0, data.data(), data.size());
    heard.cancel_at = 4096;
    Bytes back(data.size());
    ASSERT_EQ(unithid_read_memory(u, 0, back.data(), 128 * 1024), UNITHID_CANCELLED);
    heard.cancel_at = 0;
    const std::size_t reads = env().calls.read;
    const sim::Micros before = now();
    std::uint32_t first = 0;
    const struct {
        const char* call;
        std::int32_t result;
    } refused[] = {
        {"a region past the top", unithid_read_memory(u, 0xFFFFFF00u, back.data(), 512)},
        {"a write past the top", unithid_write_memory(u, 0xFFFFFFFFu, back.data(), 2)},
        {"no data", unithid_write_memory(u, 0, nullptr, 10)},
        {"no message place", unithid_read_message(u, &first, nullptr)},
        {"no identifier place", unithid_catch_radio_id(u, 1, 0, nullptr)},
        {"no file", unithid_read_to_file(u, nullptr, 0, 10)},
    };
    for (const auto& r : refused) EXPECT_EQ(r.result, UNITHID_E_ARGUMENT) << r.call;
    EXPECT_EQ(env().calls.read, reads) << "a refused call read from the unit";
    EXPECT_EQ(now(), before) << "a refused call waited";
    Bytes again(100);
    ASSERT_EQ(unithid_read_memory(u, 64, again.data(), 100), UNITHID_OK) << reason();
    EXPECT_EQ(again, Bytes(data.begin() + 64, data.begin() + 164));
}

// --- The property ---

// What the test knows the unit was asked and volunteered, to judge each
// result: a memory read that succeeds gives the unit's memory, a capture
// the identifier the unit caught for that very command, a message read a
// message the unit volunteered after the last one read.
class Judge {
public:
    // A new sequence: its own random numbers and log; what the unit
    // volunteered before is still on its way.
    void begin(unsigned seed) {
        rng_.seed(seed);
        log_.str("");
        note("sequence " + std::to_string(seed));
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(rng_() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    void note(const std::string& what) { log_ << what << "; "; }
    std::string log() const { return log_.str(); }

    void volunteered(std::uint32_t first, std::uint32_t second, sim::Micros due) {
        auto at = messages_.end();
        while (at != messages_.begin() && std::prev(at)->due > due) --at;
        if (at - messages_.begin() < static_cast<long>(next_)) next_ = static_cast<std::size_t>(at - messages_.begin());
        messages_.insert(at, Message{first, second, due});
    }
    // Whether a message read gave one the unit volunteered (in order, some
    // perhaps lost between them, never one twice).
    bool message_read(std::uint32_t first, std::uint32_t second) {
        for (std::size_t i = next_; i < messages_.size(); ++i) {
            if (messages_[i].first != first || messages_[i].second != second) continue;
            next_ = i + 1;
            return true;
        }
        return false;
    }

private:
    struct Message {
        std::uint32_t first, second;
        sim::Micros due;
    };
    std::mt19937 rng_;
    std::ostringstream log_;
    std::vector<Message> messages_;
    std::size_t next_ = 0;
};

class InStepProperty : public InStep {
protected:
    static constexpr std::uint32_t kRegion = 0x30000;

    void read(Judge& judge) {
        const std::uint32_t address = judge.below(kRegion - 0x10000);
        const unsigned kind = judge.below(100);
        const std::uint32_t size = kind < 75 ? 1 + judge.below(4096) : kind < 97 ? 4097 + judge.below(16000)
                                                                                   : 65536 + judge.below(70000);
        heard.cancel_at = judge.chance(20) ? 1 + judge.below(size) : 0;
        strike_a_reply(judge, size / 64 + 2);
        judge.note("read " + std::to_string(size) + " at " + std::to_string(address));
        Bytes back(size);
        const std::int32_t result = unithid_read_memory(u, address, back.data(), size);
        judge.note(std::string(unithid_result_name(result)) + " (" + reason() + ")");
        heard.cancel_at = 0;
        if (result == UNITHID_OK) {
            EXPECT_EQ(back, unit_memory(address, size)) << judge.log();
        }
    }

    void write(Judge& judge) {
        const std::uint32_t address = judge.below(kRegion - 0x4000);
        const std::uint32_t size = 1 + judge.below(9000);
        Bytes data(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(judge.below(256));
        heard.cancel_at = judge.chance(15) ? 1 + judge.below(size) : 0;
        if (judge.chance(10)) unit().fail_write(judge.below(size / 64 + 3), judge.chance(50));
        strike_a_reply(judge, 4);
        judge.note("write " + std::to_string(size) + " at " + std::to_string(address));
        const std::int32_t result = unithid_write_memory(u, address, data.data(), size);
        judge.note(std::string(unithid_result_name(result)) + " (" + reason() + ")");
        heard.cancel_at = 0;
        if (result == UNITHID_OK) {
            EXPECT_EQ(unit_memory(address, size), data) << judge.log();
        }
    }

    void capture_one(Judge& judge) {
        const auto wait_seconds = static_cast<std::uint8_t>(judge.below(3));
        const bool long_id = judge.chance(50);
        // Within what the unit promises: an identifier within the seconds it
        // was given, or none at all.
        const std::uint64_t caught = (std::uint64_t{judge.below(0x10000)} << 24) ^ judge.below(0x1000000);
        if (judge.chance(80)) unit().set_radio_id(caught, ms(judge.below(wait_seconds * 1000u + 1)));
        else unit().set_radio_id(std::nullopt);
        cancel_a_wait(judge, 30);
        strike_a_reply(judge, 2);
        judge.note("capture " + std::to_string(wait_seconds) + (long_id ? " long" : ""));
        std::uint64_t id = 0;
        const std::int32_t result = capture(wait_seconds, id, long_id);
        judge.note(std::string(unithid_result_name(result)) + " (" + reason() + ")");
        if (result == UNITHID_OK) {
            EXPECT_EQ(id, long_id ? caught : caught & 0xFFFF) << judge.log();
        }
    }

    void read_message(Judge& judge) {
        cancel_a_wait(judge, 10);
        judge.note("message");
        std::uint32_t first = 0, second = 0;
        if (unithid_read_message(u, &first, &second) == UNITHID_OK) {
            EXPECT_TRUE(judge.message_read(first, second)) << first << "," << second << ": " << judge.log();
        }
    }

    void volunteer(Judge& judge) {
        const std::uint32_t first = judge.below(0x40000000u), second = judge.below(0x40000000u);
        const sim::Micros due = now() + ms(judge.below(1500));
        unit().volunteer_message(first, second, due);
        judge.volunteered(first, second, due);
    }

    // One of the next replies of the unit is lost, fails to read, comes
    // short, or a checksum the unit sends is wrong.
    void strike_a_reply(Judge& judge, std::uint32_t replies) {
        if (!judge.chance(15)) return;
        const std::size_t nth = judge.below(replies);
        const char* const kinds[] = {"lost", "read error", "short", "checksum wrong"};
        const std::uint32_t kind = judge.below(4);
        judge.note(std::string("reply ") + std::to_string(nth) + " " + kinds[kind]);
        switch (kind) {
            case 0: unit().drop_reply(nth); break;
            case 1: unit().read_error_at(nth); break;
            case 2: unit().shorten_reply(1 + judge.below(60), nth); break;
            default: unit().corrupt_next_checksum(); break;
        }
    }

    // A cancel from inside one of the next polls, as another thread's: of
    // the handle open then (a poll of a later call, after a reopen, say).
    void cancel_a_wait(Judge& judge, unsigned percent) {
        if (!judge.chance(percent)) return;
        const std::uint32_t nth = judge.below(25);
        judge.note("cancel at poll " + std::to_string(nth));
        env().before_read(nth, [this] { unithid_cancel(u); });
    }
};

TEST_F(InStepProperty, NoCallReturnsDataTheUnitDidNotSendForIt) {
    open();
    {
        std::mt19937 fill(1);
        Bytes memory(kRegion);
        for (auto& b : memory) b = static_cast<std::uint8_t>(fill());
        unit().memory().write(0, memory.data(), memory.size());
    }
    const unsigned sequences = 5000;
    Judge judge;
    for (unsigned seed = 1; seed <= sequences && !HasFailure(); ++seed) {
        judge.begin(seed);
        for (int step = 0; step < 8; ++step) {
            switch (judge.below(9)) {
                case 0:
                case 1: read(judge); break;
                case 2: write(judge); break;
                case 3:
                case 4: capture_one(judge); break;
                case 5: read_message(judge); break;
                case 6: volunteer(judge); break;
                case 7:
                    judge.note("reopen");
                    unithid_close(u);
                    u = nullptr;
                    ASSERT_EQ(unithid_open(nullptr, &u), UNITHID_OK) << unithid_reason(nullptr) << ": " << judge.log();
                    unithid_set_lines(u, hear_line, &heard);
                    unithid_set_progress(u, hear_progress, &heard);
                    break;
                default:
                    judge.note("pause");
                    clock().advance(ms(judge.below(3000)));
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace unithid::testing
