// SPDX-License-Identifier: MIT
// The shipped DLL pins itself when it is loaded, as -z nodelete keeps the
// shared library mapped on Linux: a FreeLibrary while another thread is
// inside a call would otherwise unmap the code under that call. Linked
// into the shipped DLL only.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

void anchor() {}

[[maybe_unused]] const bool pinned = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&anchor), &self) != 0;
}();

}  // namespace
