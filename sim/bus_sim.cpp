// SPDX-License-Identifier: MIT
// The bus seam answered by the simulated bus: a unit's port is its slot's
// (sim/environment.h), whatever path it has.
#include "platform/bus.h"

#include "environment.h"

namespace unithid::platform {

std::string port_of(const char* path) noexcept {
    if (path == nullptr) return {};
    try {
        sim::CallUnderWay use;
        sim::Environment& env = sim::environment();
        for (std::size_t slot = 0; slot < env.unit_count(); ++slot)
            if (env.path(slot) == path) return env.port(slot);
    } catch (...) {
    }
    return {};
}

}  // namespace unithid::platform
