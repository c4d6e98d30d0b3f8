// SPDX-License-Identifier: MIT
// The image file seam in a browser: a page reaches no file by its path. It
// reads the file the user chose or dropped itself and hands the bytes to
// the image calls that take a buffer, and offers what a dump hands its
// writer (unithid_dump_image_to) as a download; so every open here is
// refused as unsupported (ENOTSUP), before the unit is addressed, and
// nothing else is ever reached.
#include <cerrno>

#include "platform/image_file.h"

namespace unithid {

struct ImageWriter::State {};

ImageWriter::ImageWriter() = default;
ImageWriter::~ImageWriter() { discard(); }

void ImageWriter::discard() { state_.reset(); }

bool ImageWriter::prepare(const char* /*path*/) {
    errno = ENOTSUP;
    return false;
}

bool ImageWriter::append(const std::uint8_t* /*data*/, std::size_t /*length*/) {
    errno = ENOTSUP;
    return false;
}

bool ImageWriter::put_in_place() {
    errno = ENOTSUP;
    return false;
}


}  // namespace unithid
