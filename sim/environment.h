/* SPDX-License-Identifier: MIT */
// What the hidapi backend of the simulated unit works on: one unit on one
// clock, plus the host-side knobs that are not the unit's (an open that
// fails, a switch to non-blocking reads that fails) and counts of the hidapi
// calls, so that tests can say "no device traffic".
//
// Two builds provide environment(): env_virtual.cpp for tests (virtual
// clock) and env_realtime.cpp for the simulated library (real clock,
// configured from the environment variables of the process).
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "clock.h"
#include "unit.h"

namespace unithid::sim {

struct CallCounts {
    std::size_t open = 0, close = 0, set_nonblocking = 0, write = 0, read = 0;
    // Reads and writes through a handle already closed: never by a sound host.
    std::size_t closed_handle_uses = 0;
    std::size_t device_calls() const { return write + read; }
};

class Environment {
public:
    explicit Environment(std::unique_ptr<Clock> clock) : clock_(std::move(clock)) {}

    Clock& clock() { return *clock_; }
    Unit& unit() { return *unit_; }
    // A new unit, as if a different one had been attached; the clock runs on.
    void replace_unit() { unit_ = std::make_unique<Unit>(); }

    bool fail_open = false;
    bool fail_set_nonblocking = false;
    // The next hid_write returns this count (0, or short of the report)
    // without reaching the unit, as a hidapi that wrote only part of it.
    std::optional<int> next_write_count;
    // hid_read_timeout answers "nothing yet" after 1 ms instead of waiting
    // its time, as a hidapi that does not wait.
    bool reads_do_not_wait = false;
    // The local time the host reads; nothing means the real local time.
    std::optional<std::tm> local_time;
    bool local_time_fails = false;
    CallCounts calls;
    std::size_t open_handles = 0;

    // Runs `action` inside the host's hidapi write (or read) `nth` from now
    // (0 = the next), before that call touches its handle or the unit: a
    // test holds the host's call there, to start a second caller, say.
    void before_write(std::size_t nth, std::function<void()> action) {
        write_hooks_.emplace_back(calls.write + nth, std::move(action));
    }
    void before_read(std::size_t nth, std::function<void()> action) {
        read_hooks_.emplace_back(calls.read + nth, std::move(action));
    }
    // For the backend: called with the count of the call just begun.
    void run_write_hooks(std::size_t index) { run(write_hooks_, index); }
    void run_read_hooks(std::size_t index) { run(read_hooks_, index); }

private:
    using Hooks = std::vector<std::pair<std::size_t, std::function<void()>>>;
    static void run(Hooks& hooks, std::size_t index) {
        for (std::size_t i = 0; i < hooks.size(); ++i) {
            if (hooks[i].first != index) continue;
            const auto action = std::move(hooks[i].second);
            hooks.erase(hooks.begin() + static_cast<long>(i));
            action();
            return;
        }
    }

    Hooks write_hooks_, read_hooks_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Unit> unit_ = std::make_unique<Unit>();
};

Environment& environment();

// In tests: the virtual clock of environment(), null in a real-time build.
VirtualClock* virtual_clock();

}  // namespace unithid::sim
