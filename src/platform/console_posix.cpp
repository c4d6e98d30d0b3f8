// SPDX-License-Identifier: MIT
// The console seam on a POSIX host: stdout, no flush.
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

namespace unithid {

int print_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vprintf(format, args);
    va_end(args);
    return written;
}

}  // namespace unithid
