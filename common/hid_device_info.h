// SPDX-License-Identifier: MIT
// hidapi's struct hid_device_info, for code that loads hidapi at run time
// (dlopen, LoadLibrary) and so has no hidapi header to build against:
// unitctl's own listing of the units and the drop-in hidapi's tests. Only
// the leading members, whose order and types hidapi keeps from release to
// release (new members go at the end); a list is read through `next` and
// never copied or allocated, so the members after these do not matter.
#pragma once

namespace unithid::common {

struct HidDeviceInfo {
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
    HidDeviceInfo* next;
};

// hid_enumerate and hid_free_enumeration, as such code calls them.
using HidEnumerateFn = HidDeviceInfo* (*)(unsigned short vendor_id, unsigned short product_id);
using HidFreeEnumerationFn = void (*)(HidDeviceInfo* list);

}  // namespace unithid::common
