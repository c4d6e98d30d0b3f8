// The simulated library's environment: the real monotonic clock and the
// full-speed link model, so a host sees the unit's latency as with hardware.
#include "environment.h"

namespace unithid::sim {

// Never destroyed: the session closes its device while the library is
// unloaded, after function-local statics would already be gone.
Environment& environment() {
    static Environment* env = [] {
        auto* e = new Environment(std::make_unique<RealClock>());
        e->unit().set_link_pacing(true);
        return e;
    }();
    return *env;
}

VirtualClock* virtual_clock() { return nullptr; }

}  // namespace unithid::sim
