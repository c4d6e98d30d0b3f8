// The test build's environment: a virtual clock that starts at 0.
#include "environment.h"

namespace unithid::sim {
namespace {
VirtualClock* the_clock = nullptr;
}

Environment& environment() {
    static Environment env([] {
        auto clock = std::make_unique<VirtualClock>();
        the_clock = clock.get();
        return clock;
    }());
    return env;
}

VirtualClock* virtual_clock() {
    environment();
    return the_clock;
}

}  // namespace unithid::sim
