// SPDX-License-Identifier: MIT
// The image stream seam in a browser: a page reaches no file by its path.
// It reads the file the user chose or dropped itself and hands the bytes to
// the image calls that take a buffer (unithid_load_image_data and the
// like), so every open here is refused as unsupported (ENOTSUP) before the
// unit is addressed, and nothing else is ever reached.
#include <cerrno>

#include "platform/image_stream.h"

namespace unithid {

struct ImageStream::State {};

ImageStream::ImageStream() = default;
ImageStream::~ImageStream() = default;

bool ImageStream::open(const char* /*path*/) {
    size_ = 0;
    errno = ENOTSUP;
    return system_failure();
}

bool ImageStream::read(std::uint8_t* /*buffer*/, std::size_t /*length*/, std::size_t& got) {
    got = 0;
    errno = EBADF;
    return system_failure();
}

bool ImageStream::seek(std::uint64_t /*offset*/) {
    errno = EBADF;
    return system_failure();
}

void ImageStream::close() { state_.reset(); }

}  // namespace unithid
