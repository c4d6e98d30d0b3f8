// SPDX-License-Identifier: MIT
// The thread seam on Windows: no thread is cancelled there. The module
// that holds the library pins itself when it is loaded, as -z nodelete
// does on Linux: a FreeLibrary while another thread is inside a call would
// otherwise unmap the code under that call.
#include "platform/thread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace unithid::platform {
namespace {

[[maybe_unused]] const bool pinned = [] {
    HMODULE self = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&defer_cancellation), &self) != 0;
}();

}  // namespace

CancelState defer_cancellation() noexcept { return CancelState{}; }

void resume_cancellation(const CancelState&) {}

}  // namespace unithid::platform
