/* SPDX-License-Identifier: MIT */
// The simulated unit's time. Tests run on a virtual clock that jumps to the
// next thing that happens, so a 1000 ms timeout is checked exactly and
// instantly; the simulated library runs on the real monotonic clock.
// Either may be used from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace unithid::sim {

using Micros = std::uint64_t;
inline constexpr Micros kMillisecond = 1000;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Micros now() = 0;
    // Returns once the clock reads `when` or later: never earlier.
    virtual void wait_until(Micros when) = 0;
    // How long a waiting reader may sleep before it looks again for a
    // report that another thread queued meanwhile; 0: it need not look
    // again before what it waits for is due.
    virtual Micros poll_step() const { return 0; }
};

// Time moves only when someone waits: a wait jumps it to its end. With
// several threads, the clock reads the latest end that any of them waited
// for (it never goes back).
class VirtualClock final : public Clock {
public:
    Micros now() override { return now_.load(); }
    void wait_until(Micros when) override {
        if (in_wait_) in_wait_();
        Micros seen = now_.load();
        while (seen < when && !now_.compare_exchange_weak(seen, when)) {
        }
    }
    void set(Micros when) { now_.store(when); }
    void advance(Micros by) { now_.fetch_add(by); }
    // Runs `action` at the start of every wait, where a real clock would
    // sleep: a test looks there at what a waiting caller holds. Set it
    // while no other thread waits; an empty action ends it.
    void call_in_waits(std::function<void()> action) { in_wait_ = std::move(action); }

private:
    std::atomic<Micros> now_{0};
    std::function<void()> in_wait_;
};

// The system's monotonic clock. A wait is a real sleep, never a busy wait,
// and never ends early: where the system's sleep may end before its time,
// it sleeps again for what is left.
class RealClock final : public Clock {
public:
    Micros now() override;
    void wait_until(Micros when) override;
    // One frame of the link: as the host polls its IN endpoint.
    Micros poll_step() const override { return kMillisecond; }
};

}  // namespace unithid::sim
