// SPDX-License-Identifier: MIT
// The console and clock seams on Windows: every message reaches standard
// output at once and in order beside a host that writes past the library's
// C runtime, conversions print as on Linux, and the local time is Windows'
// own, whatever the C runtime would make of a TZ variable.
#include "platform/clock.h"
#include "platform/clock_windows.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace unithid {
namespace {

// Runs this program again with `role` and its standard output in a file;
// returns what the child wrote there, and its exit code.
std::string run_child(const wchar_t* role, DWORD& code) {
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    wchar_t directory[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, directory);
    wchar_t output[MAX_PATH + 1];
    GetTempFileNameW(directory, L"uht", 0, output);

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileW(output, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring command = L"\"" + std::wstring(self, n) + L"\" " + role;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    code = 0xFFFFFFFF;
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    CloseHandle(file);

    std::string text;
    const HANDLE in = CreateFileW(output, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    CloseHandle(in);
    DeleteFileW(output);
    return text;
}

// The child prints through the library, writes as a host on another C
// runtime would (straight to the handle), prints again, and is ended
// without the C runtime's exit, which would flush what a buffer still held.
TEST(ConsoleWindows, EachMessageIsOutAtOnceInOrderAndFormattedAsOnLinux) {
    DWORD code = 0;
    const std::string output = run_child(L"--print-and-die", code);
    ASSERT_EQ(code, 77u) << output;
    EXPECT_NE(output.find("<<a rate of 0.50 kB/s|host| inf|4000000000|ab|disk|-5|12|1.5>>\r\n"), std::string::npos)
        << "lost, out of order, or formatted otherwise: " << output;
}

std::uint64_t seconds_of(const SYSTEMTIME& time) {
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    return ((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000000u;
}

SYSTEMTIME system_time_of(const std::tm& tm) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(tm.tm_year + 1900);
    time.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    time.wDay = static_cast<WORD>(tm.tm_mday);
    time.wHour = static_cast<WORD>(tm.tm_hour);
    time.wMinute = static_cast<WORD>(tm.tm_min);
    time.wSecond = static_cast<WORD>(tm.tm_sec);
    return time;
}

// A TZ variable nine hours away from Windows' zone: the C runtime's
// localtime would follow it, Windows' own local time does not.
TEST(ClockWindows, LocalTimeIsWindowsOwnWhateverTheTzVariableSays) {
    TIME_ZONE_INFORMATION zone;
    GetTimeZoneInformation(&zone);
    const long hours_west = zone.Bias / 60 - 9;
    char tz[32];
    std::snprintf(tz, sizeof tz, "TZ=XYZ%+ld", hours_west);
    char* const saved = std::getenv("TZ");
    const std::string restore = std::string("TZ=") + (saved != nullptr ? saved : "");
    _putenv(tz);
    _tzset();

    SYSTEMTIME before;
    GetLocalTime(&before);
    std::tm now{};
    const bool had = platform::local_time_now(now);
    SYSTEMTIME after;
    GetLocalTime(&after);
    _putenv(restore.c_str());
    _tzset();

    ASSERT_TRUE(had);
    const std::uint64_t seconds = seconds_of(system_time_of(now));
    EXPECT_LE(seconds_of(before), seconds);
    EXPECT_GE(seconds_of(after), seconds);
}

// The day of the year over leap years and the years that are not (1900,
// 2100), and the flag of daylight saving time from the zone's state.
TEST(ClockWindows, ConvertsTheLocalTimeIntoTheLibrarysFields) {
    const struct {
        WORD year, month, day, weekday;
        int yday;
    } rows[] = {
        {2024, 1, 1, 1, 0},    {2024, 2, 29, 4, 59}, {2024, 3, 1, 5, 60},  {2024, 12, 31, 2, 365},
        {2023, 3, 1, 3, 59},   {2023, 12, 31, 0, 364}, {2000, 3, 1, 3, 60}, {1900, 3, 1, 4, 59},
        {2100, 3, 1, 1, 59},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.year) + "-" + std::to_string(row.month) + "-" + std::to_string(row.day));
        SYSTEMTIME local{};
        local.wYear = row.year;
        local.wMonth = row.month;
        local.wDay = row.day;
        local.wDayOfWeek = row.weekday;
        local.wHour = 13;
        local.wMinute = 14;
        local.wSecond = 15;
        local.wMilliseconds = 999;
        const std::tm tm = platform::to_tm(local, TIME_ZONE_ID_STANDARD);
        EXPECT_EQ(tm.tm_year, row.year - 1900);
        EXPECT_EQ(tm.tm_mon, row.month - 1);
        EXPECT_EQ(tm.tm_mday, row.day);
        EXPECT_EQ(tm.tm_wday, row.weekday);
        EXPECT_EQ(tm.tm_yday, row.yday);
        EXPECT_EQ(tm.tm_hour, 13);
        EXPECT_EQ(tm.tm_min, 14);
        EXPECT_EQ(tm.tm_sec, 15);
    }
    const SYSTEMTIME summer{2024, 7, 2, 17, 12, 0, 0, 0};
    EXPECT_EQ(platform::to_tm(summer, TIME_ZONE_ID_DAYLIGHT).tm_isdst, 1);
    EXPECT_EQ(platform::to_tm(summer, TIME_ZONE_ID_STANDARD).tm_isdst, 0);
    EXPECT_EQ(platform::to_tm(summer, TIME_ZONE_ID_UNKNOWN).tm_isdst, 0);
    EXPECT_EQ(platform::to_tm(summer, TIME_ZONE_ID_INVALID).tm_isdst, -1);
}

}  // namespace
}  // namespace unithid

// The child of EachMessageIsOutAtOnceInOrderAndFormattedAsOnLinux.
[[noreturn]] void print_and_die() {
    unithid::print_message("<<a rate of %4.2f kB/s", 0.5);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "|host|", 6, &written, nullptr);
    // The rate of a transfer within one tick is infinite.
    // The conversions are checked as the C99 printf that prints them takes
    // them (%zu, a long double's %Lg), not as the system runtime's.
    unithid::print_message("%4.2f|%u|%x|%s|%d|%zu|%Lg>>\n",
                           static_cast<double>(std::numeric_limits<float>::infinity()), 4000000000u, 0xABu, "disk",
                           -5, std::size_t{12}, 1.5L);
    TerminateProcess(GetCurrentProcess(), 77);
    std::abort();
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--print-and-die") == 0) print_and_die();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
