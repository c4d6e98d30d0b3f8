// SPDX-License-Identifier: MIT
// The bus seam on Linux, through libudev (which hidapi's hidraw backend
// loads already): a hidraw node's USB device is an ancestor of it in sysfs,
// and that device's name there is its port chain.
#include "platform/bus.h"

#include <libudev.h>

#include <cstring>

namespace unithid::platform {

std::string port_of(const char* path) noexcept {
    if (path == nullptr) return {};
    // hidapi's hidraw path is the node itself: /dev/hidrawN, whose sysfs
    // name is hidrawN.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    udev* const context = udev_new();
    if (context == nullptr) return {};
    std::string port;
    udev_device* const node = udev_device_new_from_subsystem_sysname(context, "hidraw", name);
    // The USB device is owned by `node`: it is not unreferenced itself.
    udev_device* const usb =
        node != nullptr ? udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device") : nullptr;
    const char* const chain = usb != nullptr ? udev_device_get_sysname(usb) : nullptr;
    try {
        if (chain != nullptr) port = chain;
    } catch (...) {
        port.clear();  // no memory for the name: the port is not known
    }
    if (node != nullptr) udev_device_unref(node);
    udev_unref(context);
    return port;
}

}  // namespace unithid::platform
