// SPDX-License-Identifier: MIT
// The hidapi seam's hook on Windows: the device is a handle, never one of
// the C runtime's descriptors, so it can never take the place of standard
// output and there is nothing to reserve.
#include "platform/hid.h"

namespace unithid::platform {

void reserve_standard_streams() {}

}  // namespace unithid::platform
