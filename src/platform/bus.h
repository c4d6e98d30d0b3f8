// SPDX-License-Identifier: MIT
// The bus seam: what the library asks of the system about where units sit,
// beyond what hidapi lists. The shipped library implements it per system
// (bus_linux.cpp through libudev, bus_windows.cpp through the
// configuration manager); the simulated unit answers it from its own bus
// (sim/bus_sim.cpp), and the fuzz targets' scripted unit with nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace unithid::platform {

// The physical port of the device at `path` (a path of hidapi's
// enumeration): what stays the same when the unit is plugged into the same
// port again, whatever its path then. Linux: the USB port chain of its USB
// device in sysfs, such as "1-4.2" (bus 1, port 4, then port 2 of the hub
// there). Windows: the first location path of its USB device, such as
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)". "" where the system does
// not say (a device that is not on USB, a node already gone). Never throws.
std::string port_of(const char* path) noexcept;

// Word from the system that devices of the unit's kind (HID) came or went,
// for a watch that lists the bus again when the word comes. It says only
// that the bus may have changed, never what the units are: the watch finds
// that out from hidapi's enumeration, the same as every list.
class BusWatch {
public:
    virtual ~BusWatch() = default;

    // Waits up to `timeout_ms` for word that the bus may have changed:
    // true when it came (the paths of nodes the system said were removed,
    // where it says so, are added to `removed`), false when the time was up
    // or wake() was called. Where the system gives no word, true every
    // poll_ms(): the watch then lists the bus that often.
    virtual bool wait(std::uint32_t timeout_ms, std::vector<std::string>& removed) = 0;
    // Ends a wait under way at once, or the next one if none is. Safe in a
    // signal handler and from any thread.
    virtual void wake() noexcept = 0;
    // Makes the descriptor ready (the watch holds events the host has not
    // taken yet) or no longer so.
    virtual void set_ready(bool ready) noexcept = 0;
    // What a host's event loop waits on: a file descriptor (POSIX) that is
    // readable, or a Windows event handle that is signalled, while word has
    // come that wait() has not taken, or set_ready(true); -1 where the
    // system gives no word (the watch then lists the bus every poll_ms()).
    virtual std::intptr_t descriptor() const noexcept = 0;
    // How often the bus is listed where the system gives no word; 0 where
    // it does.
    virtual std::uint32_t poll_ms() const noexcept = 0;
};

// How often a watch lists the bus where the system gives it no word.
inline constexpr std::uint32_t kBusPollMs = 250;

// A watch of the bus: the system's word where it has it (Linux: udev's
// monitor; Windows: the configuration manager's notifications), else a
// poll of the enumeration every kBusPollMs. Null only when no memory could
// be had (or, with the poll, no wake-up object: then `error` holds the
// system's error code).
std::unique_ptr<BusWatch> open_bus_watch(int& error) noexcept;

}  // namespace unithid::platform
