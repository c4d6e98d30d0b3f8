// SPDX-License-Identifier: MIT
// The call scope: every operation on a unit, of either face, runs as one
// Call under that unit's lock (on_unit). For its length the unit's cancel
// flag starts clear, the callbacks are those set when it began, the
// thread's lines go the unit's way (session/lines.h), and a failure leaves
// its result and reason on the unit.
//
// Staying in step (a handle's calls; the eleven's differ, session/unit.h).
// Every exchange that ends early (a timeout, a cancel, a reply that failed
// its checks, a read error) notes in the unit's state that the unit may
// still be sending (heard); the next call that reads a reply first drops
// what comes until the unit has been quiet for 100 ms (settle). A capture
// that ended before the unit's capture did leaves its identifier owed
// until the unit's capture ends: the unit sends it when it catches one, and
// answers nothing else before; so a call that reads replies first waits for
// it and drops it (a capture no longer than its own wait; a message read
// does not wait, but drops it as it comes, since it cannot pass for a
// message). A call that only sends (a control command) reads nothing, so it
// drops nothing, waits for nothing and is never cancelled there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/outcome.h"
#include "protocol/report_channel.h"
#include "session/lines.h"
#include "session/reasons.h"
#include "session/trace.h"
#include "session/unit.h"

namespace unithid {

// How long a unit must stay quiet before what it owed is taken as drained,
// and how many reports are dropped at most (a memory read owes at most
// 1025). An open of a unit that owes nothing looks only for what another
// opener (another process) left, for a shorter quiet: a unit that is still
// sending sends a report every millisecond.
inline constexpr int kDrainQuietMs = 100;
inline constexpr int kOpenQuietMs = 20;
inline constexpr std::size_t kDrainLimit = 2048;

// What a call does with the unit: only sends (a control command), reads a
// message, captures an identifier, or moves memory. All but the first first
// drop what the unit still owes (Call::settle).
enum class Reads : std::uint8_t { nothing, message, capture, memory };

class Call {
public:
    explicit Call(unithid_unit& unit);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    unithid_unit& unit() { return unit_; }
    ReportChannel& channel() { return unit_.channel; }
    bool eleven() const { return unit_.face == Face::eleven; }

    // Tells the progress callback; a nonzero answer cancels the call.
    void progress(std::uint64_t done, std::uint64_t total);

    // The unit's waits and retries as they were when the call began
    // (unithid_set_waits, unithid_set_retries): how long a message read
    // waits; how long a capture of `wait_seconds` waits for its identifier;
    // how often a failed part of a transfer is tried again. And how often
    // one was in this call.
    std::uint32_t message_wait_ms() const;
    std::uint32_t capture_wait_ms(std::uint8_t wait_seconds) const;
    std::uint32_t retries() const { return retries_; }
    std::uint32_t& retried() { return retried_; }

    // Before a call that reads (a handle's; the eleven's drop nothing):
    // drops what the unit still sends for an exchange that ended early, and
    // for a memory call waits for an identifier still owed. Done, or how
    // that ended (a cancel: interrupted).
    Outcome settle(Reads reads);

    // Whether the identifier of a capture that ended early may still come,
    // and for how many ms more (a handle's call; never for the eleven).
    bool identifier_owed(std::uint32_t& left_ms);
    // Notes that the identifier of the capture under way may still come
    // until the tick `until` (ms).
    void owe_identifier(std::uint32_t until);
    // Waits up to `limit_ms` (no longer than it may come) for an identifier
    // still owed, and drops it: done when it came or can come no more;
    // timed_out when `limit_ms` ran out first; or how the read ended.
    Outcome await_owed_identifier(std::uint32_t limit_ms);

