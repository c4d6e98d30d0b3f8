/* SPDX-License-Identifier: MIT */
// What the hidapi backend of the simulated unit works on: the simulated bus
// (one or more units, each with its path, serial number and lock) on one
// clock, plus the host-side knobs that are not the units' (an open that
// fails, a switch to non-blocking reads that fails) and counts of the hidapi
// calls, so that tests can say "no device traffic".
//
// Two builds provide environment(): env_virtual.cpp for tests (virtual
// clock) and env_realtime.cpp for the simulated library (real clock,
// configured from the environment variables of the process).
//
// Threads: the counts, the open handles and the hooks may be used from any
// thread; each unit is driven under its own lock (unit_lock), which the
// backend never holds while the clock sleeps, so calls on different units
// run in parallel. Units coming and going (set_present, the schedule) may
// happen from any thread too. Changing the bus otherwise (replace_unit,
// set_unit_count, set_path) and the knobs of a unit directly are for a
// test's own thread while no host call is under way.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clock.h"
#include "unit.h"

struct hid_device_;

namespace unithid::sim {

// A count that any thread may step; reads as a number.
class Count {
public:
    Count(std::size_t v = 0) : v_(v) {}  // NOLINT: implicit, as a number
    Count(const Count& other) : v_(other.v_.load()) {}
    Count& operator=(const Count& other) {
        v_.store(other.v_.load());
        return *this;
    }
    operator std::size_t() const { return v_.load(); }  // NOLINT: reads as a number
    Count& operator++() {
        v_.fetch_add(1);
        return *this;
    }
    Count& operator--() {
        v_.fetch_sub(1);
        return *this;
    }
    // The count before this step: each caller gets its own number.
    std::size_t operator++(int) { return v_.fetch_add(1); }

private:
    std::atomic<std::size_t> v_;
};

struct CallCounts {
    // open counts hid_open and hid_open_path; enumerate counts hid_enumerate.
    Count open, close, set_nonblocking, write, read, enumerate;
    // Reads and writes through a handle already closed: never by a sound host.
    Count closed_handle_uses;
    std::size_t device_calls() const { return write + read; }
};

// How the bus names unit `index` (0 = the first): its path and its serial
// number, as hid_enumerate gives them. Serial numbers are UTF-8 here; the
// backend hands them to the host as hidapi's wide strings.
std::string unit_path(std::size_t index);    // "sim:unit", "sim:unit2", "sim:unit3", ...
std::string unit_serial(std::size_t index);  // "SIM-0001", "SIM-0002", ...
// The physical port a unit sits in, as the bus seam says it: "1-1",
// "1-2", ...; it stays the same when the unit is plugged in again.
std::string unit_port(std::size_t index);

class Environment {
public:
    explicit Environment(std::unique_ptr<Clock> clock, std::size_t units = 1)
        : clock_(std::move(clock)) {
        set_unit_count(units);
    }

    Clock& clock() { return *clock_; }
    // The first unit: what hid_open takes while it is attached.
    Unit& unit() { return unit(0); }
    Unit& unit(std::size_t index) { return *slots_.at(index)->unit; }
    std::size_t unit_count() const { return slots_.size(); }
    // A new first unit, as if a different one had been attached; the clock
    // runs on and the other units stay.
    void replace_unit() { slots_.at(0)->unit = std::make_unique<Unit>(); }
    // `count` new units on the bus (at least one), named as unit_path and
    // unit_serial say, each with its own memory held in the process.
    void set_unit_count(std::size_t count);

    // The path hid_enumerate lists for the unit and hid_open_path takes.
    const std::string& path(std::size_t index) const { return slots_.at(index)->path; }
    // The same, under the unit's lock: for the backend, while units may
    // come and go on other threads.
    std::string path_now(std::size_t index) {
        std::lock_guard<std::mutex> hold(unit_lock(index));
        return slots_.at(index)->path;
    }
    void set_path(std::size_t index, std::string path) { slots_.at(index)->path = std::move(path); }
    // The unit's serial number, UTF-8.
    const std::string& serial(std::size_t index) const { return slots_.at(index)->serial; }
    void set_serial(std::size_t index, std::string serial) {
        slots_.at(index)->serial = std::move(serial);
    }
    // The port the unit sits in (platform/bus.h).
    const std::string& port(std::size_t index) const { return slots_.at(index)->port; }
    void set_port(std::size_t index, std::string port) { slots_.at(index)->port = std::move(port); }
    // The release number the enumeration lists (bcdDevice).
    unsigned short release(std::size_t index) const { return slots_.at(index)->release; }
    void set_release(std::size_t index, unsigned short release) { slots_.at(index)->release = release; }
    // The unit is listed but cannot be opened (a node this user may not open).
    bool open_refused(std::size_t index) const { return slots_.at(index)->open_refused; }
    void refuse_open(std::size_t index, bool refused = true) { slots_.at(index)->open_refused = refused; }
    // Held by the backend while it drives the unit, never while it waits.
    std::mutex& unit_lock(std::size_t index) { return slots_.at(index)->lock; }
    // The order in which hid_enumerate lists the units and hid_open looks
    // for the first: unit index listed at `position` (the indices in order,
    // until a unit is listed first).
    std::size_t listed(std::size_t position) const { return order_.at(position); }
    // Unit `index` is listed before every other from now on, as a unit
    // plugged into a port that the system lists first.
    void list_first(std::size_t index) {
        order_.erase(std::find(order_.begin(), order_.end(), index));
        order_.insert(order_.begin(), index);
    }

