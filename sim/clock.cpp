// SPDX-License-Identifier: MIT
#include "clock.h"

#include <time.h>

#include <cerrno>

namespace unithid::sim {

Micros RealClock::now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Micros>(t.tv_sec) * 1000000u + static_cast<Micros>(t.tv_nsec) / 1000u;
}

void RealClock::wait_until(Micros when) {
    // A time already past costs no sleep: even a sleep that is due at once
    // goes through the kernel's timer and its slack, tens of microseconds.
    if (now() >= when) return;
    timespec t{};
    t.tv_sec = static_cast<time_t>(when / 1000000u);
    t.tv_nsec = static_cast<long>((when % 1000000u) * 1000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

}  // namespace unithid::sim
