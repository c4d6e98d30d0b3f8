// SPDX-License-Identifier: MIT
// The mirror of hidapi's struct hid_device_info (common/hid_device_info.h)
// against hidapi's own header: every mirrored member at hidapi's offset,
// of hidapi's type. A build check: it fails to compile, not to run.
#include <hidapi.h>

#include <cstddef>
#include <type_traits>

#include "common/hid_device_info.h"

namespace {

using Mirror = unithid::common::HidDeviceInfo;

#define UNITCTL_SAME_MEMBER(member)                                                         \
    static_assert(offsetof(Mirror, member) == offsetof(hid_device_info, member), #member);  \
    static_assert(std::is_same<decltype(Mirror::member), decltype(hid_device_info::member)>::value, #member)

UNITCTL_SAME_MEMBER(path);
UNITCTL_SAME_MEMBER(vendor_id);
UNITCTL_SAME_MEMBER(product_id);
UNITCTL_SAME_MEMBER(serial_number);
UNITCTL_SAME_MEMBER(release_number);
UNITCTL_SAME_MEMBER(manufacturer_string);
UNITCTL_SAME_MEMBER(product_string);
UNITCTL_SAME_MEMBER(usage_page);
UNITCTL_SAME_MEMBER(usage);
UNITCTL_SAME_MEMBER(interface_number);
// The one member whose type differs by name only: the next of the same list.
static_assert(offsetof(Mirror, next) == offsetof(hid_device_info, next), "next");

#undef UNITCTL_SAME_MEMBER

}  // namespace
