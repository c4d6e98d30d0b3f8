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
    int ignored = 0;
    ::pthread_setcancelstate(state.previous, &ignored);
    // A thread whose host had cancellation disabled stays as it was.
    if (state.previous == PTHREAD_CANCEL_ENABLE) ::pthread_testcancel();
}

}  // namespace unithid::platform
