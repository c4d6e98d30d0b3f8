// SPDX-License-Identifier: MIT
// The image stream seam on POSIX: a descriptor opened without blocking (a
// FIFO or a terminal is refused, not waited on), kept off the standard
// descriptors, read with read() and moved with lseek().
#include "platform/image_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace unithid {

// Opens, reads and repositions one regular file through a descriptor that State owns and its
// destructor closes. A successful open has to come before read or seek, which fail with EBADF when
// no state exists. Where no system call has set errno, the code sets it just before
// system_failure.
struct ImageStream::State {
    int fd = -1;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

ImageStream::ImageStream() = default;
ImageStream::~ImageStream() = default;

bool ImageStream::open(const char* path) {
    // Dropping the earlier state first means a failed reopen cannot leave the old file readable.
    close();
    problem_ = {};
    size_ = 0;
    platform::reserve_standard_streams();
    try {
        state_ = std::make_unique<State>();
    } catch (...) {
        errno = ENOMEM;
        return system_failure();
    }
    state_->fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    // fstat asks the open descriptor, not the path, so type and size belong to the file actually
    // opened.
    if (state_->fd < 0 || ::fstat(state_->fd, &info) != 0) return system_failure();
    if (S_ISDIR(info.st_mode)) return refuse(FileProblem::Kind::directory);
    if (!S_ISREG(info.st_mode)) return refuse(FileProblem::Kind::not_regular);
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool ImageStream::read(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (!state_) {
        errno = EBADF;
        return system_failure();
    }
    for (;;) {
        const ssize_t n = ::read(state_->fd, buffer, length);
        // A signal before any byte arrived is retried; a short count is passed on as it is.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_failure();
        got = static_cast<std::size_t>(n);
        return true;
    }
}

bool ImageStream::seek(std::uint64_t offset) {
    if (!state_) {
        errno = EBADF;
        return system_failure();
    }
    // 2^63 or more would turn negative in a signed 64-bit off_t.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return system_failure();
    }
    if (::lseek(state_->fd, static_cast<off_t>(offset), SEEK_SET) < 0) return system_failure();
    return true;
}

void ImageStream::close() { state_.reset(); }

}  // namespace unithid
