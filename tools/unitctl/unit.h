// SPDX-License-Identifier: MIT
// Choosing and opening the unit. With --unit SERIAL|PATH (or UNITHID_UNIT)
// the unit of that serial number or path among those unithid_list gives;
// without, the only one. With several attached and none chosen the tool
// refuses and lists them. When no unit opens it says why in one line.
#pragma once

#include <string>
#include <vector>

namespace unitctl {

class Context;

struct ListedUnit {
    std::string path, serial;
};

// The units the library sees; false (and the failure shown) when it cannot list.
bool list_units(Context& context, std::vector<ListedUnit>& units);

// Opens the chosen unit into context.unit, its lines and progress routed
// to the context and Ctrl-C pointed at it.
int open_unit(Context& context);
void close_unit(Context& context);

}  // namespace unitctl
