// SPDX-License-Identifier: MIT
#include "tools/unitctl/watch.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/context.h"

namespace unitctl {
namespace {

// Milliseconds since `start` on the steady clock, at most kWaitForever - 1.
std::uint32_t ms_since(std::chrono::steady_clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return ms <= 0 ? 0 : ms >= kWaitForever ? kWaitForever - 1 : static_cast<std::uint32_t>(ms);
}

std::string in_seconds(std::uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms % 1000 == 0 ? "%.0f s" : "%.3g s", ms / 1000.0);
    return text;
}

constexpr std::uint32_t kLeavesWithinMs = 1000;
constexpr std::uint32_t kComesBackWithinMs = 10000;

// The path of the next event of `kind` for the unit of `serial` within `ms`;
// "" when none came (or Ctrl-C).
std::string next_of(const Library& lib, unithid_watch* watch, std::int32_t kind, const std::string& serial,
                    std::uint32_t ms) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::uint32_t waited = ms_since(start);
        if (waited >= ms || cancel::requested()) return "";
        unithid_event e{};
        if (lib.watch_next(watch, ms - waited, &e) == UNITHID_OK && e.kind == kind && serial == e.unit.serial)
            return e.unit.path;
    }
}

// The unit back: opened by its serial number, the context's unit now.
int reopen(Context& c, const std::string& serial, const std::string& path) {
    const Library& lib = *c.library;
    unithid_unit* again = nullptr;
    const std::int32_t opened = lib.open(("serial:" + serial).c_str(), &again);
    if (opened != UNITHID_OK)
        return c.fail("the unit came back at " + path + " but does not open: " + lib.result_name(opened) + ": " +
                      lib.reason(nullptr));
    cancel::set_unit(nullptr, nullptr);
    lib.close(c.unit);
    c.unit = again;
    lib.set_lines(again, &Lines::sink, &c.lines);
    lib.set_progress(again, &ProgressDisplay::callback, &c.progress);
    cancel::set_unit(again, lib.cancel);
    c.fields.add("back_at", path);
    c.say("reset sent; the unit came back at %s\n", path.c_str());
    return kOk;
}

// After the reset: the unit stays, or leaves and comes back.
int follow_reset(Context& c, unithid_watch* watch, const std::string& serial) {
    const Library& lib = *c.library;
    if (next_of(lib, watch, UNITHID_LEFT, serial, kLeavesWithinMs).empty()) {
        if (cancel::requested()) return c.interrupted();
        c.say("reset sent; the unit stayed on the bus\n");
        return kOk;
    }
    const std::uint32_t back_ms = c.options.wait_ms.value_or(kComesBackWithinMs);
    const std::string path = next_of(lib, watch, UNITHID_ARRIVED, serial, back_ms);
    if (cancel::requested()) return c.interrupted();
    if (path.empty())
        return c.fail("the unit (serial " + serial + ") left the bus at its reset and did not come back within " +
                      in_seconds(back_ms));
    return reopen(c, serial, path);
}

}  // namespace

int reset_and_find_again(Context& c) {
    const Library& lib = *c.library;
    unithid_unit_info info{};
    std::string serial;
    if (lib.get_info != nullptr && lib.watch_open != nullptr && lib.get_info(c.unit, &info) == UNITHID_OK)
        serial = info.serial;
    unithid_watch* watch = nullptr;
    if (!serial.empty() && lib.watch_open(&watch) == UNITHID_OK) {
        unithid_event e{};
        while (lib.watch_next(watch, 0, &e) == UNITHID_OK) {
        }  // the units present
        cancel::set_watch(watch, lib.watch_cancel);
    }
    c.begin_call();
    int status = c.check("unithid_reset_unit", lib.reset_unit(c.unit));
    if (status == kOk) {
        c.fields.add("reset", true);
        if (watch != nullptr) status = follow_reset(c, watch, serial);
        else c.say("reset sent\n");
    }
    if (watch != nullptr) {
        cancel::set_watch(nullptr, nullptr);
        lib.watch_close(watch);
    }
    return status;
}

int follow_bus(Context& c, std::uint32_t timeout_ms, const std::function<bool(const BusEvent&)>& heard,
               bool& timed_out) {
    const Library& lib = *c.library;
    if (lib.watch_open == nullptr || lib.watch_next == nullptr || lib.watch_cancel == nullptr ||
        lib.watch_close == nullptr)
        return c.fail(lib.needs(false, "watching the bus", "unithid_watch_open"));
    unithid_watch* watch = nullptr;
    if (lib.watch_open(&watch) != UNITHID_OK)
        return c.fail(std::string("cannot watch the bus: ") + lib.reason(nullptr));
    cancel::set_watch(watch, lib.watch_cancel);
    const auto start = std::chrono::steady_clock::now();
    int status = kOk;
    timed_out = false;
    for (;;) {
        if (cancel::requested()) {
            status = c.interrupted();
            break;
        }
        const std::uint32_t waited = ms_since(start);
        std::uint32_t left = kWaitForever;
        if (timeout_ms != kWaitForever) left = waited < timeout_ms ? timeout_ms - waited : 0;
        unithid_event event{};
        const std::int32_t result = lib.watch_next(watch, left, &event);
        if (result == UNITHID_E_TIMEOUT && timeout_ms != kWaitForever && left == 0) {
            timed_out = true;
            break;
        }
        if (result == UNITHID_E_TIMEOUT || result == UNITHID_CANCELLED) continue;  // Ctrl-C is looked at above
        if (result != UNITHID_OK) {
            status = c.fail(std::string("unithid_watch_next failed: ") + lib.result_name(result));
            break;
        }
        const ListedUnit unit{event.unit.path, event.unit.serial, event.unit.port, event.unit.release};
        if (heard(BusEvent{event.kind == UNITHID_ARRIVED, unit})) break;
    }
    cancel::set_watch(nullptr, nullptr);
    lib.watch_close(watch);
    return status;
}

int wait_for_unit(Context& c, std::uint32_t timeout_ms, ListedUnit* found) {
    const std::string& wanted = c.options.unit;
    bool timed_out = false;
    const int status = follow_bus(c, timeout_ms, [&](const BusEvent& e) {
        if (!e.arrived || (!wanted.empty() && !names_unit(wanted, e.unit))) return false;
        if (found != nullptr) *found = e.unit;
        return true;
    }, timed_out);
    if (status != kOk || !timed_out) return status;
    return c.fail((wanted.empty() ? std::string("no unit") : "no unit '" + wanted + "'") + " came within " +
                  in_seconds(timeout_ms));
}

}  // namespace unitctl