    // --- Units that come and go. ---

    // One arrival or departure of the schedule.
    struct BusEvent {
        Micros at = 0;          // on the clock
        std::size_t slot = 0;   // which unit
        bool arrives = false;   // arrives, or leaves
    };
    // The schedule (in any order): a unit whose first event is an arrival
    // is absent until then.
    void set_schedule(std::vector<BusEvent> events);
    // Applies every event of the schedule that is due now: every hidapi call
    // of the backend, and the watch, call it first.
    void apply_schedule();
    // When the next event of the schedule is due; nothing when none is left.
    std::optional<Micros> next_scheduled();
    // Unit `slot` arrives (`present`) or leaves now, as if plugged in or
    // pulled out; one already so stays. A unit that arrives again comes at
    // a new path (its slot's path, then "#2", "#3", ...), as a system gives
    // a node to each arrival, with the same serial number, port and memory.
    void set_present(std::size_t slot, bool present);
    // Adds one event to the schedule.
    void add_event(BusEvent event) {
        std::lock_guard<std::mutex> hold(schedule_lock_);
        auto at = std::upper_bound(schedule_.begin(), schedule_.end(), event.at,
                                   [](Micros t, const BusEvent& e) { return t < e.at; });
        schedule_.insert(at, event);
    }
    // A unit that leaves the bus at a reset command and comes back this
    // much later, as a unit that re-enumerates when it restarts; nothing:
    // the unit stays on the bus. For the backend: after a write that
    // carried a reset (Unit::take_reset).
    std::optional<Micros> replug_on_reset;
    void reset_seen(std::size_t slot) {
        if (!replug_on_reset) return;
        set_present(slot, false);
        add_event(BusEvent{clock_->now() + *replug_on_reset, slot, true});
    }
    // How many arrivals and departures there have been: the watch's word.
    std::uint64_t changes() const { return changes_.load(); }
    // On the real clock: waits up to `span` for the count of changes to
    // move from `seen`, or for `woken` (set before wake_bus_waiters), as a
    // system's notification wakes a watch at once.
    void wait_for_bus(std::uint64_t seen, Micros span, const std::atomic<bool>& woken) {
        std::unique_lock<std::mutex> hold(bus_lock_);
        bus_changed_.wait_for(hold, std::chrono::microseconds(span),
                              [&] { return changes_.load() != seen || woken.load(); });
    }
    void wake_bus_waiters() {
        std::lock_guard<std::mutex> hold(bus_lock_);
        bus_changed_.notify_all();
    }

    std::atomic<bool> fail_open{false};
    std::atomic<bool> fail_set_nonblocking{false};
    // hid_get_device_info answers null, as a hidapi that cannot say which
    // device a handle has.
    std::atomic<bool> device_info_unknown{false};
    // Runs once, at the end of the next hid_open or hid_open_path that
    // opened a unit, before the host's next call: the bus may change there,
    // between the host's open and what it does next.
    std::function<void()> after_open;
    // The next hid_write returns this count (0, or short of the report)
    // without reaching the unit, as a hidapi that wrote only part of it.
    // Set before the call, from the thread that makes it.
    std::optional<int> next_write_count;
    // hid_read_timeout answers "nothing yet" after 1 ms instead of waiting
    // its time, as a hidapi that does not wait.
    std::atomic<bool> reads_do_not_wait{false};
    // The local time the host reads; nothing means the real local time.
    std::optional<std::tm> local_time;
    bool local_time_fails = false;
    CallCounts calls;
    Count open_handles;

    // Runs `action` inside the host's hidapi write (or read) `nth` from now
    // (0 = the next), counted over all units, before that call touches its
    // handle or its unit: a test holds the host's call there, to start a
    // second caller, say.
    void before_write(std::size_t nth, std::function<void()> action) {
        std::lock_guard<std::mutex> hold(hooks_lock_);
        write_hooks_.emplace_back(calls.write + nth, std::move(action));
    }
    void before_read(std::size_t nth, std::function<void()> action) {
        std::lock_guard<std::mutex> hold(hooks_lock_);
        read_hooks_.emplace_back(calls.read + nth, std::move(action));
    }
    // For the backend: called with the count of the call just begun. The
    // action runs with no lock held, so it may call the backend itself.
    void run_write_hooks(std::size_t index) { run(write_hooks_, index); }
    void run_read_hooks(std::size_t index) { run(read_hooks_, index); }

