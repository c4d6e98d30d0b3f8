// SPDX-License-Identifier: MIT
// The bus seam: what the library asks of the system about where units sit,
// beyond what hidapi lists. The shipped library implements it per system
// (bus_linux.cpp through libudev, bus_windows.cpp through the
// configuration manager); the simulated unit answers it from its own bus
// (sim/bus_sim.cpp), and the fuzz targets' scripted unit with nothing.
#pragma once

#include <string>

namespace unithid::platform {

// The physical port of the device at `path` (a path of hidapi's
// enumeration): what stays the same when the unit is plugged into the same
// port again, whatever its path then. Linux: the USB port chain of its USB
// device in sysfs, such as "1-4.2" (bus 1, port 4, then port 2 of the hub
// there). Windows: the first location path of its USB device, such as
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)". "" where the system does
// not say (a device that is not on USB, a node already gone). Never throws.
std::string port_of(const char* path) noexcept;

}  // namespace unithid::platform
