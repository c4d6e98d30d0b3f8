// SPDX-License-Identifier: MIT
#include "session/call.h"

#include <cstdarg>
#include <cstdint>

#include "platform/clock.h"
#include "protocol/control_commands.h"
#include "protocol/exchange.h"
#include "session/opening.h"

namespace unithid {
namespace {

// A message reply among what a settle drops: kept for the next message read.
void keep_message(void* context, const std::uint8_t* block) {
    (void)keep_if_message(*static_cast<UnitState*>(context), block);
}

}  // namespace

Call::Callbacks Call::Callbacks::of(unithid_unit& unit) {
    const std::lock_guard<std::mutex> held(unit.settings);
    return {unit.lines, unit.lines_user, unit.progress,        unit.progress_user,   unit.trace,
            unit.trace_user, unit.message_wait_ms, unit.capture_wait_ms, unit.retries};
}

Call::Call(unithid_unit& unit) : Call(unit, Callbacks::of(unit)) {}

Call::Call(unithid_unit& unit, const Callbacks& callbacks)
    : unit_(unit),
      keeper_(unit),
      tracer_(callbacks.trace, callbacks.trace_user, unit.path),
      sink_(callbacks.lines, callbacks.lines_user),
      progress_(callbacks.progress),
      progress_user_(callbacks.progress_user),
      message_wait_ms_(callbacks.message_wait_ms),
      capture_wait_ms_(callbacks.capture_wait_ms),
      retries_(callbacks.retries) {
    unit.cancel.store(false);
    unit.system_error = 0;
    previous_ = route_messages(eleven() ? static_cast<MessageRoute*>(&stdout_) : &sink_);
    if (!eleven()) unit.channel.set_sorter(&keeper_);
    if (tracer_.active()) unit.channel.set_trace(&tracer_);
}

Call::~Call() {
    sink_.finish();
    route_messages(previous_);
    unit_.channel.set_interrupt(nullptr);
    unit_.channel.set_sorter(nullptr);
    unit_.channel.set_trace(nullptr);
}

std::uint32_t Call::message_wait_ms() const {
    return message_wait_ms_ == UNITHID_WAIT_DEFAULT ? kReplyTimeoutMs : message_wait_ms_;
}

std::uint32_t Call::capture_wait_ms(std::uint8_t wait_seconds) const {
    return capture_wait_ms_ == UNITHID_WAIT_DEFAULT ? identifier_wait_ms(wait_seconds) : capture_wait_ms_;
}

void Call::progress(std::uint64_t done, std::uint64_t total) {
    if (progress_ == nullptr) return;
    if (progress_(progress_user_, done, total) != 0) unit_.cancel.store(true);
}

Outcome Call::settle(Reads reads) {
    UnitState* const state = unit_.state;
    if (eleven() || state == nullptr || reads == Reads::nothing) return {};
    std::uint32_t left = 0;
    if (state->owes_identifier && !identifier_owed(left)) {
        // The earlier capture's time is up: its identifier comes no more, but
        // may be waiting unread. What is queued now goes, messages kept.
        if (unit_.channel.drain(0, kDrainLimit, keep_message, state) != ReadEnd::done)
            return heard(Outcome::fail(Ending::read_error, "the unit's earlier reply (to drop it)"));
        state->owes_identifier = false;
    }
    if (state->owes_stream) {
        unit_.channel.set_interrupt(&unit_.cancel);
        const ReadEnd drained = unit_.channel.drain(kDrainQuietMs, kDrainLimit);
        unit_.channel.set_interrupt(nullptr);
        if (drained == ReadEnd::interrupted)
            return Outcome::fail(Ending::interrupted, "the unit's earlier reply to be dropped");
        if (drained != ReadEnd::done)
            return heard(Outcome::fail(Ending::read_error, "the unit's earlier reply (to drop it)"));
        state->owes_stream = false;
    }
    if (reads != Reads::memory) return {};
    unit_.channel.set_interrupt(&unit_.cancel);
    const Outcome waited = heard(await_owed_identifier(UINT32_MAX), Asked::nothing);
    unit_.channel.set_interrupt(nullptr);
    return waited;
}

bool Call::identifier_owed(std::uint32_t& left_ms) {
    UnitState* const state = unit_.state;
    if (eleven() || state == nullptr || !state->owes_identifier) return false;
    // Once its time is up the note stays, for the next settle to look for
    // the identifier among what is queued.
    const auto left = static_cast<std::int32_t>(state->identifier_until - platform::tick_ms());
    if (left <= 0) return false;
    left_ms = static_cast<std::uint32_t>(left);
    return true;
}

void Call::owe_identifier(std::uint32_t until) {
    if (eleven() || unit_.state == nullptr) return;
    unit_.state->owes_identifier = true;
    unit_.state->identifier_until = until;
}

Outcome Call::await_owed_identifier(std::uint32_t limit_ms) {
    std::uint32_t left = 0;
    if (!identifier_owed(left)) return {};
    const bool whole = left <= limit_ms;
    std::uint8_t report[1];
    const Outcome got = read_reply(unit_.channel, report, 1, whole ? left : limit_ms,
                                   "the identifier of an earlier capture, which the unit is still catching,",
                                   Framing::reply);
    if (!got.ok() && !(got.ending == Ending::timed_out && whole)) return got;
    unit_.state->owes_identifier = false;
    return {};
}

Outcome Call::heard(const Outcome& outcome, Asked asked) {
    if (outcome.ending == Ending::timed_out) print_message("hid_read call timed out\n");
    if (unit_.state == nullptr) return outcome;
    const bool failed_io = outcome.ending == Ending::read_error || outcome.ending == Ending::not_written;
    if (!eleven() && failed_io && !unit_listed(unit_.path)) {
        leave_bus(unit_);
        return Outcome{Ending::gone, outcome.ending == Ending::not_written ? std::uint8_t{1} : std::uint8_t{0},
                       outcome.step, 0};
    }
    // Whatever failed, the unit may still be sending: even a refusal may
    // have been a report of another exchange read as one. Only a wait for
    // what was never asked (a message), or for an identifier (which the
    // unit's state notes itself), leaves nothing owed when it ends early.
    const bool waited_only = asked == Asked::nothing &&
                             (outcome.ending == Ending::timed_out || outcome.ending == Ending::interrupted);
    if (!outcome.ok() && outcome.ending != Ending::no_time && !waited_only) unit_.state->owes_stream = true;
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
