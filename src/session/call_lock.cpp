// SPDX-License-Identifier: MIT
// The call lock's record of the calls this thread is in, kept so that a
// signal handler on the thread can read it at any moment. A handler runs on
// the same thread between two of these stores and restores what it changed
// before it returns; so the count is raised before its new entry is
// written, and an entry is cleared before the count is lowered (a free
// entry is always null), with a signal fence between. A handler that comes
// in between sees either a null entry, and is let in while the interrupted
// call holds nothing yet, or the entry, and is refused.
#include "session/call_lock.h"

#include <cstddef>

#include "session/unit.h"

namespace unithid {
namespace {

struct EnteredCalls {
    const CallLock* locks[CallLock::kMaxNestedCalls];
    bool holding[CallLock::kMaxNestedCalls];  // past the wait for that lock
    int count;
};

// Constant-initialised and without a destructor. A signal handler reads it
// only to refuse a call re-entered on a thread that is inside a call, whose
// enter() has already touched it: so the handler's access is never the
// thread's first (which, in a library loaded by dlopen, may allocate).
// The initial-exec model, which would avoid that allocation altogether,
// is not used: a library loaded late may find no static TLS space left.
thread_local EnteredCalls entered{};

// Calls under way (CountedCall): plain values, nothing to destroy.
std::atomic<std::int64_t> under_way{0};
thread_local int under_way_here = 0;

// The entry of `lock` in this thread's record, or -1.
int entry_of(const CallLock* lock) noexcept {
    for (int i = 0; i < entered.count; ++i)
        if (entered.locks[i] == lock) return i;
    return -1;
}

#define UNITHID_TEXT(x) #x
#define UNITHID_NUMBER(x) UNITHID_TEXT(x)
constexpr char kReEntered[] =
    "a call on this unit is under way on this thread (a callback or a signal handler of that call may not "
    "call the unit again)";
constexpr char kTooDeep[] =
    "this thread is in " UNITHID_NUMBER(UNITHID_MAX_NESTED_CALLS) " calls on units already (callbacks that "
    "call other units), the most one thread may be in at once";
#undef UNITHID_NUMBER
#undef UNITHID_TEXT

}  // namespace

std::int64_t calls_under_way() noexcept { return under_way.load(); }
int calls_under_way_here() noexcept { return under_way_here; }

CountedCall::CountedCall() noexcept {
    ++under_way_here;
    under_way.fetch_add(1);
}

CountedCall::~CountedCall() {
    --under_way_here;
    under_way.fetch_sub(1);
}

CallLock::Entry CallLock::enter() noexcept {
    const int depth = entered.count;
    if (entry_of(this) >= 0) return Entry::re_entered;
    if (depth >= kMaxNestedCalls) return Entry::too_deep;
    entered.count = depth + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entered.locks[depth] = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    lock_unrecorded();
    entered.holding[depth] = true;
    return Entry::entered;
}

bool CallLock::held_here() const noexcept { return entry_of(this) >= 0; }

bool CallLock::holding_here() const noexcept {
    const int at = entry_of(this);
    return at >= 0 && entered.holding[at];
}

void CallLock::leave() noexcept {
    // Calls end in the reverse order of their beginnings on one thread.
    const int depth = entered.count - 1;
    entered.holding[depth] = false;
    mutex_.unlock();
    entered.locks[depth] = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entered.count = depth;
}

std::int32_t refusal(unithid_unit& unit, CallLock::Entry entry) noexcept {
    if (entry == CallLock::Entry::re_entered) {
        if (unit.lock.holding_here()) {
            unit.reason.set_fixed(kReEntered);
            unit.system_error = 0;
        }
        return UNITHID_E_BUSY;
    }
    if (unit.lock.try_lock()) {
        unit.reason.set_fixed(kTooDeep);
        unit.system_error = 0;
        unit.lock.unlock();
    }
    return UNITHID_E_NESTED;
}

}  // namespace unithid
