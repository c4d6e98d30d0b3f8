// SPDX-License-Identifier: MIT
// The console seam on a POSIX host: stdout, no flush.
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

namespace platform {

void reserve_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, unless another thread of the
        // host took it meanwhile. Kept open for good (and inherited, as a
        // standard stream is), so nothing of the library can land there.
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) return;
        if (null > STDERR_FILENO) ::close(null);
    }
}

}  // namespace platform

}  // namespace unithid
