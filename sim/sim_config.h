/* SPDX-License-Identifier: MIT */
// The simulated library's units, as the environment of the process sets
// them up. Each variable is read once per load of the library, when the
// process first lists or opens a unit; a value that cannot be used is named
// in one line on standard error and its default is taken instead.
//
//   UNITHID_SIM_UNITS        how many units are on the bus, 1 to 16;
//                            default 1. Each has its own memory and link,
//                            path and serial number (environment.h:
//                            sim:unit, sim:unit2, ...; SIM-0001, SIM-0002,
//                            ...); every other setting here applies to each.
//   UNITHID_SIM_MEMORY       file backing the unit's memory (byte i is
//                            address i); default: memory held in the process.
//                            With several units, the first unit's file is
//                            PATH itself and unit N's (N from 2) is PATH.N
//   UNITHID_SIM_RADIO_ID     the identifier a capture catches, up to 40 bits,
//                            decimal or 0x hex; a short capture gets its low
//                            16 bits; default: none is caught
//   UNITHID_SIM_RADIO_DELAY_MS  how long after the acknowledgement the
//                            identifier comes; default 0
//   UNITHID_SIM_MESSAGE      messages the unit volunteers:
//                            FIRST,SECOND[@MS][;FIRST,SECOND[@MS]...], each
//                            MS milliseconds after the unit is first opened
//                            (default 0)
//   UNITHID_SIM_LINK         fullspeed (default: one report per 1 ms frame
//                            each way) or none (replies come at once)
//   UNITHID_SIM_ATTACHED     1 (default) or 0: no unit on the bus, so
//                            connect fails
//   UNITHID_SIM_REFUSE       units that refuse every command with status 7,
//                            by number (1 = the first), comma-separated:
//                            the failing unit of a bench
//   UNITHID_SIM_SCHEDULE     units that come and go while the host runs:
//                            EVENT[,EVENT...], each +N@S (unit N arrives S
//                            seconds after the library is loaded; S may
//                            have up to 3 decimals) or -N@S (unit N
//                            leaves); a unit whose first event is an
//                            arrival is absent until then, and each
//                            arrival after its first comes at a new path
//                            (sim:unitN#2, ...), with the same serial
//                            number, port and memory
//   UNITHID_SIM_RESET_REPLUG_MS  a unit that re-enumerates when it restarts:
//                            at a reset command it leaves the bus, and
//                            comes back this many ms later at a new path;
//                            default: it stays on the bus
//   UNITHID_SIM_SERIALS      the units' serial numbers, in order, separated
//                            by commas: equal ones, or an empty one for a
//                            unit without; default SIM-0001, SIM-0002, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"

namespace unithid::sim {

struct VolunteeredMessage {
    std::uint32_t first = 0, second = 0;
    Micros after = 0;  // from when the unit is first opened
};

inline constexpr std::size_t kMaxUnits = 16;

struct ScheduledEvent {
    Micros after = 0;        // from when the library is loaded
    std::size_t unit = 0;    // 0 = the first
    bool arrives = false;
};

struct SimConfig {
    std::size_t units = 1;
    std::string memory_file;  // empty: memory held in the process
    std::optional<std::uint64_t> radio_id;
    Micros radio_delay = 0;
    std::vector<VolunteeredMessage> messages;
    bool link_pacing = true;
    bool attached = true;
    std::vector<std::size_t> refusing;  // units (1 = the first) that refuse every command
    std::vector<ScheduledEvent> schedule;
    std::optional<Micros> reset_replug;
    std::vector<std::string> serials;  // given ones, in unit order; the rest default
};

// Looks a variable up; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The configuration the variables ask for. Every problem is passed to `warn`
// as one line without line end, and that setting keeps its default.
SimConfig read_sim_config(const EnvLookup& lookup, const std::function<void(const std::string&)>& warn);

// The memory file of unit `index` (0 = the first) for UNITHID_SIM_MEMORY's
// `path`: `path` itself for the first, `path`.N for unit N from 2 on; empty
// when `path` is.
std::string memory_file_of_unit(const std::string& path, std::size_t index);

// The same, from the process's environment, with warnings on standard error.
SimConfig sim_config_from_environment();

}  // namespace unithid::sim
