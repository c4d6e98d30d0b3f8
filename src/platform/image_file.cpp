// SPDX-License-Identifier: MIT
// The platform-neutral part of the image file seam: the wrappers that keep
// every exception (an allocation while building a name) inside, around the
// steps that each platform's file implements with its system calls.
#include "platform/image_file.h"

namespace unithid {

bool ImageWriter::open(const char* path) {
    // A refused target leaves nothing open or made.
    try {
        if (path != nullptr && prepare(path)) return true;
    } catch (...) {
    }
    discard();
    return false;
}

bool ImageWriter::commit() {
    try {
        return put_in_place();
    } catch (...) {
        return false;  // the destructor removes what is left
    }
}

}  // namespace unithid
