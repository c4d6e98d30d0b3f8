// SPDX-License-Identifier: MIT
// The console seam on a POSIX host: stdout, no flush.
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace unithid {

namespace platform {

int print_to_stdout(const char* format, std::va_list args) { return std::vprintf(format, args); }

int last_error_code() noexcept { return errno; }

void error_text(int error, char* out, std::size_t size) noexcept {
    if (size == 0) return;
    // The XSI strerror_r fills `out`; the GNU one may return a static text.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = ::strerror_r(error, out, size);
    if (text != out) std::snprintf(out, size, "%s", text);
#else
    if (::strerror_r(error, out, size) != 0) std::snprintf(out, size, "error %d", error);
#endif
}

const char* host_setting(const char* name) noexcept {
#if defined(__GLIBC__)
    return ::secure_getenv(name);
#else
    if (::getuid() != ::geteuid() || ::getgid() != ::getegid()) return nullptr;
    return std::getenv(name);
#endif
}

std::FILE* open_trace_file(const char* path) noexcept {
    reserve_standard_streams();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    std::FILE* const file = ::fdopen(fd, "a");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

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
