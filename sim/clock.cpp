// SPDX-License-Identifier: MIT
#include "clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>

#include <cerrno>
#endif

namespace unithid::sim {

#ifdef _WIN32

// The performance counter: monotonic, well under a microsecond.
Micros RealClock::now() {
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const auto ticks = static_cast<unsigned long long>(c.QuadPart);
    const auto f = static_cast<unsigned long long>(frequency);
    return static_cast<Micros>(ticks / f * 1000000u + ticks % f * 1000000u / f);
}

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Sleeps about `micros`, rounded up to the timer's 100 ns. A high-resolution
// waitable timer (Windows 10 1803 and later) sleeps to within a fraction of
// a millisecond without touching the system's timer resolution, which is
// the whole process's (and the library changes no process-wide setting);
// where there is none, an ordinary timer, which may sleep one tick of the
// system's timer longer: late, never early.
void sleep_for(Micros micros) {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        Sleep(static_cast<DWORD>((micros + 999) / 1000));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<long long>(micros * 10);  // relative, in 100 ns
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(timer, INFINITE);
    else
        Sleep(static_cast<DWORD>((micros + 999) / 1000));
    CloseHandle(timer);
}

}  // namespace

void RealClock::wait_until(Micros when) {
    // A time already past costs no sleep.
    for (Micros t = now(); t < when; t = now()) sleep_for(when - t);
}

#else

Micros RealClock::now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Micros>(t.tv_sec) * 1000000u + static_cast<Micros>(t.tv_nsec) / 1000u;
}

void RealClock::wait_until(Micros when) {
    // A time already past costs no sleep: even a sleep that is due at once
    // goes through the kernel's timer and its slack, tens of microseconds.
    // The loop also ends a sleep that a signal cut short, or one that the
    // system refused, on the same clock that says when it is due.
    for (Micros t = now(); t < when; t = now()) {
        timespec due{};
        due.tv_sec = static_cast<time_t>(when / 1000000u);
        due.tv_nsec = static_cast<long>((when % 1000000u) * 1000u);
        const int failed = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        if (failed != 0 && failed != EINTR) {
            const Micros left = when - t;
            timespec span{static_cast<time_t>(left / 1000000u), static_cast<long>((left % 1000000u) * 1000u)};
            nanosleep(&span, nullptr);
        }
    }
}

#endif

}  // namespace unithid::sim
