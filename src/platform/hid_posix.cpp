// SPDX-License-Identifier: MIT
// The hidapi seam's hook on a POSIX host.
#include "platform/hid.h"

namespace unithid::platform {

void reserve_standard_streams() {}

}  // namespace unithid::platform
