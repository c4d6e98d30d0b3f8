// The platform seam: the two things the library takes from its host besides
// the device itself. The shipped library implements them with the system's
// clocks (platform_system.cpp); the simulated unit implements them with its
// own clock, virtual in tests and real in the simulated library.
#pragma once

#include <cstdint>
#include <ctime>

namespace unithid::platform {

// Milliseconds from an arbitrary origin, as an unsigned 32-bit value that
// wraps. Only differences of two readings mean anything.
std::uint32_t tick_ms();

// The host's local date and time now, in whole seconds, with its time zone
// and daylight-saving rules. Returns false when the local time cannot be had;
// `out` is then unspecified.
bool local_time_now(std::tm& out);

}  // namespace unithid::platform
