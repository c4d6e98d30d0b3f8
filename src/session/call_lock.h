// SPDX-License-Identifier: MIT
// The lock of a call: each call holds the lock of the unit it works on for
// its whole length (the eleven's one unit has one, as every handle has), so
// a second thread of the host waits its turn instead of interleaving its
// reports with another call's. What a host may do to a call under way is answered here too:
//
//   - A call re-entered on the thread that is already in a call under the
//     same lock (from a callback of that call, or from a signal handler
//     that interrupted it, even while it still waits for the lock) is
//     refused at once, holding nothing; it never waits for itself. The
//     refusal touches only this thread's own record and the cancellation
//     state, so it is safe in a signal handler.
//   - A thread is in at most kMaxNestedCalls calls at once (a callback of
//     one unit's call that calls another unit, whose callback calls a
//     third, ...): the record of a thread's calls is a fixed array, since
//     it is read from signal handlers, which may not allocate. A call past
//     that depth is refused at once too (UNITHID_E_NESTED).
//   - A thread cancelled during a call (pthread_cancel) finishes the call
//     first: cancellation is deferred for the whole call, the lock is
//     released, and only then is the cancellation acted on, outside every
//     frame that may not be unwound.
//
// Use: an export runs with_cancellation_deferred around its call, and the
// call takes the unit's lock (session/call.h: on_unit); a refused call's
// result and reason come from refusal().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "platform/thread.h"
#include "unithid.h"

namespace unithid {

class CallLock {
public:
    // Constexpr where std::mutex's constructor is (glibc), so the lock is
    // constant-initialised there; with winpthreads it is not, and the lock
    // is initialised first in its file all the same.
    CallLock() noexcept = default;
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

    // How enter() ended.
    enum class Entry : std::uint8_t {
        entered,     // the call holds the lock
        re_entered,  // this thread is in a call under this lock already (holding it or waiting for it)
        too_deep,    // this thread is in kMaxNestedCalls calls under other locks already
    };

    // Takes the lock for a call of this thread, waiting for another
    // thread's call to end; or refuses at once, holding nothing.
    Entry enter() noexcept;
    // Ends the call that enter() began.
    void leave() noexcept;
    // Whether this thread is in a call under this lock (holding it, or
    // waiting for it); and whether it holds it.
    bool held_here() const noexcept;
    bool holding_here() const noexcept;

    // The plain lock, outside the thread's record: for an owner that goes
    // away (the eleven's session on unload: only if nobody holds it, this
    // thread included), for a refusal that sets the unit's reason, and for
    // a close on a thread whose record is full (which holds no call on the
    // unit, so it may wait for the lock).
    bool try_lock() noexcept { return mutex_.try_lock(); }
    void lock_unrecorded() noexcept {
        waiting_.fetch_add(1);
        mutex_.lock();
        waiting_.fetch_sub(1);
    }
    void unlock() noexcept { mutex_.unlock(); }

    // Callers at the lock and not yet holding it. Lets a test hold one call
    // at a chosen point until a second one is seen waiting, so that an
    // interleaving is forced without timing.
    int waiting() const noexcept { return waiting_.load(); }

    // How many calls under different locks one thread may be in at once
    // (the header and the README state it: UNITHID_MAX_NESTED_CALLS).
    static constexpr int kMaxNestedCalls = UNITHID_MAX_NESTED_CALLS;

private:
    // A default std::mutex cannot fail to lock (no error checking, and a
    // thread never waits for a lock it holds: enter() refuses that first),
    // so nothing can throw here.
    std::mutex mutex_;
    std::atomic<int> waiting_{0};
};

// The result of a call that enter() refused: UNITHID_E_BUSY (re-entered)
// or UNITHID_E_NESTED (too deep). The unit's reason says why, set under
// the unit's lock: for a re-entered call where this thread holds that lock
// (from a callback, or a signal handler that interrupted the holder), for
// one too deep where the lock is free; otherwise (a signal handler that
// interrupted the wait for the lock, a unit busy on another thread) it is
// left as it was. Allocates nothing: safe in a signal handler.
std::int32_t refusal(unithid_unit& unit, CallLock::Entry entry) noexcept;

// The calls of the exports that can wait (with_cancellation_deferred) under
// way in the library: on every thread, and on this one. A library that is
// unloaded waits for the others first (the simulated one: sim/unload_*.cpp).
std::int64_t calls_under_way() noexcept;
int calls_under_way_here() noexcept;

// Counts one call under way for as long as it lives.
class CountedCall {
public:
    CountedCall() noexcept;
    ~CountedCall();
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;
};

// Runs `body` (which must not throw, and takes whatever lock it needs
// itself: session/call.h) with the thread's cancellation deferred, and acts
// on a cancellation requested meanwhile once `body` has returned. Every
// export that can wait runs its call so; which is why the exports are not
// noexcept: a cancelled thread ends here, as it would have in the system
// call that waited.
template <typename Body>
auto with_cancellation_deferred(Body&& body) -> decltype(body()) {
    const CountedCall counted;
    const platform::CancelState state = platform::defer_cancellation();
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        platform::resume_cancellation(state);
    } else {
        const auto result = body();
        platform::resume_cancellation(state);
        return result;
    }
}

}  // namespace unithid
