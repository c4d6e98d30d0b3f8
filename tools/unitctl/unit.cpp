// SPDX-License-Identifier: MIT
#include "tools/unitctl/unit.h"

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/enumerate.h"
#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

void found(void* user, const char* path, const char* serial) {
    try {
        static_cast<std::vector<ListedUnit>*>(user)->push_back({path, serial});
    } catch (...) {  // nothing escapes into the library
    }
}

std::string listing(const std::vector<ListedUnit>& units) {
    std::string out;
    for (const auto& u : units) out += "\n  " + u.path + "\tserial " + (u.serial.empty() ? "-" : u.serial);
    return out;
}

// The path of the unit --unit names; "" (and the failure shown) when none
// or several match.
bool choose(Context& c, const std::vector<ListedUnit>& units, std::string& path) {
    const std::string& wanted = c.options.unit;
    std::vector<ListedUnit> matches;
    for (const auto& u : units)
        if (u.path == wanted || (!u.serial.empty() && u.serial == wanted)) matches.push_back(u);
    if (matches.size() == 1) {
        path = matches.front().path;
        return true;
    }
    if (units.empty()) c.fail("no unit '" + wanted + "': no unit is attached", kNoUnit);
    else if (matches.empty()) c.fail("no unit '" + wanted + "' among those attached:" + listing(units), kNoUnit);
    else c.fail("several units have the serial number '" + wanted + "'; choose one by its path:" + listing(matches),
                kNoUnit);
    return false;
}

// One line on why no unit opened.
int open_failed(Context& c, std::int32_t result, const std::vector<ListedUnit>& units, const std::string& path) {
    ConnectDiagnosis d;
    d.message = c.library->reason(nullptr);
    if (result == UNITHID_E_NO_UNIT) {
        d.reason = ConnectReason::no_unit;
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", kUnitVendorId, kUnitProductId);
        d.message = c.options.sim && c.options.library.empty()
                        ? "the simulated unit is not attached (UNITHID_SIM_ATTACHED)"
                        : std::string("no unit (USB ") + id + ") on the bus";
    } else if (result == UNITHID_E_OPEN && !(path.empty() && units.empty())) {
        d.node = path.empty() ? units.front().path : path;
        bool denied = false;
        const std::string why = os::try_open_node(d.node, denied);
        d.reason = denied ? ConnectReason::denied : ConnectReason::cannot_open;
        if (denied)
            d.message = "the unit is at " + d.node + ", but this user may not open it (" + why +
                        "): install the udev rule 70-unithid.rules (README, Installing)";
        else if (!why.empty())
            d.message = "the unit is at " + d.node + ", but it cannot be opened (" + why + ")";
    }
    c.fields.add("reason", reason_name(d.reason));
    if (!d.node.empty()) c.fields.add("node", d.node);
    const char* name = c.library->result_name(result);
    return c.fail(std::string("cannot open the unit: ") + name + ": " + d.message, kNoUnit);
}

}  // namespace

bool list_units(Context& c, std::vector<ListedUnit>& units) {
    const std::int32_t n = c.library->list(found, &units);
    if (n >= 0) return true;
    c.fail(std::string("cannot list the units: ") + c.library->result_name(n) + ": " + c.library->reason(nullptr));
    return false;
}

int open_unit(Context& c) {
    std::vector<ListedUnit> units;
    // A listing that fails is no reason not to try: the open says why.
    const bool listed = c.library->list(found, &units) >= 0;
    std::string path;
    if (!c.options.unit.empty()) {
        if (!listed && !list_units(c, units)) return kFailed;
        if (!choose(c, units, path)) return kNoUnit;
    } else if (units.size() > 1) {
        return c.fail(std::to_string(units.size()) + " units are attached; choose one with --unit SERIAL|PATH" +
                      " (or UNITHID_UNIT), or --all:" + listing(units),
                      kNoUnit);
    }
    unithid_unit* unit = nullptr;
    const std::int32_t result = c.library->open(path.empty() ? nullptr : path.c_str(), &unit);
    if (result != UNITHID_OK) return open_failed(c, result, units, path);
    c.unit = unit;
    c.library->set_lines(unit, &Lines::sink, &c.lines);
    c.library->set_progress(unit, &ProgressDisplay::callback, &c.progress);
    cancel::set_unit(unit, c.library->cancel);
    return c.interrupted();
}

void close_unit(Context& c) {
    if (c.unit == nullptr) return;
    cancel::set_unit(nullptr, nullptr);
    c.library->close(c.unit);
    c.unit = nullptr;
}

}  // namespace unitctl
