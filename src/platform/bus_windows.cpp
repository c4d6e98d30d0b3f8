// SPDX-License-Identifier: MIT
// The bus seam on Windows, through the configuration manager (cfgmgr32.dll).
// hidapi's path is the HID device's interface path; the device's ancestors
// in the device tree lead to its USB device, whose location path names the
// port chain from the host controller; and the manager notifies of HID
// interfaces that arrive and leave (CM_Register_Notification, Windows 8
// and later). cfgmgr32.dll is loaded from the system directory when first
// needed, and its functions are looked up by name, so that the library
// loads wherever the DLL or one of them is missing (Windows 7, Wine): the
// port is then not known, and a watch lists the bus every kBusPollMs.
#include "platform/bus.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace unithid::platform {
namespace {

// The configuration manager's types and calls, as cfgmgr32.h and devpkey.h
// declare them (declared here, so that nothing of them is linked).
struct PropertyKey {
    GUID category;
    ULONG id;
};
constexpr PropertyKey kInstanceId = {{0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}},
                                     256};
constexpr PropertyKey kLocationPaths = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};
constexpr ULONG kSuccess = 0;        // CR_SUCCESS
constexpr ULONG kBufferSmall = 0x1A;  // CR_BUFFER_SMALL
constexpr int kMostAncestors = 8;

using GetInterfaceProperty = ULONG(WINAPI*)(const wchar_t*, const PropertyKey*, ULONG*, BYTE*, ULONG*, ULONG);
using LocateNode = ULONG(WINAPI*)(DWORD*, const wchar_t*, ULONG);
using GetParent = ULONG(WINAPI*)(DWORD*, DWORD, ULONG);
using GetNodeProperty = ULONG(WINAPI*)(DWORD, const PropertyKey*, ULONG*, BYTE*, ULONG*, ULONG);

// CM_NOTIFY_FILTER for the arrival and removal of the interfaces of one
// class, and the callback's form.
struct NotifyFilter {
    DWORD size;
    DWORD flags;
    DWORD type;  // CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE
    DWORD reserved;
    union {
        GUID interface_class;
        wchar_t instance_id[200];  // the largest member: MAX_DEVICE_ID_LEN
    } u;
};
constexpr DWORD kFilterInterface = 0;
// GUID_DEVINTERFACE_HID
constexpr GUID kHidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
using Notified = DWORD(WINAPI*)(void* notification, void* context, DWORD action, const void* data, DWORD size);
using RegisterNotification = ULONG(WINAPI*)(const NotifyFilter*, void* context, Notified, void** notification);
using UnregisterNotification = ULONG(WINAPI*)(void* notification);

struct Manager {
    GetInterfaceProperty interface_property = nullptr;
    LocateNode locate = nullptr;
    GetParent parent = nullptr;
    GetNodeProperty node_property = nullptr;
    RegisterNotification register_notification = nullptr;
    UnregisterNotification unregister_notification = nullptr;
    bool usable() const { return interface_property && locate && parent && node_property; }
};

