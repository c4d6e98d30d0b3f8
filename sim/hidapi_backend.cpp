// SPDX-License-Identifier: MIT
// The hidapi functions the library calls, answered by the units of the
// simulated bus. Same C signatures as <hidapi.h>, so the library's code is
// the same in the real and the simulated build.
//
// None of them is marked for export: the simulated library exports its own
// functions and nothing else, and the drop-in hidapi names its exports
// itself. On Windows hidapi's header marks every declaration
// __declspec(dllexport) (as hidapi's own DLL needs), and a definition takes
// the mark from its declaration, so there the header is read with that mark
// made empty: its types and declarations as they are, no export. (The
// headers it includes are read first, as they are, so that only hidapi's
// own declarations lose the mark.) Elsewhere hidapi's header declares them
// without a mark, and the compiler checks these definitions against it.
#ifdef _WIN32
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#pragma push_macro("__declspec")
#undef __declspec
#define __declspec(x)
#include <hidapi.h>
#pragma pop_macro("__declspec")
#else
#include <hidapi.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <string>

#include "common/utf8.h"
#include "environment.h"

// A handle refers to one unit of the bus (its slot) as it was when opened.
struct hid_device_ {
    std::size_t slot;          // which unit of the bus
    unsigned generation;       // the unit's generation when opened
    bool nonblocking = false;  // what hid_read does when nothing is queued
    hid_device_info* info = nullptr;  // hid_get_device_info's, made on first asking
};

namespace {

using unithid::common::utf8_to_wide;
using unithid::sim::CallUnderWay;
using unithid::sim::Environment;
using unithid::sim::environment;
using unithid::sim::kMillisecond;
using unithid::sim::Micros;
using unithid::sim::Unit;

constexpr unsigned short kVendorId = 0x0403;
constexpr unsigned short kProductId = 0xDA91;
constexpr wchar_t kManufacturer[] = L"unithid";
constexpr wchar_t kProduct[] = L"Simulated unit";

bool closed(Environment& env, hid_device* dev) {
    if (dev == nullptr || env.handle_open(dev)) return false;
    ++env.calls.closed_handle_uses;
    return true;
}

// With the unit's lock held.
bool alive(Environment& env, const hid_device* dev) {
    if (dev == nullptr || dev->slot >= env.unit_count()) return false;
    const Unit& unit = env.unit(dev->slot);
    return unit.attached() && dev->generation == unit.generation();
}

bool matches(unsigned short vendor_id, unsigned short product_id) {
    return (vendor_id == 0 || vendor_id == kVendorId) && (product_id == 0 || product_id == kProductId);
}

// Opens the unit in `slot`, as hidapi opens a device it found.
hid_device* open_slot(Environment& env, std::size_t slot) {
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> hold(env.unit_lock(slot));
        // errno says why, as hidapi's open of a node leaves it.
        if (env.open_refused(slot)) {
            errno = EACCES;
            return nullptr;
        }
        if (env.fail_open || !env.unit(slot).attached()) {
            errno = ENODEV;
            return nullptr;
        }
        generation = env.unit(slot).generation();
    }
    auto* dev = new hid_device_{slot, generation};
    try {
        env.add_handle(dev);
    } catch (const std::exception&) {
        delete dev;
        return nullptr;
    }
    if (env.after_open) {
        const std::function<void()> action = std::move(env.after_open);
        env.after_open = nullptr;
        action();
    }
    return dev;
}

bool attached(Environment& env, std::size_t slot) {
    std::lock_guard<std::mutex> hold(env.unit_lock(slot));
    return env.unit(slot).attached();
}

template <typename Char>
Char* copy(const std::basic_string<Char>& s) {
    auto* out = static_cast<Char*>(std::malloc((s.size() + 1) * sizeof(Char)));
    if (out != nullptr) std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(Char));
    return out;
}

