// SPDX-License-Identifier: MIT
// Tests that cannot be set up on one platform skip there, saying why. The
// reasons live here, in one place; a test names one:
//     UNITHID_SKIP_ON_WINDOWS(kSkipExitOrder);
// Whole test programs that are POSIX-only are listed in tests/CMakeLists.txt.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>

namespace unithid::testing {

// The check runs in a destructor-attribute function after the C++ static
// objects are gone, an order that ELF gives and the Windows C run-time does
// not.
inline constexpr const char* kSkipExitOrder =
    "the at-exit check relies on ELF running destructor functions after static objects";

// Paths only POSIX has (/dev/null, /dev/full, FIFOs, PATH_MAX, alarm() to
// end a wait on a pipe); the Windows image file's own refusals are tested in
// image_file_windows_test.
inline constexpr const char* kSkipPosixPaths =
    "POSIX devices, FIFOs and path limits; Windows paths are tested in image_file_windows_test";

// The longest name of one path component: NAME_MAX where the C library has
// it, 255 on Windows (NTFS; and the Linux file systems under Wine).
#ifdef NAME_MAX
inline constexpr std::size_t kNameMax = NAME_MAX;
#else
inline constexpr std::size_t kNameMax = 255;
#endif

}  // namespace unithid::testing

#ifdef _WIN32
#define UNITHID_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define UNITHID_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif
