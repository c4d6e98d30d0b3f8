/* SPDX-License-Identifier: MIT */
// The simulated unit's time. Tests run on a virtual clock that jumps to the
// next thing that happens, so a 1000 ms timeout is checked exactly and
// instantly; the simulated library runs on the real monotonic clock.
#pragma once

#include <cstdint>

namespace unithid::sim {

using Micros = std::uint64_t;
inline constexpr Micros kMillisecond = 1000;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Micros now() = 0;
    // Returns once the clock reads `when` or later.
    virtual void wait_until(Micros when) = 0;
};

class VirtualClock final : public Clock {
public:
    Micros now() override { return now_; }
    void wait_until(Micros when) override {
        if (when > now_) now_ = when;
    }
    void set(Micros when) { now_ = when; }
    void advance(Micros by) { now_ += by; }

private:
    Micros now_ = 0;
};

class RealClock final : public Clock {
public:
    Micros now() override;
    void wait_until(Micros when) override;
};

}  // namespace unithid::sim
