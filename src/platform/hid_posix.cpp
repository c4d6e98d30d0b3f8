// SPDX-License-Identifier: MIT
// The hidapi seam's hook on a POSIX host.
#include "platform/hid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace unithid::platform {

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

}  // namespace unithid::platform
