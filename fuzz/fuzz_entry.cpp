// SPDX-License-Identifier: MIT
// The entry points of every fuzz target that drives the library in front of
// the scripted unit: output silenced, a run begun on each input, the target
// run on it, and no device handle left open at its end.
#include <cstdint>
#include <cstdlib>

#include "scripted_unit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unithid::fuzz::silence_output_unless_shown();
    unithid::fuzz::set_up_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    unithid::fuzz::begin(data, size);
    unithid::fuzz::run_target();
    if (unithid::fuzz::open_handles() != 0) std::abort();
    return 0;
}
