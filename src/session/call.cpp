// SPDX-License-Identifier: MIT
#include "session/call.h"

#include <cstdarg>

namespace unithid {
namespace {

// How long a unit must stay quiet before what a cancelled read left owed is
// taken as drained, and how many reports are dropped at most (a memory read
// owes at most 1024 data reports).
constexpr int kDrainQuietMs = 100;
constexpr std::size_t kDrainLimit = 2048;

}  // namespace

Call::Callbacks Call::Callbacks::of(unithid_unit& unit) {
    const std::lock_guard<std::mutex> held(unit.settings);
    return {unit.lines, unit.lines_user, unit.progress, unit.progress_user};
}

Call::Call(unithid_unit& unit) : Call(unit, Callbacks::of(unit)) {}

Call::Call(unithid_unit& unit, const Callbacks& callbacks)
    : unit_(unit),
      sink_(callbacks.lines, callbacks.lines_user),
      progress_(callbacks.progress),
      progress_user_(callbacks.progress_user) {
    unit.cancel.store(false);
    unit.system_error = 0;
    previous_ = route_messages(eleven() ? static_cast<MessageRoute*>(&stdout_) : &sink_);
}

Call::~Call() {
    sink_.finish();
    route_messages(previous_);
    unit_.channel.set_interrupt(nullptr);
}

void Call::progress(std::uint64_t done, std::uint64_t total) {
    if (progress_ == nullptr) return;
    if (progress_(progress_user_, done, total) != 0) unit_.cancel.store(true);
}

bool Call::drain_owed() {
    if (!unit_.owes_reports) return true;
    unit_.channel.set_interrupt(&unit_.cancel);
    unit_.channel.drain(kDrainQuietMs, kDrainLimit);
    unit_.channel.set_interrupt(nullptr);
    if (unit_.cancel.load()) return false;
    unit_.owes_reports = false;
    return true;
}

const Outcome& Call::heard(const Outcome& outcome) {
    if (outcome.ending == Ending::timed_out) print_message("hid_read call timed out\n");
    return outcome;
}

std::int32_t Call::fail(std::int32_t result, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vsay(unit_.reason, format, args);
    va_end(args);
    return result;
}

std::int32_t Call::fail(const Outcome& outcome, const char* after) {
    if (outcome.ok()) return UNITHID_OK;
    describe(unit_.reason, outcome, after);
    return result_of(outcome);
}

}  // namespace unithid
