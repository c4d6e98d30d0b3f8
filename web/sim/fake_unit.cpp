// SPDX-License-Identifier: MIT
// The simulated unit (sim/unit.h) for a page: the browser tests' fake WebHID
// device hands it each output report with the time it was sent and takes
// the input reports when they are due, so the page's module talks to the
// project's own model of the unit over the model's full-speed link. Times
// are microseconds of the page's clock (performance.now() * 1000), passed
// as doubles; a unit is addressed by the number sim_create returned.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "unit.h"

using unithid::sim::Micros;
using unithid::sim::Unit;

namespace {

Unit* unit_of(int id) { return reinterpret_cast<Unit*>(static_cast<std::uintptr_t>(id)); }
Micros micros(double at) { return at <= 0 ? 0 : static_cast<Micros>(at); }

}  // namespace

extern "C" {

// A new unit on the full-speed link, keeping no records (it runs as long as
// the page).
EMSCRIPTEN_KEEPALIVE int sim_create() {
    auto* const unit = new Unit();
    unit->set_link_pacing(true);
    unit->set_recording(false);
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(unit));
}

// An output report of 65 bytes (report ID first) sent at `now`: when the
// write completes, or -1 when it fails.
EMSCRIPTEN_KEEPALIVE double sim_host_write(int id, const std::uint8_t* report, double now) {
    const auto done = unit_of(id)->host_write(report, 65, micros(now));
    return done ? static_cast<double>(*done) : -1;
}

// When the next input report is due, or -1 when none is queued.
EMSCRIPTEN_KEEPALIVE double sim_next_due(int id) {
    const auto* const next = unit_of(id)->next_input();
    return next != nullptr ? static_cast<double>(next->due) : -1;
}

// Takes the next input report into the 64 bytes at `out`: the bytes a read
// delivers, or -1 for a read that fails (the unit left the bus).
EMSCRIPTEN_KEEPALIVE int sim_take(int id, std::uint8_t* out) {
    const auto report = unit_of(id)->take_input();
    if (report.read_error || report.unplug) return -1;
    std::memcpy(out, report.data.data(), report.data.size());
    return static_cast<int>(report.length);
}

// The identifier every capture catches, `after_ms` after its acknowledgement;
// a negative `high` for none.
EMSCRIPTEN_KEEPALIVE void sim_set_radio_id(int id, int high, unsigned low, double after_ms) {
    if (high < 0) {
        unit_of(id)->set_radio_id(std::nullopt);
        return;
    }
    const std::uint64_t value = (static_cast<std::uint64_t>(high) << 32) | low;
    unit_of(id)->set_radio_id(value, micros(after_ms * 1000));
}

// A message the unit volunteers at `at`.
EMSCRIPTEN_KEEPALIVE void sim_volunteer_message(int id, unsigned first, unsigned second, double at) {
    unit_of(id)->volunteer_message(first, second, micros(at));
}

EMSCRIPTEN_KEEPALIVE void sim_refuse_next(int id, int status) {
    unit_of(id)->refuse_next(static_cast<std::uint8_t>(status));
}
EMSCRIPTEN_KEEPALIVE void sim_unplug(int id) { unit_of(id)->unplug(); }
EMSCRIPTEN_KEEPALIVE void sim_plug(int id) { unit_of(id)->plug(); }

EMSCRIPTEN_KEEPALIVE void sim_read_memory(int id, unsigned address, std::uint8_t* out, unsigned length) {
    unit_of(id)->memory().read(address, out, length);
}
EMSCRIPTEN_KEEPALIVE void sim_write_memory(int id, unsigned address, const std::uint8_t* data, unsigned length) {
    unit_of(id)->memory().write(address, data, length);
}

// The commands the unit took, each as Unit::describe gives it, a line each
// (records on: sim_record), and the protocol errors it noted.
EMSCRIPTEN_KEEPALIVE void sim_record(int id, int on) { unit_of(id)->set_recording(on != 0); }
EMSCRIPTEN_KEEPALIVE const char* sim_commands(int id) {
    static std::string text;
    text.clear();
    for (const auto& command : unit_of(id)->commands()) text += Unit::describe(command) + "\n";
    return text.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* sim_protocol_errors(int id) {
    static std::string text;
    text.clear();
    for (const auto& error : unit_of(id)->protocol_errors()) text += error + "\n";
    return text.c_str();
}
EMSCRIPTEN_KEEPALIVE void sim_clear_records(int id) { unit_of(id)->clear_records(); }

}  // extern "C"
