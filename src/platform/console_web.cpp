// SPDX-License-Identifier: MIT
// The console seam in a browser: standard output is the module's print
// (the page's console), the errors are the C library's errno values that
// the web seams set. A page hears a unit's lines through its line sink
// (unithid_set_lines), never through standard output. There are no
// descriptors to reserve: the device and image files are no descriptors.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace unithid::platform {

int print_to_stdout(const char* format, std::va_list args) { return std::vprintf(format, args); }

int last_error_code() noexcept { return errno; }

void error_text(int error, char* out, std::size_t size) noexcept {
    if (size == 0) return;
    std::snprintf(out, size, "%s", std::strerror(error));
}

void reserve_standard_streams() {}

// A page has no environment, and no file to trace into: a host of the
// module sets a unit's trace sink instead.
const char* host_setting(const char*) noexcept { return nullptr; }

std::FILE* open_trace_file(const char*) noexcept {
    errno = ENOSYS;
    return nullptr;
}

}  // namespace unithid::platform
