// SPDX-License-Identifier: MIT
// Tests that cannot be set up on one platform skip there, saying why. The
// reasons live here, in one place; a test names one:
//     UNITHID_SKIP_ON_WINDOWS(kSkipExitOrder);
// Whole test programs that are POSIX-only are listed in tests/CMakeLists.txt.
#pragma once

#include <gtest/gtest.h>

namespace unithid::testing {

// The check runs in a destructor-attribute function after the C++ static
// objects are gone, an order that ELF gives and the Windows C run-time does
// not.
inline constexpr const char* kSkipExitOrder =
    "the at-exit check relies on ELF running destructor functions after static objects";

}  // namespace unithid::testing

#ifdef _WIN32
#define UNITHID_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define UNITHID_SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif
