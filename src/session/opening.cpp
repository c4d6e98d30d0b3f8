// SPDX-License-Identifier: MIT
#include "session/opening.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/control_commands.h"
#include "protocol/protocol.h"
#include "session/call.h"
#include "session/reasons.h"
#include "session/trace.h"
#include "session/unit_claims.h"

namespace unithid {
namespace {

struct Listing {
    std::vector<Listed> units;
    bool with_ports;
};

void collect(void* context, const ReportChannel::Found& unit) {
    auto& listing = *static_cast<Listing*>(context);
    listing.units.push_back(Listed{unit.path, common::wide_to_utf8(unit.serial),
                                   listing.with_ports ? platform::port_of(unit.path) : std::string(),
                                   static_cast<std::uint16_t>(unit.release)});
}

const Listed* find(const std::vector<Listed>& units, const char* path) {
    if (units.empty()) return nullptr;
    if (path == nullptr) return &units.front();
    for (const Listed& unit : units)
        if (unit.path == path) return &unit;
    return nullptr;
}

// The field that a "serial:S" or "port:P" path chooses a unit by, into
// `field`, and S or P; null for a plain path.
using Field = std::string Listed::*;
const char* form_of(const char* path, Field& field) {
    static const struct {
        const char* prefix;
        Field field;
    } kForms[] = {{"serial:", &Listed::serial}, {"port:", &Listed::port}};
    if (path == nullptr) return nullptr;
    for (const auto& form : kForms) {
        const std::size_t n = std::strlen(form.prefix);
        if (std::strncmp(path, form.prefix, n) != 0) continue;
        field = form.field;
        return path + n;
    }
    return nullptr;
}

// The units a form matches, as "path" lines for a reason.
std::string paths_of(const std::vector<const Listed*>& units) {
    std::string paths;
    for (const Listed* unit : units) paths += (paths.empty() ? "" : ", ") + unit->path;
    return paths;
}

// The unit that `path` chooses, or null with the result and reason of why
// none could be.
const Listed* choose(const std::vector<Listed>& units, const char* path, std::int32_t& why) {
    Field field = nullptr;
    const char* const wanted = form_of(path, field);
    if (wanted == nullptr) {
        const Listed* const unit = find(units, path);
        why = unit != nullptr ? UNITHID_OK : UNITHID_E_NO_UNIT;
        return unit;
    }
    const char* const what = field == &Listed::serial ? "serial number" : "port";
    if (*wanted == '\0') {
        say(thread_reason(), "no %s after \"%.*s\"", what, static_cast<int>(wanted - path), path);
        why = UNITHID_E_ARGUMENT;
        return nullptr;
    }
    std::vector<const Listed*> matches;
    for (const Listed& unit : units)
        if (unit.*field == wanted) matches.push_back(&unit);
    if (matches.size() == 1) {
        why = UNITHID_OK;
        return matches.front();
    }
    why = matches.empty() ? UNITHID_E_NO_UNIT : UNITHID_E_ARGUMENT;
    if (matches.empty())
        say(thread_reason(), "no unit with %s %s on the bus", what, wanted);
    else
        say(thread_reason(), "%u units have %s %s (%s): open one by its path%s", static_cast<unsigned>(matches.size()),
            what, wanted, paths_of(matches).c_str(), field == &Listed::serial ? " or port" : "");
    return nullptr;
}

// Closes the device and gives its claim back (a unit gone has given it up).
void release(unithid_unit& unit) noexcept {
    unit.channel.close();
    unit.state = nullptr;
    if (unit.path.empty()) return;
    if (!unit.gone) release_unit(unit.path);
    unit.path.clear();
}

constexpr int kListedAgainMs = 20;
constexpr int kListedLooks = 5;

// A message reply among what an open drops: kept for the next message read.
void keep_message(void* context, const std::uint8_t* block) {
    (void)keep_if_message(*static_cast<UnitState*>(context), block);
}

// Drops what the unit is still sending as a handle opens it: what an
// exchange of this process left owed (until the unit is quiet), or what
// another opener, another process say, left (a shorter quiet). A message
// the unit volunteered before is kept, unless the unit owed a stream whose
// reports could pass for one.
void settle_open_traced(unithid_unit& unit, UnitState& state) {
    // A read that fails here leaves the stream owed, for the first call.
    if (state.owes_stream) {
        if (unit.channel.drain(kDrainQuietMs, kDrainLimit) == ReadEnd::done) state.owes_stream = false;
    } else if (unit.channel.drain(kOpenQuietMs, kDrainLimit, keep_message, &state) != ReadEnd::done) {
        state.owes_stream = true;
    }
}

void settle_open(unithid_unit& unit) {
    Tracer tracer(nullptr, nullptr, unit.path);  // the process's trace file, if any
    if (tracer.active()) unit.channel.set_trace(&tracer);
    settle_open_traced(unit, *unit.state);
    unit.channel.set_trace(nullptr);
}

std::int32_t no_unit_at(const std::vector<Listed>& units, const char* path) {
    if (units.empty()) {
        say(thread_reason(), "no unit (USB %04x:%04x) on the bus", kVendorId, kProductId);
    } else {
        std::string paths;
        for (const Listed& unit : units) paths += (paths.empty() ? "" : ", ") + unit.path;
        say(thread_reason(), "no unit at %s (on the bus: %s)", path, paths.c_str());
    }
    return UNITHID_E_NO_UNIT;
}

// Opens the claimed unit's path for the handle: UNITHID_OK, or why not.
std::int32_t open_claimed(unithid_unit& unit) {
    switch (unit.channel.open_path(unit.path.c_str())) {
        case ReportChannel::Opened::yes: return UNITHID_OK;
        case ReportChannel::Opened::no_device: {
            char error[200];
            thread_system_error() = platform::last_error_code();  // first: errno is fresh
            platform::error_text(thread_system_error(), error, sizeof error);
            say(thread_reason(), "the unit is at %s, but this user may not open it (%s): install the "
                                 "udev rule 70-unithid.rules (README, Installing)", unit.path.c_str(), error);
            return UNITHID_E_OPEN;
        }
        case ReportChannel::Opened::not_configured: break;
    }
    say(thread_reason(), "the unit at %s was opened, but not switched to non-blocking reads", unit.path.c_str());
    return UNITHID_E_OPEN;
}

std::int32_t open_listed(const char* path, unithid_unit** out) {
    const std::vector<Listed> units = units_on_the_bus();
    std::int32_t why = UNITHID_OK;
    const Listed* const chosen = choose(units, path, why);
    if (chosen == nullptr) {
        Field field = nullptr;
        return form_of(path, field) == nullptr ? no_unit_at(units, path) : why;
    }
    std::unique_ptr<unithid_unit> unit(new (std::nothrow) unithid_unit(Face::handle));
    if (!unit) {
        say(thread_reason(), "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
    unit->state = claim_unit(chosen->path);
    if (unit->state == nullptr) {
        say(thread_reason(), "the unit at %s is open in this process already (through another handle "
                             "or connect)", chosen->path.c_str());
        return UNITHID_E_BUSY;
    }
    unit->channel.set_precise_waits(true);  // a handle's waits end at their time (session/unit.h)
    unit->path = chosen->path;
    unit->serial = chosen->serial;
    unit->port = chosen->port;
    unit->release = chosen->release;
    const std::int32_t opened = open_claimed(*unit);
    if (opened != UNITHID_OK) {
        release(*unit);
        return opened;
    }
    settle_open(*unit);
    *out = unit.release();
    return UNITHID_OK;
}

// The path of the device connect opened: as hidapi knows it, or, where it
// cannot say, the first of one enumeration (the unit hid_open takes).
std::string opened_path(const ReportChannel& channel) {
    std::string path = channel.device_path();
    if (path.empty()) {
        const std::vector<Listed> units = units_on_the_bus();
        if (!units.empty()) path = units.front().path;
    }
    return path;
}

}  // namespace

std::vector<Listed> units_on_the_bus(bool with_ports) {
    Listing listing{{}, with_ports};
    ReportChannel::enumerate(kVendorId, kProductId, collect, &listing);
    return std::move(listing.units);
}

bool unit_listed(const std::string& path) noexcept {
    try {
        for (int look = 0;; ++look) {
            const std::vector<Listed> units = units_on_the_bus(false);
            if (find(units, path.c_str()) == nullptr) return false;
            if (look == kListedLooks) return true;
            platform::sleep_ms(kListedAgainMs);
        }
    } catch (...) {
        return true;
    }
}

void leave_bus(unithid_unit& unit) noexcept {
    unit.gone = true;
    unit.channel.close();
    unit.state = nullptr;
    forget_unit(unit.path);
}

std::int32_t list_units(unithid_found_fn found, void* user) noexcept {
    thread_system_error() = 0;
    try {
        const std::vector<Listed> units = units_on_the_bus(false);
        if (found != nullptr)
            for (const Listed& unit : units) found(user, unit.path.c_str(), unit.serial.c_str());
        return static_cast<std::int32_t>(units.size());
    } catch (...) {
        say(thread_reason(), "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
}

std::int32_t list_unit_infos(unithid_info_fn found, void* user) noexcept {
    thread_system_error() = 0;
    try {
        const std::vector<Listed> units = units_on_the_bus();
        if (found != nullptr) {
            for (const Listed& unit : units) {
                const unithid_unit_info info{unit.path.c_str(), unit.serial.c_str(), unit.port.c_str(), unit.release};
                found(user, &info);
            }
        }
        return static_cast<std::int32_t>(units.size());
    } catch (...) {
        say(thread_reason(), "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
}

std::int32_t unit_info(const unithid_unit* unit, unithid_unit_info* info) noexcept {
    if (unit == nullptr || info == nullptr) return UNITHID_E_ARGUMENT;
    *info = unithid_unit_info{unit->path.c_str(), unit->serial.c_str(), unit->port.c_str(), unit->release};
    return UNITHID_OK;
}

std::int32_t open_handle(const char* path, unithid_unit** unit) noexcept {
    thread_system_error() = 0;
    if (unit == nullptr) {
        say(thread_reason(), "nowhere to store the unit (unit is NULL)");
        return UNITHID_E_ARGUMENT;
    }
    *unit = nullptr;
    try {
        return open_listed(path, unit);
    } catch (...) {
        say(thread_reason(), "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
}

void close_handle(unithid_unit* unit) noexcept {
    if (unit == nullptr) return;
    if (unit->lock.held_here()) {  // from a callback of its own call: when that call returns
        unit->close_pending = true;
        return;
    }
    // A thread whose record of calls is full is in no call on this unit
    // (held_here says so), so it may wait for the lock outside the record.
    const CallLock::Entry entry = unit->lock.enter();
    if (entry != CallLock::Entry::entered) unit->lock.lock_unrecorded();
    release(*unit);
    if (entry == CallLock::Entry::entered) unit->lock.leave();
    else unit->lock.unlock();
    delete unit;
}

std::int32_t connect_first(unithid_unit& unit) noexcept {
    // What the unit holds is closed first, so that a connect that succeeds
    // always holds a device it opened itself.
    release(unit);
    switch (unit.channel.open(kVendorId, kProductId)) {
        case ReportChannel::Opened::yes: break;
        case ReportChannel::Opened::no_device: print_message("Connect failed\n"); return UNITHID_E_NO_UNIT;
        case ReportChannel::Opened::not_configured: return UNITHID_E_OPEN;
    }
    try {
        std::string path = opened_path(unit.channel);
        // The unit may be open through a handle already: a second opener's
        // reports would interleave with its own.
        UnitState* const state = path.empty() ? nullptr : claim_unit(path);
        if (!path.empty() && state == nullptr) {
            unit.channel.close();
            print_message("Connect failed\n");
            return UNITHID_E_BUSY;
        }
        unit.state = state;
        unit.path = std::move(path);
        return UNITHID_OK;
    } catch (...) {  // no memory for a path
        release(unit);
        return UNITHID_E_NO_MEMORY;
    }
}

void disconnect(unithid_unit& unit) noexcept { release(unit); }

}  // namespace unithid
