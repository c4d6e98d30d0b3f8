// SPDX-License-Identifier: MIT
// The hidapi functions the library calls, answered by the simulated unit.
// Same C signatures as <hidapi.h>, so the library's code is the same in the
// real and the simulated build.
//
// None of them is marked for export: the simulated library exports its
// eleven functions and nothing else, and the drop-in hidapi names its
// exports itself. On Windows hidapi's header marks every declaration
// __declspec(dllexport) (as hidapi's own DLL needs), and a definition takes
// the mark from its declaration, so there they are declared here instead,
// as the library calls them. Elsewhere hidapi's header declares them without
// a mark, and the compiler checks these definitions against it.
#ifdef _WIN32
#include <cstddef>
#include <cwchar>
extern "C" {
struct hid_device_;
typedef struct hid_device_ hid_device;
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number);
int hid_set_nonblocking(hid_device* dev, int nonblock);
void hid_close(hid_device* dev);
int hid_write(hid_device* dev, const unsigned char* data, size_t length);
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds);
int hid_read(hid_device* dev, unsigned char* data, size_t length);
struct hid_device_info {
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
    struct hid_device_info* next;
    int bus_type;  // hidapi 0.13's last member
};
struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id);
void hid_free_enumeration(struct hid_device_info* devs);
hid_device* hid_open_path(const char* path);
}
#else
#include <hidapi.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <unordered_set>

#include "environment.h"

struct hid_device_ {
    unsigned generation;      // the unit's generation when opened
    bool nonblocking = false;  // what hid_read does when nothing is queued
};

namespace {

using unithid::sim::environment;
using unithid::sim::kMillisecond;
using unithid::sim::Micros;

// The handles open now: a handle used after hid_close is told apart (and
// counted) instead of being read after it was freed.
std::unordered_set<const hid_device*>& open_devices() {
    static auto* devices = new std::unordered_set<const hid_device*>;  // outlives every handle
    return *devices;
}

bool closed(hid_device* dev) {
    if (dev == nullptr || open_devices().count(dev) != 0) return false;
    ++environment().calls.closed_handle_uses;
    return true;
}

bool alive(hid_device* dev) {
    auto& unit = environment().unit();
    return dev != nullptr && unit.attached() && dev->generation == unit.generation();
}

constexpr unsigned short kVendorId = 0x0403;
constexpr unsigned short kProductId = 0xDA91;
constexpr char kPath[] = "sim:unit";
constexpr wchar_t kManufacturer[] = L"unithid";
constexpr wchar_t kProduct[] = L"Simulated unit";
constexpr wchar_t kSerial[] = L"SIM-0001";

wchar_t* copy(const wchar_t* s) {
    const std::size_t n = std::wcslen(s) + 1;
    auto* out = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (out != nullptr) std::wmemcpy(out, s, n);
    return out;
}

// UNITHID_SIM_DROPIN_NODE=PATH lists the unit at PATH (see the drop-in).
const char* listed_path() {
    const char* node = std::getenv("UNITHID_SIM_DROPIN_NODE");
    return node != nullptr && node[0] != '\0' ? node : kPath;
}

}  // namespace

extern "C" {

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    if (!environment().unit().attached()) return nullptr;
    if ((vendor_id != 0 && vendor_id != kVendorId) || (product_id != 0 && product_id != kProductId))
        return nullptr;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr) return nullptr;
    const std::size_t size = std::strlen(listed_path()) + 1;
    info->path = static_cast<char*>(std::malloc(size));
    if (info->path != nullptr) std::memcpy(info->path, listed_path(), size);
    info->vendor_id = kVendorId;
    info->product_id = kProductId;
    info->serial_number = copy(kSerial);
    info->release_number = 0x0100;
    info->manufacturer_string = copy(kManufacturer);
    info->product_string = copy(kProduct);
    info->usage_page = 0xFF00;  // vendor-defined
    info->usage = 1;
    info->interface_number = 0;
    info->next = nullptr;
    return info;
}

void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    if (path == nullptr || std::strcmp(path, listed_path()) != 0) return nullptr;
    return hid_open(kVendorId, kProductId, nullptr);
}

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                    const wchar_t* /*serial_number*/) {
    auto& env = environment();
    ++env.calls.open;
    if (vendor_id != 0x0403 || product_id != 0xDA91) return nullptr;
    if (env.fail_open || !env.unit().attached()) return nullptr;
    ++env.open_handles;
    auto* dev = new hid_device_{env.unit().generation()};
    open_devices().insert(dev);
    return dev;
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
    auto& env = environment();
    ++env.calls.set_nonblocking;
    if (dev == nullptr || env.fail_set_nonblocking) return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

void hid_close(hid_device* dev) {
    if (dev == nullptr) return;
    auto& env = environment();
    ++env.calls.close;
    if (closed(dev)) return;
    --env.open_handles;
    open_devices().erase(dev);
    delete dev;
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    auto& env = environment();
    env.run_write_hooks(env.calls.write++);
    if (dev == nullptr || closed(dev)) return -1;
    if (!alive(dev)) {
        // On record, so tests see what was attempted, but a handle from
        // before an unplug never reaches the unit, even once it is back.
        env.unit().host_write_lost(data, length, env.clock().now());
        return -1;
    }
    const auto done = env.unit().host_write(data, length, env.clock().now());
    if (!done) return -1;
    env.clock().wait_until(*done);
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
    auto& env = environment();
    env.run_read_hooks(env.calls.read++);
    if (closed(dev) || !alive(dev)) return -1;
    auto& unit = env.unit();
    const Micros now = env.clock().now();
    const Micros deadline =
        milliseconds < 0 ? ~Micros{0} : now + static_cast<Micros>(milliseconds) * kMillisecond;
    const auto* next = unit.next_input();
    if (next == nullptr || next->due > deadline) {
        env.clock().wait_until(deadline);
        return 0;
    }
    env.clock().wait_until(next->due);
    const auto report = unit.take_input();
    if (report.unplug) {
        unit.unplug();
        return -1;
    }
    if (report.read_error) return -1;
    const std::size_t n = std::min(length, report.length);
    std::memcpy(data, report.data.data(), n);
    return static_cast<int>(n);
}

// Not called by the library; for hosts that use the simulated unit as their
// hidapi (the drop-in library): waits as long as it takes unless the handle
// was made non-blocking.
int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    const bool nonblocking = dev != nullptr && open_devices().count(dev) != 0 && dev->nonblocking;
    return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

}  // extern "C"