    // For the backend: the handles open now, so that a handle used after
    // hid_close is told apart (and counted) instead of being read after it
    // was freed.
    void add_handle(const hid_device_* dev) {
        std::lock_guard<std::mutex> hold(handles_lock_);
        handles_.insert(dev);
        ++open_handles;
    }
    bool remove_handle(const hid_device_* dev) {
        std::lock_guard<std::mutex> hold(handles_lock_);
        if (handles_.erase(dev) == 0) return false;
        --open_handles;
        return true;
    }
    bool handle_open(const hid_device_* dev) {
        std::lock_guard<std::mutex> hold(handles_lock_);
        return handles_.count(dev) != 0;
    }

private:
    using Hooks = std::vector<std::pair<std::size_t, std::function<void()>>>;
    void run(Hooks& hooks, std::size_t index) {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> hold(hooks_lock_);
            for (std::size_t i = 0; i < hooks.size(); ++i) {
                if (hooks[i].first != index) continue;
                action = std::move(hooks[i].second);
                hooks.erase(hooks.begin() + static_cast<long>(i));
                break;
            }
        }
        if (action) action();
    }

    struct Slot {
        std::unique_ptr<Unit> unit = std::make_unique<Unit>();
        std::string path;
        std::string serial;  // UTF-8
        std::string port;
        unsigned short release = 0x0100;
        unsigned arrivals = 1;  // counts the arrivals, which name the path
        bool open_refused = false;
        std::mutex lock;
    };

    std::mutex hooks_lock_;
    Hooks write_hooks_, read_hooks_;
    std::mutex handles_lock_;
    std::unordered_set<const hid_device_*> handles_;
    std::unique_ptr<Clock> clock_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::size_t> order_;
    std::mutex schedule_lock_;
    std::vector<BusEvent> schedule_;  // in time order, the next first
    std::atomic<std::uint64_t> changes_{0};
    std::mutex bus_lock_;
    std::condition_variable bus_changed_;
};

inline std::string unit_path(std::size_t index) {
    return index == 0 ? std::string("sim:unit") : "sim:unit" + std::to_string(index + 1);
}

inline std::string unit_serial(std::size_t index) {
    std::string digits = std::to_string(index + 1);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return "SIM-" + digits;
}

inline std::string unit_port(std::size_t index) { return "1-" + std::to_string(index + 1); }

inline void Environment::set_unit_count(std::size_t count) {
    if (count == 0) count = 1;
    {
        std::lock_guard<std::mutex> hold(schedule_lock_);
        schedule_.clear();
    }
    slots_.clear();
    order_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->path = unit_path(i);
        slot->serial = unit_serial(i);
        slot->port = unit_port(i);
        slots_.push_back(std::move(slot));
        order_.push_back(i);
    }
}

inline void Environment::set_present(std::size_t slot, bool present) {
    {
        std::lock_guard<std::mutex> hold(unit_lock(slot));
        Slot& s = *slots_.at(slot);
        if (s.unit->attached() == present) return;
        if (present) {
            ++s.arrivals;
            s.path = unit_path(slot) + (s.arrivals > 1 ? "#" + std::to_string(s.arrivals) : std::string());
            s.unit->plug();
        } else {
            s.unit->unplug();
        }
    }
    {
        std::lock_guard<std::mutex> hold(bus_lock_);
        changes_.fetch_add(1);
    }
    bus_changed_.notify_all();
}

inline void Environment::set_schedule(std::vector<BusEvent> events) {
    std::sort(events.begin(), events.end(), [](const BusEvent& a, const BusEvent& b) { return a.at < b.at; });
    std::vector<bool> seen(slots_.size(), false);
    for (const BusEvent& e : events) {
        if (e.slot >= slots_.size() || seen[e.slot]) continue;
        seen[e.slot] = true;
        if (!e.arrives) continue;
        // Absent until its first arrival, which then takes the slot's own path.
        std::lock_guard<std::mutex> hold(unit_lock(e.slot));
        slots_[e.slot]->unit->unplug();
        slots_[e.slot]->arrivals = 0;
    }
    std::lock_guard<std::mutex> hold(schedule_lock_);
    schedule_ = std::move(events);
}

inline void Environment::apply_schedule() {
    for (;;) {
        BusEvent due;
        {
            std::lock_guard<std::mutex> hold(schedule_lock_);
            if (schedule_.empty() || schedule_.front().at > clock_->now()) return;
            due = schedule_.front();
            schedule_.erase(schedule_.begin());
        }
        if (due.slot < slots_.size()) set_present(due.slot, due.arrives);
    }
}

inline std::optional<Micros> Environment::next_scheduled() {
    std::lock_guard<std::mutex> hold(schedule_lock_);
    if (schedule_.empty()) return std::nullopt;
    return schedule_.front().at;
}

Environment& environment();

// A hidapi call of the backend under way, from its start to its end: while
// one is, or a handle is open, the simulated library never releases its
// environment (env_realtime.cpp says when it does).
class CallUnderWay {
public:
    CallUnderWay();
    ~CallUnderWay();
    CallUnderWay(const CallUnderWay&) = delete;
    CallUnderWay& operator=(const CallUnderWay&) = delete;
};

// For hid_close, once it is done with the environment: when the library is
// being unloaded and this was the last open handle, the environment goes.
void release_if_unloading();

// In tests: the virtual clock of environment(), null in a real-time build.
VirtualClock* virtual_clock();

}  // namespace unithid::sim
