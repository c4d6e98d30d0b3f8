// SPDX-License-Identifier: MIT
#include "image/image_source.h"

#include <algorithm>
#include <cstring>

namespace unithid::image {

bool MemorySource::read(std::uint8_t* buffer, std::size_t length, std::size_t& got) {
    got = std::min(length, size_ - at_);
    if (got > 0) std::memcpy(buffer, data_ + at_, got);
    at_ += got;
    return true;
}

bool MemorySource::seek(std::uint64_t offset) {
    at_ = static_cast<std::size_t>(std::min<std::uint64_t>(offset, size_));
    return true;
}

}  // namespace unithid::image
