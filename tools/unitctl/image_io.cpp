// SPDX-License-Identifier: MIT
#include "tools/unitctl/image_io.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/names.h"
#include "tools/unitctl/os.h"

namespace unitctl {

InputFile::~InputFile() {
    if (spool_ != -1) os::close_fd(spool_);
    if (!remove_.empty()) {
        os::remove_now(remove_.c_str());
        cancel::forget_temporary();
    }
}

int InputFile::copy(Context& c, int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (cancel::requested()) return c.interrupted();
        if (!os::wait_readable(in, 100)) continue;
        const long n = os::read_some(in, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return c.fail("cannot read " + name_ + ": " + os::error_text(errno), kBadImage);
        if (n == 0) return kOk;
        if (!os::write_all(out, buffer.data(), static_cast<std::size_t>(n)))
            return c.fail("cannot copy " + name_ + " into a temporary file: " + os::error_text(errno), kBadImage);
    }
}

int InputFile::open(Context& c, const std::string& file) {
    const bool std_in = file == "-";
    name_ = std_in ? "standard input" : printable(file);
    if (!std_in && !os::is_special_file(file)) {
        path_ = file;
        return kOk;
    }
    if (!std_in && os::is_directory(file)) return c.fail("cannot read " + name_ + ": is a directory", kBadImage);
    const int in = os::open_stream(file);
    if (in == -1) return c.fail("cannot read " + name_ + ": " + os::error_text(errno), kBadImage);
    spool_ = os::make_spool(path_, remove_);
    if (spool_ == -1) {
        const int e = errno;
        os::close_fd(in);
        return c.fail("cannot copy " + name_ + " into a temporary file: " + os::error_text(e), kBadImage);
    }
    if (!remove_.empty()) cancel::keep_temporary(remove_);
    const int status = copy(c, in, spool_);
    if (!std_in) os::close_fd(in);
    return status;
}

StreamTarget::~StreamTarget() {
    if (fd_ > 2) os::close_fd(fd_);
}

bool StreamTarget::wanted(const std::string& file) {
    return file == "-" || os::is_standard_output(file) || (os::is_special_file(file) && !os::is_directory(file));
}

bool StreamTarget::open(const std::string& file, std::string& error) {
    // Standard output by its name (/dev/stdout) is taken as "-": it may be
    // a regular file there, which the library would replace by a rename.
    if (file == "-" || os::is_standard_output(file)) {
        std::fflush(stdout);
        os::binary_mode(1);
        fd_ = 1;
        name_ = "standard output";
        return true;
    }
    name_ = printable(file);
    fd_ = os::open_special(file);
    if (fd_ != -1) return true;
    error = name_ + ": " + (errno == ENXIO ? std::string("a FIFO with no reader") : os::error_text(errno));
    return false;
}

int StreamTarget::write(void* user, const void* data, std::uint32_t size) {
    auto* self = static_cast<StreamTarget*>(user);
    if (os::write_all(self->fd_, static_cast<const char*>(data), size)) return 0;
    self->errno_ = errno;
    return 1;
}

std::string StreamTarget::error() const { return errno_ == 0 ? std::string() : name_ + ": " + os::error_text(errno_); }

}  // namespace unitctl
