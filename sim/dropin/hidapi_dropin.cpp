// SPDX-License-Identifier: MIT
// The rest of the hidapi interface over the simulated bus, so that the
// simulated unit can stand in for hidapi itself: a host that speaks the
// unit's protocol on its own (a script through a hidapi binding) loads this
// library instead of the system's hidapi and finds the units on the bus
// (one unless UNITHID_SIM_UNITS says more). The calls that list, open and
// move reports (hid_enumerate, hid_open_path, hid_open, hid_write,
// hid_read_timeout, hid_read, hid_set_nonblocking, hid_close, hid_error and
// the device's strings) are the simulated backend's, the same that the
// simulated library uses, so both see the same bus; the units are set up
// from the same UNITHID_SIM_* environment variables and run in real time.
//
// UNITHID_SIM_DROPIN_NODE=PATH lists the first unit at PATH, a file that
// stands for its device node: that unit then opens only when PATH opens for
// reading and writing, as a hidraw node opens only for a user its mode lets
// in. The other units keep their own paths.
#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <cstdlib>

#if defined(_WIN32) && !defined(O_CLOEXEC)
#define O_CLOEXEC _O_NOINHERIT  // the C run-time's name for it
#endif

#include "environment.h"

namespace {

const char* node() {
    const char* path = std::getenv("UNITHID_SIM_DROPIN_NODE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

// A node that this user may not open makes every open of the first unit
// fail, as it does with hidraw; checked when the library is loaded, before
// anything opens the unit.
const bool node_checked = [] {
    if (const char* path = node()) {
        auto& env = unithid::sim::environment();
        env.set_path(0, path);
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd == -1) env.refuse_open(0);
        else ::close(fd);
    }
    return true;
}();

}  // namespace

extern "C" {

int HID_API_EXPORT hid_init(void) { return 0; }
int HID_API_EXPORT hid_exit(void) { return 0; }

// The unit has no feature reports.
int HID_API_EXPORT hid_send_feature_report(hid_device*, const unsigned char*, size_t) { return -1; }
int HID_API_EXPORT hid_get_feature_report(hid_device*, unsigned char*, size_t) { return -1; }

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { return -1; }

}  // extern "C"
