// SPDX-License-Identifier: MIT
// The platform-neutral part of the image file seam: the wrappers that keep
// every exception (an allocation while building a name) inside, around the
// steps that each platform's file implements with its system calls.
#include "platform/image_file.h"

#include "platform/console.h"

namespace unithid {
namespace {

FileProblem system_problem() { return {FileProblem::Kind::system, platform::last_error_code()}; }

}  // namespace

bool ImageWriter::open(const char* path) {
    problem_ = {};
    // A refused target leaves nothing open or made.
    try {
        if (path != nullptr && prepare(path)) return true;
        problem_ = system_problem();  // before discard() touches the system's error
    } catch (...) {
        problem_ = {FileProblem::Kind::system, 0};
    }
    discard();
    return false;
}

bool ImageWriter::write(const std::uint8_t* data, std::size_t length) {
    if (append(data, length)) return true;
    problem_ = system_problem();
    return false;
}

bool ImageWriter::commit() {
    try {
        if (put_in_place()) return true;
        problem_ = system_problem();
    } catch (...) {
        problem_ = {FileProblem::Kind::system, 0};  // the destructor removes what is left
    }
    return false;
}

bool ImageReader::refuse(FileProblem::Kind kind) {
    problem_ = {kind, 0};
    close();
    return false;
}

bool ImageReader::system_failure() {
    problem_ = system_problem();
    close();
    return false;
}

}  // namespace unithid
