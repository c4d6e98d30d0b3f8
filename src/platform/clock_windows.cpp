// SPDX-License-Identifier: MIT
// The clock seam on Windows: the performance counter for the tick, and the
// local time that Windows' own time-zone settings give. The C runtime's
// localtime is not used: it follows a TZ variable of its own reading, which
// a host started from a POSIX-style environment may carry with a meaning
// the runtime does not share.
#include "platform/clock.h"
#include "platform/clock_windows.h"

#include <windows.h>

namespace unithid::platform {

std::uint32_t tick_ms() {
    // GetTickCount moves in steps of 10 to 16 ms, too coarse for the rate of
    // a short transfer; the performance counter never fails since Windows XP.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto c = static_cast<std::uint64_t>(counter.QuadPart);
    // Whole seconds and the remainder apart, so that no product overflows
    // however long the machine has been running.
    const std::uint64_t ms = c / f * 1000u + c % f * 1000u / f;
    return static_cast<std::uint32_t>(ms);  // wraps by design
}

std::uint64_t monotonic_us() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
    const auto c = static_cast<std::uint64_t>(counter.QuadPart);
    return c / f * 1000000u + c % f * 1000000u / f;
}

void sleep_ms(std::uint32_t ms) { Sleep(ms); }

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of the year before the first of each month, in a common year.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

std::tm to_tm(const SYSTEMTIME& local, DWORD zone_state) {
    std::tm out{};
    out.tm_year = local.wYear - 1900;
    out.tm_mon = local.wMonth - 1;
    out.tm_mday = local.wDay;
    out.tm_hour = local.wHour;
    out.tm_min = local.wMinute;
    out.tm_sec = local.wSecond;
    out.tm_wday = local.wDayOfWeek;  // 0 is Sunday, as in std::tm
    out.tm_yday = kDaysBeforeMonth[local.wMonth - 1] + local.wDay - 1 +
                  (local.wMonth > 2 && leap_year(local.wYear) ? 1 : 0);
    // A zone without daylight saving time answers TIME_ZONE_ID_UNKNOWN.
    out.tm_isdst = zone_state == TIME_ZONE_ID_DAYLIGHT ? 1 : zone_state == TIME_ZONE_ID_INVALID ? -1 : 0;
    return out;
}

bool local_time_now(std::tm& out) {
    // The zone's state is read on both sides of the clock, so that a change
    // to or from daylight saving time between the readings cannot pair a
    // time with the other season's flag.
    for (int attempt = 0; attempt < 3; ++attempt) {
        TIME_ZONE_INFORMATION zone;
        const DWORD before = GetTimeZoneInformation(&zone);
        SYSTEMTIME now;
        GetLocalTime(&now);
        const DWORD after = GetTimeZoneInformation(&zone);
        if (before != after) continue;
        if (now.wMonth < 1 || now.wMonth > 12) return false;
        out = to_tm(now, before);
        return true;
    }
    return false;
}

}  // namespace unithid::platform
