// SPDX-License-Identifier: MIT
// The bus seam on Windows, through the configuration manager (cfgmgr32.dll).
// hidapi's path is the HID device's interface path; the device's ancestors
// in the device tree lead to its USB device, whose location path names the
// port chain from the host controller. cfgmgr32.dll is loaded from the
// system directory when first needed, and its functions are looked up by
// name, so that the library loads wherever the DLL or one of them is
// missing (Wine, say): the port is then not known.
#include "platform/bus.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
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

struct Manager {
    GetInterfaceProperty interface_property = nullptr;
    LocateNode locate = nullptr;
    GetParent parent = nullptr;
    GetNodeProperty node_property = nullptr;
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

}  // namespace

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
