// SPDX-License-Identifier: MIT
#include "tools/unitctl/cancel.h"

#include <atomic>
#include <cstring>

#include "tools/unitctl/os.h"

namespace unitctl::cancel {
namespace {

// Everything the handler reads is lock-free and set before it can run.
std::atomic<int> presses{0};
std::atomic<unithid_unit*> current[kMaxUnits] = {};
std::atomic<void (*)(unithid_unit*)> library_cancel{nullptr};
std::atomic<unithid_watch*> current_watch{nullptr};
std::atomic<void (*)(unithid_watch*)> watch_cancel{nullptr};
std::atomic<bool> have_temporary{false};
std::atomic<bool> is_patient{false};
char temporary[4096];

// Presses before the one that cancels the calls under way.
int spared() { return is_patient.load() ? 1 : 0; }

void end_watch_wait() {
    unithid_watch* watch = current_watch.load();
    const auto end_wait = watch_cancel.load();
    if (watch != nullptr && end_wait != nullptr) end_wait(watch);
}

void on_interrupt() {
    const int before = presses.fetch_add(1);
    if (before < spared()) {
        end_watch_wait();
        return;
    }
    if (before == spared()) {
        const auto cancel = library_cancel.load();
        for (auto& slot : current) {
            unithid_unit* unit = slot.load();
            if (unit != nullptr && cancel != nullptr) cancel(unit);
        }
        end_watch_wait();
        return;
    }
    if (have_temporary.load()) os::remove_now(temporary);
    os::exit_now("\nunitctl: interrupted again: stopped at once\n", kExitStatus);
}

}  // namespace

void install() { os::on_interrupt(on_interrupt); }

void set_unit(unithid_unit* unit, void (*cancel)(unithid_unit*)) {
    for (auto& slot : current) slot.store(nullptr);
    if (unit != nullptr) add_unit(unit, cancel);
}

void add_unit(unithid_unit* unit, void (*cancel)(unithid_unit*)) {
    library_cancel.store(cancel);
    for (auto& slot : current) {
        unithid_unit* empty = nullptr;
        if (slot.compare_exchange_strong(empty, unit)) break;
    }
    // A unit opened after a Ctrl-C is cancelled as its call begins: the
    // commands check the tool's flag between calls.
}

void remove_unit(unithid_unit* unit) {
    for (auto& slot : current) {
        unithid_unit* mine = unit;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

void set_watch(unithid_watch* watch, void (*cancel)(unithid_watch*)) {
    current_watch.store(nullptr);
    watch_cancel.store(cancel);
    current_watch.store(watch);
}

bool requested() { return presses.load() > spared(); }

void patient() { is_patient.store(true); }

bool stopping() { return presses.load() != 0; }

void keep_temporary(const std::string& path) {
    have_temporary.store(false);
    if (path.size() >= sizeof temporary) return;
    std::memcpy(temporary, path.c_str(), path.size() + 1);
    have_temporary.store(true);
}

void forget_temporary() { have_temporary.store(false); }

}  // namespace unitctl::cancel