// What hid_enumerate lists for the unit in `slot`, as one entry of its list
// (freed with hid_free_enumeration); null when no memory could be had.
hid_device_info* describe(Environment& env, std::size_t slot) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr) return nullptr;
    info->path = copy(env.path_now(slot));
    info->serial_number = copy(utf8_to_wide(env.serial(slot)));
    info->manufacturer_string = copy(std::wstring(kManufacturer));
    info->product_string = copy(std::wstring(kProduct));
    if (info->path == nullptr || info->serial_number == nullptr || info->manufacturer_string == nullptr ||
        info->product_string == nullptr) {
        hid_free_enumeration(info);
        return nullptr;
    }
    info->vendor_id = kVendorId;
    info->product_id = kProductId;
    info->release_number = env.release(slot);
    info->usage_page = 0xFF00;  // vendor-defined
    info->usage = 1;
    info->interface_number = 0;
#if defined(HID_API_VERSION) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 13, 0)
    info->bus_type = HID_API_BUS_USB;
#endif
    return info;
}

// Every failure below is a failed hidapi call, as with a real device: an
// exception (the simulation out of memory) never reaches the host's code.
// Only std::exception is caught, so that a thread's cancellation still
// unwinds through here.

}  // namespace

extern "C" {

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    try {
        CallUnderWay use;
        auto& env = environment();
        ++env.calls.enumerate;
        env.apply_schedule();
        if (!matches(vendor_id, product_id)) return nullptr;
        hid_device_info* first = nullptr;
        hid_device_info** link = &first;
        for (std::size_t position = 0; position < env.unit_count(); ++position) {
            const std::size_t slot = env.listed(position);
            // An unplugged unit is not on the bus; one that cannot be opened is.
            if (!attached(env, slot)) continue;
            hid_device_info* const info = describe(env, slot);
            if (info == nullptr) {
                hid_free_enumeration(first);
                return nullptr;
            }
            *link = info;
            link = &info->next;
        }
        return first;
    } catch (const std::exception&) {
        return nullptr;
    }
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

// The first attached unit with this identity (and this serial number, when
// one is given), as hidapi takes the first device it finds: when that one
// cannot be opened, nothing is.
hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number) {
    try {
        CallUnderWay use;
        auto& env = environment();
        ++env.calls.open;
        env.apply_schedule();
        if (vendor_id != kVendorId || product_id != kProductId) return nullptr;
        for (std::size_t position = 0; position < env.unit_count(); ++position) {
            const std::size_t slot = env.listed(position);
            if (!attached(env, slot)) continue;
            if (serial_number != nullptr && utf8_to_wide(env.serial(slot)) != serial_number)
                continue;
            return open_slot(env, slot);
        }
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

hid_device* hid_open_path(const char* path) {
    try {
        CallUnderWay use;
        auto& env = environment();
        ++env.calls.open;
        if (path == nullptr) return nullptr;
        env.apply_schedule();
        for (std::size_t slot = 0; slot < env.unit_count(); ++slot)
            if (env.path_now(slot) == path) return open_slot(env, slot);
        errno = ENOENT;
        return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int hid_set_nonblocking(hid_device* dev, int nonblock) {
    try {
        CallUnderWay use;
        auto& env = environment();
        ++env.calls.set_nonblocking;
        if (dev == nullptr || closed(env, dev) || env.fail_set_nonblocking) return -1;
        dev->nonblocking = nonblock != 0;
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

void hid_close(hid_device* dev) {
    if (dev == nullptr) return;
    {
        CallUnderWay use;
        auto& env = environment();
        ++env.calls.close;
        if (!env.remove_handle(dev)) {
            ++env.calls.closed_handle_uses;
            return;
        }
        hid_free_enumeration(dev->info);
        delete dev;
    }
    unithid::sim::release_if_unloading();
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    try {
        CallUnderWay use;
        auto& env = environment();
        env.run_write_hooks(env.calls.write++);
        env.apply_schedule();
        if (dev == nullptr || closed(env, dev) || dev->slot >= env.unit_count()) return -1;
        if (env.next_write_count) {
            const int count = *env.next_write_count;
            env.next_write_count.reset();
            return count;
        }
        std::optional<Micros> done;
        bool reset = false;
        {
            std::lock_guard<std::mutex> hold(env.unit_lock(dev->slot));
            Unit& unit = env.unit(dev->slot);
            if (!alive(env, dev)) {
                // On record, so tests see what was attempted, but a handle
                // from before an unplug never reaches the unit, even once it
                // is back.
                unit.host_write_lost(data, length, env.clock().now());
                return -1;
            }
            done = unit.host_write(data, length, env.clock().now());
            reset = unit.take_reset();
        }
        if (reset) env.reset_seen(dev->slot);
        if (!done) return -1;
        env.clock().wait_until(*done);  // the unit's lock is free meanwhile
        return static_cast<int>(length);
    } catch (const std::exception&) {
        return -1;
    }
}

// Waits without the unit's lock: the clock sleeps, and another thread may
// meanwhile drive another unit, or this one (a host that writes on one
// thread and reads on another). On the real clock a waiting reader looks
// again each frame for a report queued meanwhile.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    try {
        CallUnderWay use;
        auto& env = environment();
        env.run_read_hooks(env.calls.read++);
        if (closed(env, dev) || !dev || dev->slot >= env.unit_count()) return -1;
        auto& clock = env.clock();
        const Micros deadline = milliseconds < 0
                                    ? ~Micros{0}
                                    : clock.now() + static_cast<Micros>(milliseconds) * kMillisecond;
        for (;;) {
            env.apply_schedule();
            Micros wake = deadline;
            bool answer_now = false;  // a hidapi that does not wait
            if (const auto next = env.next_scheduled()) wake = std::min(wake, std::max(*next, clock.now()));
            {
                std::lock_guard<std::mutex> hold(env.unit_lock(dev->slot));
                if (!alive(env, dev)) return -1;
                Unit& unit = env.unit(dev->slot);
                const Micros now = clock.now();
                const auto* next = unit.next_input();
                if (next != nullptr && next->due <= now) {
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
                if (now >= deadline) return 0;
                if (env.reads_do_not_wait) {
                    answer_now = true;
                    wake = now + kMillisecond;
                } else {
                    if (next != nullptr) wake = std::min(wake, next->due);
                    const Micros step = clock.poll_step();
                    if (step != 0 && wake - now > step) wake = now + step;
                }
            }
            clock.wait_until(wake);
            if (answer_now) return 0;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

// Not called by the library; for hosts that use the simulated unit as their
// hidapi (the drop-in library): waits as long as it takes unless the handle
// was made non-blocking.
int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    bool nonblocking = false;
    try {
        CallUnderWay use;
        nonblocking = dev != nullptr && environment().handle_open(dev) && dev->nonblocking;
    } catch (const std::exception&) {
        return -1;
    }
    return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

// The device's strings, as hid_enumerate lists them.
namespace {
int give(hid_device* dev, wchar_t* out, std::size_t max, const std::wstring& s) {
    if (dev == nullptr || out == nullptr || max == 0) return -1;
    std::wcsncpy(out, s.c_str(), max - 1);
    out[max - 1] = L'\0';
    return 0;
}
}  // namespace

int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return give(dev, string, maxlen, kManufacturer);
}
int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return give(dev, string, maxlen, kProduct);
}
int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    try {
        CallUnderWay use;
        auto& env = environment();
        if (dev == nullptr || !env.handle_open(dev) || dev->slot >= env.unit_count()) return -1;
        return give(dev, string, maxlen, utf8_to_wide(env.serial(dev->slot)));
    } catch (const std::exception&) {
        return -1;
    }
}

// The unit a handle has, as hid_enumerate lists it; owned by the handle.
struct hid_device_info* hid_get_device_info(hid_device* dev) {
    try {
        CallUnderWay use;
        auto& env = environment();
        if (dev == nullptr || closed(env, dev) || dev->slot >= env.unit_count()) return nullptr;
        if (env.device_info_unknown) return nullptr;
        if (dev->info == nullptr) dev->info = describe(env, dev->slot);
        return dev->info;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The text of the last failure: for a handle, whether its unit has gone.
const wchar_t* hid_error(hid_device* dev) {
    try {
        CallUnderWay use;
        auto& env = environment();
        if (dev != nullptr && env.handle_open(dev) && dev->slot < env.unit_count()) {
            std::lock_guard<std::mutex> hold(env.unit_lock(dev->slot));
            if (!alive(env, dev)) return L"The simulated unit has left the bus";
        }
        return L"Success";
    } catch (const std::exception&) {
        return L"The simulation ran out of memory";
    }
}

}  // extern "C"
