// SPDX-License-Identifier: MIT
#include "session/watch.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "session/opening.h"
#include "session/reasons.h"

struct unithid_watch {
    std::unique_ptr<unithid::platform::BusWatch> bus;
    std::vector<unithid::Listed> known;  // the units as the bus was last listed
    struct Change {
        std::int32_t kind;
        unithid::Listed unit;
    };
    std::deque<Change> pending;  // found, not yet taken
    Change current{};            // the one taken last: its strings are the host's
    std::atomic<bool> cancelled{false};
    std::mutex in_next;          // held by unithid_watch_next, and by close
};

namespace unithid {
namespace {

bool same(const Listed& a, const Listed& b) { return a.path == b.path && a.serial == b.serial; }

// Lists the bus and notes what changed since it was last listed: a unit
// no longer listed (or whose node the system said it removed) left, a unit
// listed that was not arrived.
void look_again(unithid_watch& w, const std::vector<std::string>& removed) {
    std::vector<Listed> now = units_on_the_bus();
    for (const Listed& was : w.known) {
        const bool node_removed = std::find(removed.begin(), removed.end(), was.path) != removed.end();
        const bool listed = std::any_of(now.begin(), now.end(), [&](const Listed& u) { return same(u, was); });
        if (node_removed || !listed) w.pending.push_back({UNITHID_LEFT, was});
    }
    for (const Listed& unit : now) {
        const bool node_removed = std::find(removed.begin(), removed.end(), unit.path) != removed.end();
        const bool known = std::any_of(w.known.begin(), w.known.end(), [&](const Listed& u) { return same(u, unit); });
        if (node_removed || !known) w.pending.push_back({UNITHID_ARRIVED, unit});
    }
    w.known = std::move(now);
}

// The change taken first, into the host's event.
void take(unithid_watch& w, unithid_event& event) {
    w.current = std::move(w.pending.front());
    w.pending.pop_front();
    event.kind = w.current.kind;
    event.unit = unithid_unit_info{w.current.unit.path.c_str(), w.current.unit.serial.c_str(),
                                   w.current.unit.port.c_str(), w.current.unit.release};
    w.bus->set_ready(!w.pending.empty());
}

std::int32_t wait_for_change(unithid_watch& w, std::uint32_t timeout_ms, unithid_event& event) {
    const std::uint32_t start = platform::tick_ms();
    for (;;) {
        if (w.cancelled.exchange(false)) return UNITHID_CANCELLED;
        if (!w.pending.empty()) {
            take(w, event);
            return UNITHID_OK;
        }
        w.bus->set_ready(false);
        if (w.cancelled.load()) continue;
        const std::uint32_t waited = platform::tick_ms() - start;
        std::vector<std::string> removed;
        if (w.bus->wait(waited < timeout_ms ? timeout_ms - waited : 0, removed)) {
            look_again(w, removed);
        } else if (!w.cancelled.load() && platform::tick_ms() - start >= timeout_ms) {
            return UNITHID_E_TIMEOUT;
        }
    }
}

}  // namespace

std::int32_t open_watch(unithid_watch** watch) noexcept {
    thread_system_error() = 0;
    if (watch == nullptr) {
        say(thread_reason(), "nowhere to store the watch (watch is NULL)");
        return UNITHID_E_ARGUMENT;
    }
    *watch = nullptr;
    try {
        auto w = std::make_unique<unithid_watch>();
        int error = 0;
        w->bus = platform::open_bus_watch(error);
        if (!w->bus) {
            if (error == 0) throw std::bad_alloc();
            char text[200];
            platform::error_text(error, text, sizeof text);
            thread_system_error() = error;
            say(thread_reason(), "cannot watch the bus: %s", text);
            return UNITHID_E_SYSTEM;
        }
        look_again(*w, {});  // the units present: each an arrival
        w->bus->set_ready(!w->pending.empty());
        *watch = w.release();
        return UNITHID_OK;
    } catch (...) {
        say(thread_reason(), "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
}

std::int32_t next_event(unithid_watch* watch, std::uint32_t timeout_ms, unithid_event* event) noexcept {
    if (watch == nullptr || event == nullptr) return UNITHID_E_ARGUMENT;
    std::unique_lock<std::mutex> held(watch->in_next, std::try_to_lock);
    if (!held.owns_lock()) return UNITHID_E_BUSY;
    try {
        return wait_for_change(*watch, timeout_ms, *event);
    } catch (...) {
        return UNITHID_E_NO_MEMORY;
    }
}

void cancel_watch(unithid_watch* watch) noexcept {
    if (watch == nullptr) return;
    watch->cancelled.store(true);
    watch->bus->wake();
}

std::intptr_t watch_descriptor(const unithid_watch* watch) noexcept {
    return watch != nullptr ? watch->bus->descriptor() : -1;
}

void close_watch(unithid_watch* watch) noexcept {
    if (watch == nullptr) return;
    cancel_watch(watch);
    { const std::lock_guard<std::mutex> held(watch->in_next); }  // a next under way has ended
    delete watch;
}

}  // namespace unithid
