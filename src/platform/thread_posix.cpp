// SPDX-License-Identifier: MIT
// The thread seam on a POSIX host: the thread's cancellation state.
#include "platform/thread.h"

#include <pthread.h>

namespace unithid::platform {

CancelState defer_cancellation() noexcept {
    CancelState state;
    state.deferred = ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state.previous) == 0;
    return state;
}

void resume_cancellation(const CancelState& state) {
    if (!state.deferred) return;
    // No local for the old state (glibc and musl take null): the thread may
    // end below, unwound from here, and a frame left so must hold nothing
    // that a sanitizer guards.
    ::pthread_setcancelstate(state.previous, nullptr);
    // A thread whose host had cancellation disabled stays as it was.
    if (state.previous == PTHREAD_CANCEL_ENABLE) ::pthread_testcancel();
}

}  // namespace unithid::platform
