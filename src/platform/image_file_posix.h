// SPDX-License-Identifier: MIT
// Test-only switches of the POSIX image file, so that paths a test machine
// does not take by itself run in the tests: the named temporary file of a
// system without O_TMPFILE, and a file system whose names are shorter.
// Not for the library's own use; each holds until it is switched back.
#pragma once

#include <cstddef>

namespace unithid::platform::posix_testing {

// On: new images are named temporary files from the start, as where the
// kernel or the file system has no O_TMPFILE.
void use_named_temporaries(bool on);

// The name limit to take for every directory instead of the file system's
// own; 0 goes back to the file system's.
void set_name_limit(std::size_t limit);

}  // namespace unithid::platform::posix_testing
