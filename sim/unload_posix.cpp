// SPDX-License-Identifier: MIT
// The simulated library's unload (dlclose) waits for the calls under way on
// other threads, so that it never unmaps the code under one of them; then
// its units are released as usual (env_realtime.cpp) and the next load sets
// them up afresh. The shipped library stays mapped instead (-z nodelete),
// but the simulated one is what hosts load and unload in their own tests,
// each load with the settings of its variables, so it is unloaded for real.
//
// The process's end does not wait: a call still under way there is left to
// it, as before. The two are told apart by the order in which ELF runs an
// object's ends: at dlclose its destructor functions come before its static
// objects' destructors; at the process's end (exit) the static destructors
// come first, registered as exit handlers, and the destructor functions
// later, from the dynamic loader's own end.
//
// A dlclose from inside a call of the library on the same thread (from a
// line sink or a progress callback) cannot wait for that call: it waits for
// the other threads' calls only, and the call then returns into code that is
// gone. A host unloads a library from outside its calls, as any library.
#include <atomic>
#include <chrono>
#include <thread>

#include "session/call_lock.h"

namespace {

std::atomic<bool> statics_gone{false};

// Constructed with the library's other static objects, so destroyed among
// them: at exit, before the wait below runs.
struct StaticsGone {
    ~StaticsGone() { statics_gone.store(true); }
} statics_gone_marker;

__attribute__((destructor)) void wait_for_calls_at_unload() {
    if (statics_gone.load()) return;  // the process's end
    while (unithid::calls_under_way() > unithid::calls_under_way_here())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace
