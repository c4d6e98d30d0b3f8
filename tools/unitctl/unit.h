// SPDX-License-Identifier: MIT
// Choosing and opening the unit. With --unit SERIAL|PATH (or UNITHID_UNIT)
// the unit of that serial number or path among those unithid_list gives
// (also "serial:S" and "port:P"); without, the only one. With several
// attached and none chosen the tool refuses and lists them. When no unit
// opens it says why in one line. With --wait the tool first waits for the
// unit to be on the bus; once it is open, --retries, --reply-timeout and
// --trace are set on it.
#pragma once

#include <string>
#include <vector>

namespace unitctl {

class Context;

struct ListedUnit {
    std::string path, serial, port;  // port: "" where the library or the system does not say
    int release = -1;                // the USB release number; -1 where the library does not say
};

// Whether `unit` is the one `wanted` names: its path, its serial number,
// "serial:S" or "port:P".
bool names_unit(const std::string& wanted, const ListedUnit& unit);
// The unit as a line of `list` and `wait`: path, serial, port, release.
std::string unit_line(const ListedUnit& unit);

// The units the library sees; false (and the failure shown) when it cannot list.
bool list_units(Context& context, std::vector<ListedUnit>& units);

// Opens the chosen unit into context.unit, its lines and progress routed
// to the context and Ctrl-C pointed at it.
int open_unit(Context& context);
void close_unit(Context& context);

}  // namespace unitctl
