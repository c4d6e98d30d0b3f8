// SPDX-License-Identifier: MIT
// The platform-neutral part of the image stream seam: the record of why a
// step failed, read at the moment it failed (the system's error code, or
// the library's own refusal), the stream closed with it.
#include "platform/image_stream.h"

#include "platform/console.h"

namespace unithid {

bool ImageStream::refuse(FileProblem::Kind kind) {
    problem_ = FileProblem::refusal(kind);
    close();
    return false;
}

bool ImageStream::system_failure() {
    problem_ = {FileProblem::Kind::system, platform::last_error_code(), 0, 0};
    close();
    return false;
}

}  // namespace unithid
