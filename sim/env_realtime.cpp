// SPDX-License-Identifier: MIT
// The simulated library's environment: the real monotonic clock and, unless
// UNITHID_SIM_LINK says otherwise, the full-speed link model, so a host sees
// the unit's latency as with hardware. The units are set up from the
// process's environment variables (sim_config.h) when the process first
// reaches the bus, which is when it first lists or opens a unit.
//
// A host may load and unload the library many times (dlopen, dlclose), so
// the environment, with its memory and its memory files, is released when
// the library is unloaded, and made afresh when it is loaded again. Not
// while a hidapi call of the backend is under way or a handle is open,
// though: at unload, a call of another thread may still be inside the
// library (at the end of the process, when the library is not unloaded but
// its destructors run all the same), and the session closes a device it
// still holds only after this file's destructors have run. So the last of
// these releases it: the end of the library, or the close of the last
// handle after it. Whatever is still in use then is left to the end of the
// process, as before.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "environment.h"
#include "sim_config.h"

#include <algorithm>

namespace unithid::sim {
namespace {

// When the library was loaded: the origin of UNITHID_SIM_SCHEDULE.
const Micros loaded_at = RealClock().now();

std::atomic<Environment*> the_environment{nullptr};
std::atomic<long> calls_under_way{0};
std::atomic<bool> unloading{false};
std::mutex making;

Environment* make_environment() {
    const SimConfig config = sim_config_from_environment();
    auto* env = new Environment(std::make_unique<RealClock>(), config.units);
    const Micros start = env->clock().now();
    for (std::size_t i = 0; i < env->unit_count(); ++i) {
        Unit& unit = env->unit(i);
        unit.set_link_pacing(config.link_pacing);
        // Nothing in the host's process can read the unit's records.
        unit.set_recording(false);

        const std::string file = memory_file_of_unit(config.memory_file, i);
        if (!file.empty()) {
            auto memory = std::make_unique<FileMemory>(file);
            if (memory->ok()) {
                unit.set_memory(std::move(memory));
            } else {
                std::fprintf(stderr,
                             "unithid-sim: UNITHID_SIM_MEMORY='%s' cannot be opened for reading "
                             "and writing; the memory of unit %u is held in the process\n",
                             file.c_str(), static_cast<unsigned>(i + 1));
            }
        }
        unit.set_radio_id(config.radio_id, config.radio_delay);
        for (const auto& m : config.messages)
            unit.volunteer_message(m.first, m.second, start + m.after);
        if (!config.attached) unit.unplug();
        if (std::find(config.refusing.begin(), config.refusing.end(), i + 1) != config.refusing.end())
            unit.refuse_always(7);
        if (i < config.serials.size()) env->set_serial(i, config.serials[i]);
    }
    std::vector<Environment::BusEvent> schedule;
    for (const ScheduledEvent& e : config.schedule)
        schedule.push_back(Environment::BusEvent{loaded_at + e.after, e.unit, e.arrives});
    env->set_schedule(std::move(schedule));
    env->replug_on_reset = config.reset_replug;
    return env;
}

// Releases the environment if nothing can be using it. A call that begins
// meanwhile counts itself before it looks at the environment, and this
// looks at the count after taking the environment away: either that call
// finds no environment (and makes one of its own), or this sees it and
// leaves the environment to it.
void release() {
    Environment* env = the_environment.load();
    if (env == nullptr || calls_under_way.load() != 0 || env->open_handles != 0) return;
    if (!the_environment.compare_exchange_strong(env, nullptr)) return;
    if (calls_under_way.load() != 0) return;  // left to the process's end
    delete env;
}

// The end of the library: at dlclose, or at the end of the process.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
        unloading.store(true);
        release();
    }
} release_at_unload;

}  // namespace

Environment& environment() {
    if (Environment* env = the_environment.load()) return *env;
    std::lock_guard<std::mutex> hold(making);
    if (Environment* env = the_environment.load()) return *env;
    Environment* env = make_environment();
    the_environment.store(env);
    return *env;
}

VirtualClock* virtual_clock() { return nullptr; }

CallUnderWay::CallUnderWay() { calls_under_way.fetch_add(1); }
CallUnderWay::~CallUnderWay() { calls_under_way.fetch_sub(1); }

void release_if_unloading() {
    if (unloading.load()) release();
}

}  // namespace unithid::sim
