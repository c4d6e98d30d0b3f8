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

#include <cstdarg>
#include <cstdio>

namespace unithid {

int print_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = __mingw_vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
    return written;
}

// The device and image files are handles, never the C runtime's
// descriptors, so they cannot take the place of standard output.
void platform::reserve_standard_streams() {}

}  // namespace unithid
