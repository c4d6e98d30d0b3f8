// SPDX-License-Identifier: MIT
// The thread seam: what a call does about its thread being cancelled. On
// POSIX, pthread_cancel of a thread inside a call would otherwise unwind it
// from a cancellation point deep in the call (hidapi's poll, a sleep),
// through frames that may not be unwound and with the call lock held; so
// cancellation is deferred for the call and acted on once it has returned.
// Windows has no cancellation of threads (TerminateThread is not one that
// can be survived), and both functions do nothing there.
#pragma once

namespace unithid::platform {

// The thread's cancellation state before a call, as defer_cancellation
// found it.
struct CancelState {
    int previous = 0;
    bool deferred = false;
};

// Holds back cancellation of the calling thread until resume_cancellation.
// Safe in a signal handler.
CancelState defer_cancellation() noexcept;

// Gives the thread back the cancellation state it had before the call and,
// if that state lets it be cancelled and a cancellation was requested
// meanwhile, acts on it: the thread ends here, unwound through the caller's
// frames as at any cancellation point. So it must not be called from a
// noexcept function or with a lock held.
void resume_cancellation(const CancelState& state);

}  // namespace unithid::platform
