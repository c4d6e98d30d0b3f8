// The simulated library's environment: the real monotonic clock and the
// full-speed link model, so a host sees the unit's latency as with hardware.
#include "environment.h"

namespace unithid::sim {

Environment& environment() {
    static Environment env = [] {
        Environment e(std::make_unique<RealClock>());
        e.unit().set_link_pacing(true);
        return e;
    }();
    return env;
}

VirtualClock* virtual_clock() { return nullptr; }

}  // namespace unithid::sim
