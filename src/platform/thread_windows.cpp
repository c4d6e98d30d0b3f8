// SPDX-License-Identifier: MIT
// The thread seam on Windows: no thread is cancelled there.
#include "platform/thread.h"

namespace unithid::platform {

CancelState defer_cancellation() noexcept { return CancelState{}; }

void resume_cancellation(const CancelState&) {}

}  // namespace unithid::platform
