// SPDX-License-Identifier: MIT
// The console seam on Windows. The library's C runtime keeps its own stdout
// buffer, apart from that of a host built against another runtime, so every
// message is flushed at once: the library's lines and the host's then come
// out in the order they were printed, and none waits in a buffer that is
// lost when the host ends the process its own way.
//
// The formatting is mingw's own C99 printf, not the system runtime's, so
// that each conversion prints as it does on Linux: the system runtime
// prints an infinite rate as "1.#J". One difference remains: a NaN prints
// as " nan" whatever its sign, where glibc prints "-nan" for the negative
// NaN that 0.0f / 0.0f gives on x86. Line ends are the runtime's: stdout in
// text mode, as the host left it, writes "\n" as "\r\n".
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace unithid {

int platform::print_to_stdout(const char* format, std::va_list args) {
    const int written = __mingw_vfprintf(stdout, format, args);
    std::fflush(stdout);
    return written;
}

int platform::last_error_code() noexcept { return static_cast<int>(::GetLastError()); }

void platform::error_text(int code, char* out, std::size_t size) noexcept {
    if (size == 0) return;
    const auto error = static_cast<DWORD>(code);
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, out, static_cast<DWORD>(size), nullptr);
    if (n == 0) {
        std::snprintf(out, size, "Windows error %lu", static_cast<unsigned long>(error));
        return;
    }
    // The system's text ends with ".\r\n"; a reason is one line.
    std::size_t end = n < size ? n : size - 1;
    while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == '.')) --end;
    out[end] = '\0';
}

// The device and image files are handles, never the C runtime's
// descriptors, so they cannot take the place of standard output.
void platform::reserve_standard_streams() {}

// Windows has no set-user-ID programs.
const char* platform::host_setting(const char* name) noexcept { return std::getenv(name); }

// The path in the ANSI code page, as an image file's; a handle that the
// host's children do not inherit, appended to.
std::FILE* platform::open_trace_file(const char* path) noexcept {
    const HANDLE handle = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_APPEND | _O_WRONLY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* const file = ::_fdopen(fd, "a");
    if (file == nullptr) ::_close(fd);
    return file;
}

}  // namespace unithid
