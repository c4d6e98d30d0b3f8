// SPDX-License-Identifier: MIT
// The simulated library's control call (include/unithid_sim.h).
#include "unithid_sim.h"

#include "environment.h"

extern "C" int32_t unithid_sim_plug(uint32_t unit, int32_t present) {
    try {
        unithid::sim::CallUnderWay use;
        unithid::sim::Environment& env = unithid::sim::environment();
        if (unit == 0 || unit > env.unit_count()) return UNITHID_E_ARGUMENT;
        env.set_present(unit - 1, present != 0);
        return UNITHID_OK;
    } catch (...) {
        return UNITHID_E_NO_MEMORY;
    }
}
