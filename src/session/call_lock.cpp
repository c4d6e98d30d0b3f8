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

namespace unithid {
namespace {

struct EnteredCalls {
    const CallLock* locks[CallLock::kMaxNestedCalls];
    int count;
};

// Constant-initialised and without a destructor. A signal handler reads it
// only to refuse a call re-entered on a thread that is inside a call, whose
// enter() has already touched it: so the handler's access is never the
// thread's first (which, in a library loaded by dlopen, may allocate).
// The initial-exec model, which would avoid that allocation altogether,
// is not used: a library loaded late may find no static TLS space left.
thread_local EnteredCalls entered{};

bool in_call(const CallLock* lock) noexcept {
    for (int i = 0; i < entered.count; ++i)
        if (entered.locks[i] == lock) return true;
    return false;
}

}  // namespace

bool CallLock::enter() noexcept {
    const int depth = entered.count;
    if (depth >= kMaxNestedCalls || in_call(this)) return false;
    entered.count = depth + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entered.locks[depth] = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    waiting_.fetch_add(1);
    mutex_.lock();
    waiting_.fetch_sub(1);
    return true;
}

bool CallLock::held_here() const noexcept { return in_call(this); }

void CallLock::leave() noexcept {
    mutex_.unlock();
    // Calls end in the reverse order of their beginnings on one thread.
    const int depth = entered.count - 1;
    entered.locks[depth] = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entered.count = depth;
}

}  // namespace unithid
