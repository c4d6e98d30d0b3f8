// SPDX-License-Identifier: MIT
// The DLL pins itself when it is loaded, as -z nodelete keeps the shipped
// shared library mapped on Linux: a FreeLibrary while another thread is
// inside a call would otherwise unmap the code under that call. Linked into
// the shipped DLL and the simulated one: on Linux the simulated library's
// unload waits for the calls under way instead (sim/unload_posix.cpp), but
// on Windows that wait would hold the loader lock, which a call may need
// (the C run-time's printf looks a module up by name), and deadlock.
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
