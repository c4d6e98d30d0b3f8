// SPDX-License-Identifier: MIT
// The rest of the hidapi interface over the simulated unit, so that the
// simulated unit can stand in for hidapi itself: a host that speaks the
// unit's protocol on its own (a script through a hidapi binding) loads this
// library instead of the system's hidapi and finds one unit on the bus.
// The calls that move reports (hid_open, hid_write, hid_read_timeout,
// hid_read, hid_set_nonblocking, hid_close) are the simulated backend's, the
// same that the simulated library uses; the unit is set up from the same
// UNITHID_SIM_* environment variables and runs in real time.
//
// UNITHID_SIM_DROPIN_NODE=PATH lists the unit at PATH, a file that stands
// for its device node: the unit then opens only when PATH opens for reading
// and writing, as a hidraw node opens only for a user its mode lets in.
#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#if defined(_WIN32) && !defined(O_CLOEXEC)
#define O_CLOEXEC _O_NOINHERIT  // the C run-time's name for it
#endif

#include "environment.h"

namespace {

constexpr unsigned short kVendorId = 0x0403;
constexpr unsigned short kProductId = 0xDA91;
constexpr wchar_t kManufacturer[] = L"unithid";
constexpr wchar_t kProduct[] = L"Simulated unit";
constexpr wchar_t kSerial[] = L"SIM-0001";


const char* node() {
    const char* path = std::getenv("UNITHID_SIM_DROPIN_NODE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}


// A node that this user may not open makes every open fail, as it does with
// hidraw; checked when the library is loaded, before anything opens the unit.
const bool node_checked = [] {
    if (const char* path = node()) {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd == -1) unithid::sim::environment().fail_open = true;
        else ::close(fd);
    }
    return true;
}();

int give(wchar_t* out, std::size_t max, const wchar_t* s) {
    if (out == nullptr || max == 0) return -1;
    std::wcsncpy(out, s, max - 1);
    out[max - 1] = L'\0';
    return 0;
}

}  // namespace

extern "C" {

int HID_API_EXPORT hid_init(void) { return 0; }
int HID_API_EXPORT hid_exit(void) { return 0; }

// The unit has no feature reports.
int HID_API_EXPORT hid_send_feature_report(hid_device*, const unsigned char*, size_t) { return -1; }
int HID_API_EXPORT hid_get_feature_report(hid_device*, unsigned char*, size_t) { return -1; }

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return dev == nullptr ? -1 : give(string, maxlen, kManufacturer);
}
int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return dev == nullptr ? -1 : give(string, maxlen, kProduct);
}
int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                     size_t maxlen) {
    return dev == nullptr ? -1 : give(string, maxlen, kSerial);
}
int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device*, int, wchar_t*, size_t) { return -1; }

const wchar_t* HID_API_EXPORT_CALL hid_error(hid_device* dev) {
    auto& unit = unithid::sim::environment().unit();
    if (dev != nullptr && !unit.attached()) return L"The simulated unit has left the bus";
    return L"Success";
}

}  // extern "C"
