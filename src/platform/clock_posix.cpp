// SPDX-License-Identifier: MIT
// The clock seam on a POSIX host: the monotonic clock and the C library's
// local time.
#include "platform/clock.h"

#include <time.h>

namespace unithid::platform {

std::uint32_t tick_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);  // wraps by design
}

std::uint64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void sleep_ms(std::uint32_t ms) {
    const timespec wait{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    (void)nanosleep(&wait, nullptr);
}

bool local_time_now(std::tm& out) {
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) return false;
    return localtime_r(&now, &out) != nullptr;
}

}  // namespace unithid::platform
