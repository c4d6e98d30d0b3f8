// SPDX-License-Identifier: MIT
// The clock seam on Windows, the part that its test reaches: the conversion
// of a SYSTEMTIME of the local zone into the std::tm that the library uses.
#pragma once

#include <windows.h>

#include <ctime>

namespace unithid::platform {

// `zone_state` is what GetTimeZoneInformation answered alongside the
// reading: TIME_ZONE_ID_DAYLIGHT sets tm_isdst, TIME_ZONE_ID_INVALID makes
// it -1 (not known).
std::tm to_tm(const SYSTEMTIME& local, DWORD zone_state);

}  // namespace unithid::platform
