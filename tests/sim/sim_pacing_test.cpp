// SPDX-License-Identifier: MIT
// The simulated library in real time, on the full-speed link: it never
// answers faster than the link allows. A page write is 67 frames of 1 ms
// (command, acknowledgement, 64 data reports, checksum) and a read of 8 KiB
// 130 (command, acknowledgement, 128 data reports), so each takes at least
// that long, less the part of the first frame already gone when it starts.
// A lower bound of the wall clock, on the steady clock of the C++ library
// (not the simulated unit's own): however busy the machine, a sound link
// model is never faster.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <time.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "support/files.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time of the whole process so far, in milliseconds.
double cpu_ms() {
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns
#else
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
#endif
}

// The link model's waits: a real sleep (the process is idle meanwhile, not
// spinning), that never ends before its time.
TEST(SimPacing, TheRealClockSleepsAndNeverWakesEarly) {
    sim::RealClock clock;
    const double cpu_before = cpu_ms();
    const auto start = Clock::now();
    int early = 0;
    for (int i = 0; i < 50; ++i) {
        const sim::Micros due = clock.now() + 2 * sim::kMillisecond;
        clock.wait_until(due);
        if (clock.now() < due) ++early;
    }
    const double wall = ms_since(start);
    const double cpu = cpu_ms() - cpu_before;
    EXPECT_EQ(early, 0);
    EXPECT_GE(wall, 50 * 2);
    EXPECT_LT(cpu, wall / 2) << "the waits spin: " << cpu << " ms of CPU in " << wall << " ms";
}

TEST(SimPacing, TransfersTakeAtLeastTheLinksFramesOnTheRealClock) {
    // The default link, whatever the test's environment says (empty: the default).
#ifdef _WIN32
    _putenv_s("UNITHID_SIM_LINK", "");
    _putenv_s("UNITHID_SIM_MEMORY", "");
#else
    setenv("UNITHID_SIM_LINK", "", 1);
    setenv("UNITHID_SIM_MEMORY", "", 1);
#endif
    TempDir dir("unithid_pacing");
    Bytes image(2 * 4096);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string in = dir / "in.bin", out = dir / "out.bin";
    write_file(in, image);
    ASSERT_EQ(::connect(), 0);

    const double cpu_before = cpu_ms();
    const auto first = Clock::now();
    auto start = first;
    ASSERT_EQ(::write_from_file(in.c_str(), 0x10000), 0);
    const double wrote = ms_since(start);
    start = Clock::now();
    ASSERT_EQ(::read_to_file(out.c_str(), 0x10000, static_cast<std::uint32_t>(image.size())), 0);
    const double read = ms_since(start);
    const double wall = ms_since(first), cpu = cpu_ms() - cpu_before;
    ::disconnect();

    EXPECT_EQ(read_file(out), image);
    EXPECT_GE(wrote, 2 * 67 - 1) << "two page writes, faster than the link's frames";
    EXPECT_GE(read, 130 - 1) << "a read of 8 KiB, faster than the link's frames";
    EXPECT_LT(cpu, wall / 2) << "the link's waits spin: " << cpu << " ms of CPU in " << wall << " ms";
}

}  // namespace
}  // namespace unithid::testing
