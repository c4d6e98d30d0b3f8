// SPDX-License-Identifier: MIT
// The platform-neutral part of the image file seam: the wrappers that keep
// every exception (an allocation while building a name) inside, around the
// steps that each platform's file implements with its system calls, and the
// record of why a step failed. Each step records its own problem at the
// moment it fails (system_failure reads the system's error then, before any
// later call can change it); a wrapper never guesses one afterwards.
#include "platform/image_file.h"

#include "platform/console.h"

namespace unithid {

bool ImageWriter::open(const char* path) {
    problem_ = {};
    written_ = 0;
    // A refused target leaves nothing open or made.
    try {
        if (path != nullptr && prepare(path)) return true;
    } catch (...) {
        problem_ = FileProblem::refusal(FileProblem::Kind::no_memory);
    }
    discard();
    return false;
}

bool ImageWriter::write(const std::uint8_t* data, std::size_t length) { return append(data, length); }

bool ImageWriter::commit() {
    try {
        return put_in_place();
    } catch (...) {
        // The destructor removes what is left.
        return refuse(FileProblem::Kind::no_memory);
    }
}

bool ImageWriter::system_failure() {
    problem_ = {FileProblem::Kind::system, platform::last_error_code(), 0, 0};
    return false;
}

bool ImageWriter::refuse(FileProblem::Kind kind, int error) {
    problem_ = FileProblem::refusal(kind, error);
    return false;
}

}  // namespace unithid
