// SPDX-License-Identifier: MIT
// The platform seam answered by the simulated unit's clock, so the library's
// waits and rates run on the same time as the unit.
#include "platform/clock.h"

#include <time.h>

#include "environment.h"

namespace unithid::platform {

std::uint32_t tick_ms() {
    sim::CallUnderWay use;
    const auto ms = sim::environment().clock().now() / sim::kMillisecond;
    return static_cast<std::uint32_t>(ms);  // wraps by design
}

std::uint64_t monotonic_us() {
    sim::CallUnderWay use;
    return sim::environment().clock().now();
}

void sleep_ms(std::uint32_t ms) {
    sim::CallUnderWay use;
    auto& clock = sim::environment().clock();
    clock.wait_until(clock.now() + ms * sim::kMillisecond);
}

bool local_time_now(std::tm& out) {
    sim::CallUnderWay use;
    auto& env = sim::environment();
    if (env.local_time_fails) return false;
    if (env.local_time) {
        out = *env.local_time;
        return true;
    }
    const std::time_t now = std::time(nullptr);
#ifdef _WIN32
    return localtime_s(&out, &now) == 0;
#else
    return localtime_r(&now, &out) != nullptr;
#endif
}

}  // namespace unithid::platform