template <typename Function>
Function look_up(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const Manager& manager() {
    static const Manager found = [] {
        Manager m;
        HMODULE module = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return m;
        m.interface_property = look_up<GetInterfaceProperty>(module, "CM_Get_Device_Interface_PropertyW");
        m.locate = look_up<LocateNode>(module, "CM_Locate_DevNodeW");
        m.parent = look_up<GetParent>(module, "CM_Get_Parent");
        m.node_property = look_up<GetNodeProperty>(module, "CM_Get_DevNode_PropertyW");
        m.register_notification = look_up<RegisterNotification>(module, "CM_Register_Notification");
        m.unregister_notification = look_up<UnregisterNotification>(module, "CM_Unregister_Notification");
        return m;
    }();
    return found;
}

// A property of the interface (`node` 0) or of a device node, as UTF-16.
std::vector<wchar_t> property(const Manager& m, const wchar_t* interface_path, DWORD node, const PropertyKey& key) {
    ULONG type = 0, size = 0;
    const auto ask = [&](BYTE* into) {
        return node == 0 ? m.interface_property(interface_path, &key, &type, into, &size, 0)
                         : m.node_property(node, &key, &type, into, &size, 0);
    };
    if (ask(nullptr) != kBufferSmall || size == 0) return {};
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (ask(reinterpret_cast<BYTE*>(text.data())) != kSuccess) return {};
    return text;
}

std::string narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::string port_of_interface(const Manager& m, const std::wstring& interface_path) {
    const std::vector<wchar_t> instance = property(m, interface_path.c_str(), 0, kInstanceId);
    DWORD node = 0;
    if (instance.empty() || m.locate(&node, instance.data(), 0) != kSuccess) return {};
    // The HID device itself has no location; its USB interface or device does.
    for (int up = 0; up < kMostAncestors && m.parent(&node, node, 0) == kSuccess; ++up) {
        const std::vector<wchar_t> paths = property(m, nullptr, node, kLocationPaths);
        if (paths.empty()) continue;
        std::string first = narrow(paths.data());  // the first string of the list
        // One interface of a composite device: the port is its device's.
        const std::size_t interface_part = first.rfind("#USBMI(");
        if (interface_part != std::string::npos) first.resize(interface_part);
        return first;
    }
    return {};
}

// The manager's notifications, on one event that a host's loop may wait
// on: signalled by a notification (on a thread of the system's), by wake()
// and while the watch is ready. Where the manager cannot notify, the bus is
// listed every kBusPollMs and the descriptor is -1.
class NotifiedWatch final : public BusWatch {
public:
    NotifiedWatch() = default;
    NotifiedWatch(const NotifiedWatch&) = delete;
    NotifiedWatch& operator=(const NotifiedWatch&) = delete;
    ~NotifiedWatch() override {
        // Returns once no callback of it runs any more.
        if (notification_ != nullptr) manager().unregister_notification(notification_);
        if (signal_ != nullptr) CloseHandle(signal_);
    }

    DWORD open() {
        signal_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (signal_ == nullptr) return GetLastError();
        const Manager& m = manager();
        if (m.register_notification == nullptr || m.unregister_notification == nullptr) return 0;
        NotifyFilter filter{};
        filter.size = sizeof filter;
        filter.type = kFilterInterface;
        filter.u.interface_class = kHidInterface;
        if (m.register_notification(&filter, signal_, notified, &notification_) != kSuccess) notification_ = nullptr;
        return 0;
    }

    bool wait(std::uint32_t timeout_ms, std::vector<std::string>&) override {
        const DWORD start = GetTickCount();
        for (;;) {
            const DWORD waited = GetTickCount() - start;
            DWORD step = waited < timeout_ms ? timeout_ms - waited : 0;
            const bool polling = notification_ == nullptr;
            const DWORD due = polling ? poll_due() : INFINITE;
            if (due < step) step = due;
            const bool signalled = WaitForSingleObject(signal_, step) == WAIT_OBJECT_0;
            if (signalled) {
                ResetEvent(signal_);
                if (ready_.load()) SetEvent(signal_);
                if (woken_.exchange(false)) return false;
                if (!polling) return true;  // a notification (or readiness: the watch looks once more)
            }
            if (polling && poll_due() == 0) {
                listed_at_ = GetTickCount();
                first_ = false;
                return true;
            }
            if (!signalled && GetTickCount() - start >= timeout_ms) return false;
        }
    }
    void wake() noexcept override {
        woken_.store(true);
        SetEvent(signal_);
    }
    void set_ready(bool ready) noexcept override {
        ready_.store(ready);
        if (ready) SetEvent(signal_);
    }
    std::intptr_t descriptor() const noexcept override {
        return notification_ != nullptr ? reinterpret_cast<std::intptr_t>(signal_) : -1;
    }
    std::uint32_t poll_ms() const noexcept override { return notification_ != nullptr ? 0 : kBusPollMs; }

private:
    static DWORD WINAPI notified(void*, void* context, DWORD, const void*, DWORD) {
        SetEvent(static_cast<HANDLE>(context));
        return ERROR_SUCCESS;
    }
    // Milliseconds until the bus is to be listed again; 0: now.
    DWORD poll_due() const {
        const DWORD since = GetTickCount() - listed_at_;
        return first_ || since >= kBusPollMs ? 0 : kBusPollMs - since;
    }

    HANDLE signal_ = nullptr;
    void* notification_ = nullptr;
    std::atomic<bool> woken_{false};
    std::atomic<bool> ready_{false};
    bool first_ = true;
    DWORD listed_at_ = 0;
};

}  // namespace

std::unique_ptr<BusWatch> open_bus_watch(int& error) noexcept {
    std::unique_ptr<NotifiedWatch> watch(new (std::nothrow) NotifiedWatch);
    if (!watch) return nullptr;
    error = static_cast<int>(watch->open());
    if (error != 0) return nullptr;
    return watch;
}

std::string port_of(const char* path) noexcept {
    if (path == nullptr) return {};
    try {
        const Manager& m = manager();
        if (!m.usable()) return {};
        // hidapi's path is the interface path in UTF-8.
        const int size = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
        if (size <= 1) return {};
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), size);
        return port_of_interface(m, wide);
    } catch (...) {
        return {};
    }
}

}  // namespace unithid::platform
