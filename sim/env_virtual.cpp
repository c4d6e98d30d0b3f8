// SPDX-License-Identifier: MIT
// The test build's environment: a virtual clock that starts at 0.
#include "environment.h"

namespace unithid::sim {
namespace {
VirtualClock* the_clock = nullptr;
}

// Never destroyed: the session closes a device still open at exit, after
// function-local statics would already be gone.
Environment& environment() {
    static Environment* env = new Environment([] {
        auto clock = std::make_unique<VirtualClock>();
        the_clock = clock.get();
        return clock;
    }());
    return *env;
}

VirtualClock* virtual_clock() {
    environment();
    return the_clock;
}

// A test program is never unloaded: nothing to count.
CallUnderWay::CallUnderWay() = default;
CallUnderWay::~CallUnderWay() = default;
void release_if_unloading() {}

}  // namespace unithid::sim
