// SPDX-License-Identifier: MIT
// Finding, opening and closing units, for both faces: one way to open a
// device and claim it (session/unit_claims.h), so that a unit is open once
// in the process. The handle interface lists the bus once and opens the
// unit it chose by its path; the eleven's connect takes the first unit as
// hidapi's hid_open does, and claims the very device it opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/unit.h"
#include "unithid.h"

namespace unithid {

// A unit as the bus lists it.
struct Listed {
    std::string path, serial, port;
    std::uint16_t release = 0;
};
// The units on the bus in hidapi's order, with their ports (which take a
// look at the system for each) or without.
std::vector<Listed> units_on_the_bus(bool with_ports = true);

// unithid_list: the units on the bus, each told to `found` (may be null).
std::int32_t list_units(unithid_found_fn found, void* user) noexcept;
// unithid_list_units: the same, with each unit's whole identity.
std::int32_t list_unit_infos(unithid_info_fn found, void* user) noexcept;
// unithid_get_info: an open unit's identity.
std::int32_t unit_info(const unithid_unit* unit, unithid_unit_info* info) noexcept;
// unithid_open: a new handle for the unit at `path` (null: the first;
// "serial:S" and "port:P" choose by serial number or port).
std::int32_t open_handle(const char* path, unithid_unit** unit) noexcept;
// unithid_close (declared in session/call.h, which runs it for a handle
// closed from a callback of its own call).
void close_handle(unithid_unit* unit) noexcept;

// Whether a unit is listed on the bus at `path`. A unit that has just left
// may still be listed for a moment after its reads began to fail (the
// system removes its node a little after it wakes its readers), so one
// still listed is looked for again every 20 ms, for up to 100 ms. A list
// that cannot be had counts as listed.
bool unit_listed(const std::string& path) noexcept;
// The unit of a handle has left the bus: its device and its claim (and
// what the unit owed) are given up; the handle says UNITHID_E_GONE from now.
void leave_bus(unithid_unit& unit) noexcept;

// connect: opens the first unit with the unit's identity into `unit` (the
// eleven's), closing first what it held: UNITHID_OK; UNITHID_E_NO_UNIT
// when none could be opened and UNITHID_E_BUSY when that unit is open in
// the process already (both after the line "Connect failed"); UNITHID_E_OPEN
// when it would not switch to non-blocking reads (no line).
std::int32_t connect_first(unithid_unit& unit) noexcept;
// disconnect: closes what `unit` holds; harmless when it holds nothing.
void disconnect(unithid_unit& unit) noexcept;

}  // namespace unithid
