// SPDX-License-Identifier: MIT
// The units on the bus, as hidapi's enumeration sees them, and the words
// for why a connect failed. hidapi is loaded at run time (the system's, or
// the file given with --hidapi), as the library itself is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace unitctl {

constexpr unsigned short kUnitVendorId = 0x0403;
constexpr unsigned short kUnitProductId = 0xDA91;

struct UnitInfo {
    std::string path;  // the device node (/dev/hidrawN on Linux)
    std::string serial, manufacturer, product;
    int interface_number = -1;
};

// The attached units; nothing when hidapi could not be loaded or started,
// with the reason in `error`.
std::optional<std::vector<UnitInfo>> enumerate_units(const std::string& hidapi, std::string& error);

enum class ConnectReason { no_unit, denied, cannot_open, unknown };

struct ConnectDiagnosis {
    ConnectReason reason = ConnectReason::unknown;
    std::string node;     // the unit's node, when one was found
    std::string message;  // one line, without line end
};

const char* reason_name(ConnectReason reason);

}  // namespace unitctl
