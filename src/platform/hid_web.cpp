// SPDX-License-Identifier: MIT
// The hidapi seam in a browser: the hidapi functions of platform/hid.h over
// a JavaScript object of the page's with WebHID's shape, Module.webHid
// (web/js/webhid-bus.js). The report channel calls them as it calls the
// system's hidapi; a wait for a report or for a written report suspends the
// call (Asyncify) until the browser's promise settles, so the library's
// blocking code runs unchanged on the browser's event loop.
//
// hid_write returns once the browser has the report, not once the link has
// carried it: the reports of a memory write are on their way a few at a
// time, as the unit's link takes them, and a busy moment of the page's
// thread costs no frame of the link. A report that the browser fails to
// send fails the next write and the next read, and the page waits for the
// reports on their way before it takes a call as done (web/page/js/).
//
// What the library takes from Module.webHid:
//   list()                  the paths of the units the page may open (granted
//                           by the user or by policy), in the order hid_open
//                           takes them. Synchronous. WebHID gives no serial
//                           numbers, so the units have none.
//   open(path)              a promise of a handle (a positive number), or of
//                           0 with `lastError` set to an errno value (EACCES:
//                           the browser refused; ENOENT: no such unit).
//   queue(handle, data)     hands the 64 bytes to the browser as output
//                           report 0 (sendReport): 1 when they are on their
//                           way, 0 when as many reports as it lets be on
//                           their way at once already are, -1 when the unit
//                           cannot be written. Synchronous.
//   drain(handle)           a promise that settles when the oldest report on
//                           its way has been sent or has failed.
//   take(handle, data)      the oldest input report that came, copied into
//                           the 64 bytes of `data`: its length; 0 when none
//                           is queued; -1 when the unit has gone or a report
//                           on its way failed. Synchronous.
//   wait(handle, ms)        a promise that settles when a report is queued,
//                           the unit has gone, or `ms` have passed.
//   close(handle)           closes the unit; the handle is not used again.
#include <emscripten.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/hid.h"

struct hid_device_ {
    int handle = 0;
    hid_device_info info{};
};

namespace {

// The paths of the units as one string, a line each (the page makes the
// paths; none holds a line end). The caller frees it.
EM_JS(char*, web_hid_list, (), {
    var text = "";
    var units = Module.webHid ? Module.webHid.list() : [];
    for (var i = 0; i < units.length; i++) text += units[i] + "\n";
    var length = lengthBytesUTF8(text) + 1;
    var out = _malloc(length);
    if (out) stringToUTF8(text, out, length);
    return out;
});

EM_ASYNC_JS(int, web_hid_open, (const char* path), {
    if (!Module.webHid) return -2;
    var handle = await Module.webHid.open(UTF8ToString(path));
    return handle > 0 ? handle : -(Module.webHid.lastError || 2);
});

// sendReport copies the data as it is called, so a view of the module's
// memory does (no copy of each report is made here).
EM_JS(int, web_hid_queue, (int handle, const std::uint8_t* data), {
    return Module.webHid.queue(handle, HEAPU8.subarray(data, data + 64));
});

EM_ASYNC_JS(void, web_hid_drain, (int handle), {
    await Module.webHid.drain(handle);
});

EM_JS(int, web_hid_take, (int handle, std::uint8_t* data), {
    return Module.webHid.take(handle, HEAPU8.subarray(data, data + 64));
});

EM_ASYNC_JS(void, web_hid_wait, (int handle, int ms), {
    await Module.webHid.wait(handle, ms);
});

EM_JS(void, web_hid_close, (int handle), {
    Module.webHid.close(handle);
});

// `text` from `start` up to `end` as a new C string; null without memory.
char* copy_of(const char* start, const char* end) {
    const auto length = static_cast<std::size_t>(end - start);
    char* const out = static_cast<char*>(std::malloc(length + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, start, length);
    out[length] = '\0';
    return out;
}

void free_info(hid_device_info* info) {
    std::free(info->path);
    std::free(info->serial_number);
}

}  // namespace

extern "C" {

hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    char* const text = web_hid_list();
    if (text == nullptr) return nullptr;
    hid_device_info* first = nullptr;
    hid_device_info** next = &first;
    for (const char* line = text; *line != '\0';) {
        const char* const end = std::strchr(line, '\n');
        if (end == nullptr) break;
        auto* const info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        if (info == nullptr) break;
        info->path = copy_of(line, end);
        info->vendor_id = vendor_id;
        info->product_id = product_id;
        info->usage_page = 0xFF00;
        *next = info;
        next = &info->next;
        line = end + 1;
    }
    std::free(text);
    return first;
}

void hid_free_enumeration(hid_device_info* devices) {
    while (devices != nullptr) {
        hid_device_info* const next = devices->next;
        free_info(devices);
        std::free(devices);
        devices = next;
    }
}

hid_device* hid_open_path(const char* path) {
    auto* const device = new (std::nothrow) hid_device_;
    if (device == nullptr) return nullptr;
    device->info.path = copy_of(path, path + std::strlen(path));
    const int handle = device->info.path != nullptr ? web_hid_open(path) : -ENOMEM;
    if (handle <= 0) {
        free_info(&device->info);
        delete device;
        errno = -handle;
        return nullptr;
    }
    device->handle = handle;
    return device;
}

hid_device* hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t* /*serial*/) {
    hid_device_info* const units = hid_enumerate(vendor_id, product_id);
    hid_device* const device = units != nullptr ? hid_open_path(units->path) : nullptr;
    hid_free_enumeration(units);
    return device;
}

hid_device_info* hid_get_device_info(hid_device* device) { return &device->info; }

int hid_set_nonblocking(hid_device* /*device*/, int /*nonblock*/) { return 0; }

int hid_write(hid_device* device, const unsigned char* data, size_t length) {
    // Byte 0 is the report ID (0: the unit numbers none); WebHID takes the
    // number and the data apart.
    if (length != 65) return -1;
    int queued;
    while ((queued = web_hid_queue(device->handle, data + 1)) == 0) web_hid_drain(device->handle);
    return queued > 0 ? static_cast<int>(length) : -1;
}

int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
    std::uint8_t report[64];
    int got = web_hid_take(device->handle, report);
    if (got == 0 && milliseconds != 0) {
        web_hid_wait(device->handle, milliseconds);
        got = web_hid_take(device->handle, report);
    }
    if (got < 0) {
        errno = EIO;
        return -1;
    }
    const std::size_t delivered = static_cast<std::size_t>(got) < length ? static_cast<std::size_t>(got) : length;
    std::memcpy(data, report, delivered);
    return static_cast<int>(delivered);
}

void hid_close(hid_device* device) {
    web_hid_close(device->handle);
    free_info(&device->info);
    delete device;
}

}  // extern "C"
