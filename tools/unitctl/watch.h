// SPDX-License-Identifier: MIT
// The bus as the library's watch tells of it (unithid_watch_*), for the
// commands wait and watch and the option --wait: the units present first,
// each as an arrival, then each arrival and departure. Ctrl-C ends a wait
// (unithid_watch_cancel, from the signal handler).
#pragma once

#include <cstdint>
#include <functional>

#include "tools/unitctl/unit.h"

namespace unitctl {

class Context;

struct BusEvent {
    bool arrived;     // else left
    ListedUnit unit;
};

// Tells `heard` of each event until it answers true (kOk, `timed_out`
// false), `timeout_ms` pass (kWaitForever: never; kOk with `timed_out`
// true), or Ctrl-C (the cancel's status). A library without the watch, or
// a watch that cannot be had, is a failure said on standard error.
int follow_bus(Context& context, std::uint32_t timeout_ms, const std::function<bool(const BusEvent&)>& heard,
               bool& timed_out);

// Waits up to `timeout_ms` for a unit that --unit names (any unit without
// it) to be on the bus; `found` (may be null) is given it. Not there in
// time is a failure.
int wait_for_unit(Context& context, std::uint32_t timeout_ms, ListedUnit* found);

// Resets the open unit and, where it has a serial number and the library a
// watch, follows it: a unit that leaves the bus within a second of its
// reset (it re-enumerates) is waited for by its serial number (up to
// --wait's time, else 10 s) and opened again at its new path, as the
// context's unit from then on.
int reset_and_find_again(Context& context);

}  // namespace unitctl
