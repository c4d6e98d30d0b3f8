// SPDX-License-Identifier: MIT
// The call scope: every operation on a unit, of either face, runs as one
// Call under that unit's lock (on_unit). For its length the unit's cancel
// flag starts clear, the callbacks are those set when it began, the
// thread's lines go the unit's way (session/lines.h), and a failure leaves
// its result and reason on the unit. What a cancelled read left the unit
// sending is dropped before the call's first exchange.
#pragma once

#include <cstdint>

#include "protocol/outcome.h"
#include "protocol/report_channel.h"
#include "session/lines.h"
#include "session/reasons.h"
#include "session/unit.h"

namespace unithid {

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

    // Drops what a cancelled read left the unit sending; false when a
    // cancel stopped the dropping.
    bool drain_owed();

    // An exchange's outcome as it reaches the session: a report that did
    // not come in time is the line "hid_read call timed out", printed now.
    const Outcome& heard(const Outcome& outcome);

    // The result and reason of a failed call.
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    std::int32_t fail(std::int32_t result, const char* format, ...);
    // `after` is appended to the reason (how far a transfer got).
    std::int32_t fail(const Outcome& outcome, const char* after = "");

private:
    struct Callbacks {
        unithid_lines_fn lines;
        void* lines_user;
        unithid_progress_fn progress;
        void* progress_user;
        static Callbacks of(unithid_unit& unit);
    };
    Call(unithid_unit& unit, const Callbacks& callbacks);

    unithid_unit& unit_;
    LineRoute sink_;
    StdoutRoute stdout_;
    MessageRoute* previous_ = nullptr;
    unithid_progress_fn progress_ = nullptr;
    void* progress_user_ = nullptr;
};

// Closes a handle (session/opening.cpp); on_unit does so for a handle
// closed from a callback of its own call, once that call has ended.
void close_handle(unithid_unit* unit) noexcept;

// Runs `op(call)` as one call on `unit`: refused (UNITHID_E_ARGUMENT) for a
// NULL unit, (UNITHID_E_BUSY) for a call re-entered on the thread that is in
// a call on the unit and (UNITHID_E_NESTED) for one on a thread in as many
// calls as it may be in (session/call_lock.h); nothing thrown gets out
// (UNITHID_E_NO_MEMORY). The thread's cancellation is the export's matter
// (with_cancellation_deferred).
template <typename Op>
std::int32_t on_unit(unithid_unit* unit, Op op) noexcept {
    if (unit == nullptr) {
        thread_reason().set_fixed("the unit is NULL");
        return UNITHID_E_ARGUMENT;
    }
    const CallLock::Entry entry = unit->lock.enter();
    if (entry != CallLock::Entry::entered) return refusal(*unit, entry);
    std::int32_t result;
    try {
        Call call(*unit);
        result = call.drain_owed() ? op(call)
                                   : call.fail(UNITHID_CANCELLED, "cancelled while the unit's earlier reply "
                                                                  "was drained");
    } catch (...) {
        unit->reason.set_fixed("the host's memory ran out");
        result = UNITHID_E_NO_MEMORY;
    }
    const bool close_now = unit->close_pending;
    unit->lock.leave();
    if (close_now) close_handle(unit);
    return result;
}

}  // namespace unithid
