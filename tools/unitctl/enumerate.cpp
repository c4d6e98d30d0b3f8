// SPDX-License-Identifier: MIT
#include "tools/unitctl/enumerate.h"

#include <cstdio>
#include <cstring>

#include "common/hid_device_info.h"
#include "common/utf8.h"
#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

using unithid::common::HidDeviceInfo;
using unithid::common::wide_to_utf8;
using InitFn = int (*)();

// Looks up a symbol as a function pointer of type F. A null from find_symbol comes out as a null
// F, which enumerate_units tests before it calls anything.
template <typename F>
F function(void* library, const char* name) {
    void* p = os::find_symbol(library, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof p, "function and data pointers differ in size");
    // The bytes are copied because C++ does not promise that a cast from void* to a function
    // pointer is supported.
    std::memcpy(&f, &p, sizeof f);
    return f;
}

}  // namespace

std::optional<std::vector<UnitInfo>> enumerate_units(const std::string& hidapi, std::string& error) {
    void* library = os::load_library(hidapi, error);
    if (library == nullptr) return std::nullopt;
    const auto init = function<InitFn>(library, "hid_init");
    const auto enumerate = function<unithid::common::HidEnumerateFn>(library, "hid_enumerate");
    const auto release = function<unithid::common::HidFreeEnumerationFn>(library, "hid_free_enumeration");
    if (init == nullptr || enumerate == nullptr || release == nullptr) {
        error = hidapi + ": not a hidapi library (no hid_init, hid_enumerate or hid_free_enumeration)";
        return std::nullopt;
    }
    if (init() != 0) {
        error = hidapi + ": hid_init failed";
        return std::nullopt;
    }
    // Left loaded and initialised: the unit library may share this hidapi.
    std::vector<UnitInfo> units;
    HidDeviceInfo* list = enumerate(kUnitVendorId, kUnitProductId);
    for (const HidDeviceInfo* d = list; d != nullptr; d = d->next) {
        UnitInfo u;
        u.path = d->path != nullptr ? d->path : "";
        u.serial = wide_to_utf8(d->serial_number);
        u.manufacturer = wide_to_utf8(d->manufacturer_string);
        u.product = wide_to_utf8(d->product_string);
        u.interface_number = d->interface_number;
        units.push_back(std::move(u));
    }
    release(list);
    return units;
}

const char* reason_name(ConnectReason reason) {
    switch (reason) {
        case ConnectReason::no_unit: return "no-unit";
        case ConnectReason::denied: return "permission-denied";
        case ConnectReason::cannot_open: return "cannot-open";
        case ConnectReason::unknown: return "unknown";
    }
    return "unknown";
}

}  // namespace unitctl
