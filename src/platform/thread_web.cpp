// SPDX-License-Identifier: MIT
// The thread seam in a browser: the module runs on the page's one thread,
// which nothing cancels.
#include "platform/thread.h"

namespace unithid::platform {

CancelState defer_cancellation() noexcept { return CancelState{}; }

void resume_cancellation(const CancelState&) {}

}  // namespace unithid::platform
