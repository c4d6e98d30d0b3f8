// SPDX-License-Identifier: MIT
#include "scripted_unit.h"

#include <hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/bus.h"
#include "platform/clock.h"

struct hid_device_ {
    int unused;
};

namespace unithid::fuzz {
namespace {

const std::uint8_t* stream = nullptr;
std::size_t left = 0;
std::uint64_t clock_ms = 0;
bool open_fails = false;
bool nonblocking_fails = false;
bool local_time_fails = false;
int handles = 0;

// How a read turns out, chosen by one byte of the stream.
//   0-1   nothing this poll: the whole wait passes
//   2     a read error
//   3     nothing for a while: part of the wait passes (next byte, in ms)
//   4-15  a report: next byte its length, then that many bytes of content
//         (what is missing reads as 0), after a wait of (kind - 4) * 10 ms
enum : std::uint8_t { kQuiet = 1, kError = 2, kPartWait = 3, kReport = 4 };

}  // namespace

void silence_output_unless_shown() {
    if (std::getenv("UNITHID_FUZZ_SHOW") == nullptr && std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

void begin(const std::uint8_t* data, std::size_t size) {
    stream = data;
    left = size;
    open_fails = nonblocking_fails = local_time_fails = false;
    clock_ms = take32();
}

std::uint8_t take(std::uint8_t otherwise) {
    if (left == 0) return otherwise;
    --left;
    return *stream++;
}

std::uint16_t take16() {
    const std::uint8_t high = take();
    const std::uint8_t low = take();
    return static_cast<std::uint16_t>((high << 8) | low);
}

std::uint32_t take32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | take();
    return v;
}

bool exhausted() { return left == 0; }
void set_open_fails(bool fails) { open_fails = fails; }
void set_nonblocking_fails(bool fails) { nonblocking_fails = fails; }
void set_local_time_fails(bool fails) { local_time_fails = fails; }
int open_handles() { return handles; }
std::uint64_t now_ms() { return clock_ms; }

}  // namespace unithid::fuzz

namespace unithid::platform {

std::uint32_t tick_ms() { return static_cast<std::uint32_t>(fuzz::clock_ms); }
void sleep_ms(std::uint32_t ms) { fuzz::clock_ms += ms; }
std::uint64_t monotonic_us() { return fuzz::clock_ms * 1000u; }

bool local_time_now(std::tm& out) {
    if (fuzz::local_time_fails) return false;
    out = std::tm{};
    // Whatever the fields hold, the header takes them byte by byte.
    out.tm_sec = fuzz::take();
    out.tm_min = fuzz::take();
    out.tm_hour = fuzz::take();
    out.tm_mday = fuzz::take();
    out.tm_wday = fuzz::take();
    out.tm_yday = static_cast<int>(fuzz::take32() % 100000);
    out.tm_mon = fuzz::take();
    out.tm_year = static_cast<int>(fuzz::take32() % 100000);
    return true;
}

// The scripted unit sits in no port, and is never plugged in or out.
std::string port_of(const char*) noexcept { return {}; }
std::unique_ptr<BusWatch> open_bus_watch(int& error) noexcept {
    error = ENOSYS;
    return nullptr;
}

}  // namespace unithid::platform

using namespace unithid::fuzz;

extern "C" {

hid_device* HID_API_EXPORT hid_open(unsigned short, unsigned short, const wchar_t*) {
    if (open_fails) return nullptr;
    ++handles;
    return new hid_device_{0};
}

// One scripted unit on the bus, at one path.
struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short, unsigned short) {
    if (open_fails) return nullptr;
    static char path[] = "fuzz:unit";
    static wchar_t serial[] = L"FUZZ";
    static hid_device_info info{};
    info.path = path;
    info.serial_number = serial;
    info.vendor_id = 0x0403;
    info.product_id = 0xDA91;
    info.next = nullptr;
    return &info;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info*) {}

// The scripted unit's entry, as the enumeration lists it.
struct hid_device_info HID_API_EXPORT* hid_get_device_info(hid_device*) {
    return open_fails ? nullptr : hid_enumerate(0x0403, 0xDA91);
}

hid_device* HID_API_EXPORT hid_open_path(const char* path) {
    if (path == nullptr || std::strcmp(path, "fuzz:unit") != 0) __builtin_trap();
    return hid_open(0x0403, 0xDA91, nullptr);
}

int HID_API_EXPORT hid_set_nonblocking(hid_device* dev, int) {
    return dev == nullptr || nonblocking_fails ? -1 : 0;
}

void HID_API_EXPORT hid_close(hid_device* dev) {
    if (dev == nullptr) return;
    --handles;
    delete dev;
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char*, size_t length) {
    if (dev == nullptr) __builtin_trap();  // the library checks for a device first
    if (length != 65) __builtin_trap();    // one report ID and 64 data bytes, always
    // About one write in eight fails.
    return take(0xFF) < 0x20 ? -1 : static_cast<int>(length);
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                    int milliseconds) {
    if (dev == nullptr) __builtin_trap();
    const auto wait = static_cast<std::uint64_t>(milliseconds < 0 ? 0 : milliseconds);
    if (exhausted()) {
        clock_ms += wait;
        return 0;
    }
    const std::uint8_t kind = take() & 0x0F;
    if (kind <= kQuiet) {
        clock_ms += wait;
        return 0;
    }
    if (kind == kError) return -1;
    if (kind == kPartWait) {
        clock_ms += std::min<std::uint64_t>(take(), wait);
        return 0;
    }
    clock_ms += std::min<std::uint64_t>((kind - kReport) * 10u, wait);
    const std::size_t wanted = std::min<std::size_t>(take(), length);
    // The library never sees bytes past what a read returns; poison the rest
    // so that a read of them shows as wrong data rather than as zeros.
    std::memset(data, 0xA5, length);
    for (std::size_t i = 0; i < wanted; ++i) data[i] = take();
    return static_cast<int>(wanted);
}

}  // extern "C"
