// SPDX-License-Identifier: MIT
// The clock seam in a browser: performance.now() for the ticks, a sleep
// that suspends the call (Asyncify) and gives the event loop back, and the
// browser's own local time (its time zone and daylight-saving rules).
#include <emscripten.h>

#include <cmath>
#include <ctime>

#include "platform/clock.h"

namespace unithid::platform {

std::uint32_t tick_ms() {
    // performance.now() counts milliseconds from the page's start, far below
    // 2^53: whole milliseconds fit a double exactly, and wrap as a tick must.
    const double now = std::floor(emscripten_get_now());
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(now));
}

void sleep_ms(std::uint32_t ms) { emscripten_sleep(ms); }

std::uint64_t monotonic_us() {
    return static_cast<std::uint64_t>(static_cast<unsigned long long>(std::floor(emscripten_get_now() * 1000.0)));
}

bool local_time_now(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return false;
    return localtime_r(&now, &out) != nullptr;
}

}  // namespace unithid::platform
