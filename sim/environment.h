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
#include <memory>
#include <optional>

#include "clock.h"
#include "unit.h"

namespace unithid::sim {

struct CallCounts {
    std::size_t open = 0, close = 0, set_nonblocking = 0, write = 0, read = 0;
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
    // The local time the host reads; nothing means the real local time.
    std::optional<std::tm> local_time;
    bool local_time_fails = false;
    CallCounts calls;
    std::size_t open_handles = 0;

private:
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Unit> unit_ = std::make_unique<Unit>();
};

Environment& environment();

// In tests: the virtual clock of environment(), null in a real-time build.
VirtualClock* virtual_clock();

}  // namespace unithid::sim
