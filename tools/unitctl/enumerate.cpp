// SPDX-License-Identifier: MIT
#include "tools/unitctl/enumerate.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

// The leading members of hidapi's struct hid_device_info, whose order and
// types hidapi keeps from release to release (new members go at the end).
struct HidDeviceInfo {
    // Members are read straight from memory that hidapi allocated, so their order and types decide
    // the offsets. Inserting or reordering one would make the later ones read the wrong bytes.
    char* path;
    unsigned short vendor_id;
    unsigned short product_id;
    wchar_t* serial_number;
    unsigned short release_number;
    wchar_t* manufacturer_string;
    wchar_t* product_string;
    unsigned short usage_page;
    unsigned short usage;
    int interface_number;
    // The last member read. Nodes are reached only through pointers and never created or copied
    // here, so members behind this one do no harm.
    HidDeviceInfo* next;
};

using InitFn = int (*)();
using EnumerateFn = HidDeviceInfo* (*)(unsigned short, unsigned short);
using FreeFn = void (*)(HidDeviceInfo*);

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

// Null gives an empty string, so enumerate_units can pass on hidapi's string pointers without
// testing them.
std::string wide_to_utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    auto put = [&out](std::uint32_t cp) {
        // Surrogates left without a partner and values beyond Unicode become U+FFFD, so the output
        // stays valid UTF-8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Shifts bind tighter than the or. U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // U+1F600 gives F0 9F 98 80: three bits in the first byte, then six in each of the
            // others.
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (const wchar_t* p = text; *p != 0; ++p) {
        auto cp = static_cast<std::uint32_t>(*p);
        // Reading p[1] stays within the string: behind the last character it is the terminator,
        // which fails the range test.
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second half is then
            // stepped over, or it would be put again as U+FFFD.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        put(cp);
    }
    return out;
}

// An empty vector means hidapi ran and listed no unit; nullopt means it could not be asked.
// diagnose_connect relies on that difference.
std::optional<std::vector<UnitInfo>> enumerate_units(const std::string& hidapi, std::string& error) {
    void* library = os::load_library(hidapi, error);
    if (library == nullptr) return std::nullopt;
    const auto init = function<InitFn>(library, "hid_init");
    const auto enumerate = function<EnumerateFn>(library, "hid_enumerate");
    const auto release = function<FreeFn>(library, "hid_free_enumeration");
    // All three are checked before the first call, so a library that lacks one is refused before
    // hidapi is started.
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
        // The strings are copied into the UnitInfo, since the list they belong to is freed after
        // the loop.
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
        case ConnectReason::opens: return "opens";
        case ConnectReason::unknown: return "unknown";
    }
    // Reached only with a value that is none of the enumerators.
    return "unknown";
}

ConnectDiagnosis diagnose_connect(const std::string& hidapi) {
    ConnectDiagnosis d;
    std::string error;
    const auto units = enumerate_units(hidapi, error);
    // The text is "0403:da91", nine characters and the terminator.
    char id[16];
    std::snprintf(id, sizeof id, "%04x:%04x", kUnitVendorId, kUnitProductId);
    // The reason keeps its default, unknown: without a list nothing can be said about the unit.
    if (!units) {
        d.message = "cannot tell why: " + error;
        return d;
    }
    if (units->empty()) {
        d.reason = ConnectReason::no_unit;
        d.message = std::string("no unit (USB ") + id + ") on the bus";
        return d;
    }
    // The library opens the first unit hidapi lists.
    const UnitInfo& u = units->front();
    d.node = u.path;
    bool denied = false;
    // An empty answer counts as opened; otherwise denied separates missing permission from the
    // other failures.
    const std::string why = os::try_open_node(u.path, denied);
    if (why.empty()) {
        d.reason = ConnectReason::opens;
        d.message = "the unit is at " + u.path +
                    " and this user can open it, but the library could not use it";
    } else if (denied) {
        d.reason = ConnectReason::denied;
        d.message = "the unit is at " + u.path + ", but this user may not open it (" + why +
                    "): install the udev rule 70-unithid.rules (README, Installing)";
    } else {
        d.reason = ConnectReason::cannot_open;
        d.message = "the unit is at " + u.path + ", but it cannot be opened (" + why + ")";
    }
    return d;
}

}  // namespace unitctl
