// SPDX-License-Identifier: MIT
// The clock seam: the two things the library takes from its host's clocks.
// The library relies on nothing more: tick_ms for every wait and rate,
// sleep_ms for the rest of a poll that came back early, monotonic_us for a
// trace's time stamps, and local_time_now for the unit's clock. The shipped library implements them
// with the system's clocks (clock_posix.cpp, clock_windows.cpp); the
// simulated unit with its own clock, virtual in tests and real in the
// simulated library (sim/platform_sim.cpp).
#pragma once

#include <cstdint>
#include <ctime>

namespace unithid::platform {

// Milliseconds from an arbitrary origin, as an unsigned 32-bit value that
// wraps. Only differences of two readings mean anything; the library never
// compares two readings more than about 49 days apart.
std::uint32_t tick_ms();

// Microseconds from an arbitrary origin, on the same monotonic clock as
// tick_ms, not wrapping: the time stamps of a trace of the wire.
std::uint64_t monotonic_us();

// Returns after about `ms` milliseconds (earlier when a signal interrupts
// the wait: the caller judges its own waits by tick_ms).
void sleep_ms(std::uint32_t ms);

// The host's local date and time now, in whole seconds, with its time zone
// and daylight-saving rules. Returns false when the local time cannot be had;
// `out` is then unspecified.
bool local_time_now(std::tm& out);

}  // namespace unithid::platform
