// SPDX-License-Identifier: MIT
// The simulated library's environment: the real monotonic clock and, unless
// UNITHID_SIM_LINK says otherwise, the full-speed link model, so a host sees
// the unit's latency as with hardware. The unit is set up from the
// process's environment variables (sim_config.h) when the process first
// reaches it, which is when it first opens the unit.
#include <cstdio>

#include "environment.h"
#include "sim_config.h"

namespace unithid::sim {
namespace {

Environment* make_environment() {
    const SimConfig config = sim_config_from_environment();
    auto* env = new Environment(std::make_unique<RealClock>());
    Unit& unit = env->unit();
    unit.set_link_pacing(config.link_pacing);
    // Nothing in the host's process can read the unit's records.
    unit.set_recording(false);

    if (!config.memory_file.empty()) {
        auto memory = std::make_unique<FileMemory>(config.memory_file);
        if (memory->ok()) {
            unit.set_memory(std::move(memory));
        } else {
            std::fprintf(stderr,
                         "unithid-sim: UNITHID_SIM_MEMORY='%s' cannot be opened for reading and "
                         "writing; the memory is held in the process\n",
                         config.memory_file.c_str());
        }
    }
    unit.set_radio_id(config.radio_id, config.radio_delay);
    const Micros start = env->clock().now();
    for (const auto& m : config.messages) unit.volunteer_message(m.first, m.second, start + m.after);
    if (!config.attached) unit.unplug();
    return env;
}

}  // namespace

// Never destroyed: the session closes its device while the library is
// unloaded, after function-local statics would already be gone.
Environment& environment() {
    static Environment* env = make_environment();
    return *env;
}

VirtualClock* virtual_clock() { return nullptr; }

}  // namespace unithid::sim
