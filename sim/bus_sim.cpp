// SPDX-License-Identifier: MIT
// The bus seam answered by the simulated bus: a unit's port is its slot's
// (sim/environment.h), whatever path it has, and the watch's word is the
// bus's count of arrivals and departures, which the schedule and the
// control call move. On the virtual clock a wait jumps to the next event
// of the schedule or to its end; on the real clock it also wakes at once
// for what another thread did (a control call, a wake-up), as a system's
// notification does.
#include "platform/bus.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "environment.h"

namespace unithid::platform {

std::string port_of(const char* path) noexcept {
    if (path == nullptr) return {};
    try {
        sim::CallUnderWay use;
        sim::Environment& env = sim::environment();
        for (std::size_t slot = 0; slot < env.unit_count(); ++slot)
            if (env.path_now(slot) == path) return env.port(slot);
    } catch (...) {
    }
    return {};
}

namespace {

class SimWatch final : public BusWatch {
public:
    SimWatch() {
        sim::CallUnderWay use;
        seen_ = sim::environment().changes();
    }

    bool wait(std::uint32_t timeout_ms, std::vector<std::string>&) override {
        sim::CallUnderWay use;
        sim::Environment& env = sim::environment();
        sim::Clock& clock = env.clock();
        const sim::Micros deadline = clock.now() + sim::Micros{timeout_ms} * sim::kMillisecond;
        for (;;) {
            env.apply_schedule();
            const std::uint64_t changes = env.changes();
            if (changes != seen_) {
                seen_ = changes;
                return true;
            }
            if (woken_.exchange(false)) return false;
            const sim::Micros now = clock.now();
            if (now >= deadline) return false;
            sim::Micros until = deadline;
            if (const auto next = env.next_scheduled()) until = std::min(until, std::max(*next, now));
            if (clock.poll_step() != 0) env.wait_for_bus(seen_, until - now, woken_);
            else clock.wait_until(until);
        }
    }
    void wake() noexcept override {
        woken_.store(true);
        try {
            sim::CallUnderWay use;
            sim::environment().wake_bus_waiters();
        } catch (...) {
        }
    }
    void set_ready(bool) noexcept override {}
    std::intptr_t descriptor() const noexcept override { return -1; }
    std::uint32_t poll_ms() const noexcept override { return 0; }

private:
    std::uint64_t seen_ = 0;
    std::atomic<bool> woken_{false};
};

}  // namespace

std::unique_ptr<BusWatch> open_bus_watch(int& error) noexcept {
    error = 0;
    try {
        return std::make_unique<SimWatch>();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace unithid::platform
