// SPDX-License-Identifier: MIT
// The bus seam in a browser: WebHID says nothing of ports, and a page
// learns of devices that come and go from the browser's own connect and
// disconnect events, so the module has no watch of the bus.
#include <cerrno>

#include "platform/bus.h"

namespace unithid::platform {

std::string port_of(const char*) noexcept { return {}; }

std::unique_ptr<BusWatch> open_bus_watch(int& error) noexcept {
    error = ENOSYS;
    return nullptr;
}

}  // namespace unithid::platform