    // What an exchange asked of the unit: a reply, or nothing that could
    // still come (a message read, whose timeout means only that the unit
    // had nothing to say; the wait for an identifier, which the unit's
    // state notes itself).
    enum class Asked : std::uint8_t { reply, nothing };
    // An exchange's outcome as it reaches the session: a report that did
    // not come in time is the line "hid_read call timed out", printed now,
    // and an exchange that ended early leaves the unit owing its reports.
    Outcome heard(const Outcome& outcome, Asked asked = Asked::reply);

    // The result and reason of a failed call.
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    std::int32_t fail(std::int32_t result, const char* format, ...);
    // `after` is appended to the reason (how far a transfer got).
    std::int32_t fail(const Outcome& outcome, const char* after = "");

private:
    // What the unit volunteers during a handle's reply reads: its
    // messages, kept for the next message read.
    class Keeper final : public ReportSorter {
    public:
        explicit Keeper(unithid_unit& unit) : unit_(unit) {}
        bool set_aside(const std::uint8_t* block) override {
            return unit_.state != nullptr && keep_if_message(*unit_.state, block);
        }

    private:
        unithid_unit& unit_;
    };

    struct Callbacks {
        unithid_lines_fn lines;
        void* lines_user;
        unithid_progress_fn progress;
        void* progress_user;
        unithid_trace_fn trace;
        void* trace_user;
        std::uint32_t message_wait_ms, capture_wait_ms, retries;
        static Callbacks of(unithid_unit& unit);
    };
    Call(unithid_unit& unit, const Callbacks& callbacks);

    unithid_unit& unit_;
    Keeper keeper_;
    Tracer tracer_;
    LineRoute sink_;
    StdoutRoute stdout_;
    MessageRoute* previous_ = nullptr;
    unithid_progress_fn progress_ = nullptr;
    void* progress_user_ = nullptr;
    std::uint32_t message_wait_ms_, capture_wait_ms_, retries_;
    std::uint32_t retried_ = 0;
};

// Closes a handle (session/opening.cpp); on_unit does so for a handle
// closed from a callback of its own call, once that call has ended.
void close_handle(unithid_unit* unit) noexcept;


// Runs `op(call)` as one call on `unit`: refused (UNITHID_E_ARGUMENT) for a
// NULL unit, (UNITHID_E_BUSY) for a call re-entered on the thread that is in
// a call on the unit and (UNITHID_E_NESTED) for one on a thread in as many
// calls as it may be in (session/call_lock.h); nothing thrown gets out
// (UNITHID_E_NO_MEMORY).
// `check(call)` comes first, before the unit is settled: a call whose
// arguments it refuses (its result, other than UNITHID_OK) touches nothing
// of the unit, not even what the unit still owes.
// The thread's cancellation is the export's matter (with_cancellation_deferred).
template <typename Check, typename Op>
std::int32_t on_unit(unithid_unit* unit, Reads reads, Check check, Op op) noexcept {
    if (unit == nullptr) {
        thread_reason().set_fixed("the unit is NULL");
        return UNITHID_E_ARGUMENT;
    }
    const CallLock::Entry entry = unit->lock.enter();
    if (entry != CallLock::Entry::entered) return refusal(*unit, entry);
    std::int32_t result;
    try {
        Call call(*unit);
        if (unit->gone) {
            result = call.fail(UNITHID_E_GONE, "the unit left the bus during an earlier call: open it again once "
                                               "it is back (by its serial number: \"serial:\" paths)");
        } else if ((result = check(call)) == UNITHID_OK) {
            const Outcome settled = call.settle(reads);
            result = settled.ok() ? op(call) : call.fail(settled);
        }
    } catch (...) {
        unit->reason.set_fixed("the host's memory ran out");
        result = UNITHID_E_NO_MEMORY;
    }
    const bool close_now = unit->close_pending;
    unit->lock.leave();
    if (close_now) close_handle(unit);
    return result;
}

template <typename Op>
std::int32_t on_unit(unithid_unit* unit, Reads reads, Op op) noexcept {
    return on_unit(unit, reads, [](Call&) { return std::int32_t{UNITHID_OK}; }, op);
}

}  // namespace unithid
