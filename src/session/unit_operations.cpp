// SPDX-License-Identifier: MIT
#include "session/unit_operations.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "protocol/control_commands.h"
#include "protocol/exchange.h"
#include "protocol/memory_transfer.h"
#include "session/call.h"
#include "session/call_memory.h"
#include "session/opening.h"
#include "transfer/file_transfer.h"

namespace unithid::operations {
namespace {

// How far tick `later` is after tick `earlier`, in ms (negative: before).
std::int32_t ticks_after(std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::int32_t>(later - earlier);
}

// The unit's state, on a handle's call that owes in-step bookkeeping; null
// for the eleven (which stay as they are: session/unit.h) and a unit not
// open.
UnitState* in_step_state(Call& call) { return call.eleven() ? nullptr : call.unit().state; }

// A timeout said as the whole wait of the call, however it was read.
Outcome within(Outcome outcome, std::uint32_t timeout_ms) {
    if (outcome.ending == Ending::timed_out) outcome.waited_ms = timeout_ms;
    return outcome;
}

// One message an open kept, oldest first; false when none was.
bool take_kept(UnitState* state, std::array<std::uint8_t, 13>& reply) {
    if (state == nullptr || state->kept_count == 0) return false;
    reply = state->kept[0];
    std::copy(state->kept.begin() + 1, state->kept.begin() + static_cast<long>(state->kept_count),
              state->kept.begin());
    --state->kept_count;
    return true;
}

// The next message: one the unit had volunteered when it was opened, else
// the next report. While an earlier capture's identifier may still come, a
// report that is no message reply is that identifier: it is dropped and
// the read goes on for the rest of its wait.
Outcome next_message(Call& call, std::uint32_t& first, std::uint32_t& second) {
    std::array<std::uint8_t, 13> kept{};
    if (take_kept(in_step_state(call), kept)) return decode_message(kept.data(), first, second);
    const std::uint32_t timeout = call.message_wait_ms();
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t rest = timeout;
    std::uint32_t left = 0;
    while (call.identifier_owed(left)) {
        std::uint8_t reply[kMessageReplySize];
        const Outcome got = read_reply(call.channel(), reply, kMessageReplySize, rest, "a message of the unit");
        if (!got.ok()) return within(got, timeout);
        if (is_message_reply(reply)) return decode_message(reply, first, second);
        call.unit().state->owes_identifier = false;  // that was the identifier: dropped
        const std::uint32_t waited = platform::tick_ms() - start;
        rest = waited < timeout ? timeout - waited : 0;
    }
    return within(read_message_values(call.channel(), first, second, rest), timeout);
}

// A capture: the command and its acknowledgement, then the identifier. One
// that ends before the unit's capture does (a cancel) leaves the
// identifier owed until the unit's capture ends.
Outcome capture(Call& call, std::uint8_t wait_seconds, bool long_id, std::uint64_t& id) {
    const std::uint32_t unit_tries = identifier_wait_ms(wait_seconds);
    const std::uint32_t wait_ms = call.capture_wait_ms(wait_seconds);
    const Outcome earlier = call.heard(call.await_owed_identifier(wait_ms), Call::Asked::nothing);
    if (!earlier.ok()) return earlier;
    const std::uint32_t sent = platform::tick_ms();
    const Outcome started = call.heard(start_capture(call.channel(), wait_seconds));
    // Unless the unit refused it, a capture whose acknowledgement did not
    // come whole may be under way in the unit all the same.
    if (!started.ok() && started.ending != Ending::refused) call.owe_identifier(sent + kReplyTimeoutMs + unit_tries);
    if (!started.ok()) return started;
    const std::uint32_t acknowledged = platform::tick_ms();
    const Outcome got = call.heard(await_identifier(call.channel(), wait_ms, long_id, id), Call::Asked::nothing);
    const bool unit_goes_on = ticks_after(acknowledged + unit_tries, platform::tick_ms()) > 0;
    if ((got.ending == Ending::interrupted || got.ending == Ending::timed_out) && unit_goes_on)
        call.owe_identifier(acknowledged + unit_tries);
    return got;
}

// A handle's region that passes the top of the address space is refused
// before anything is sent or drained (the eleven's wraps, as it always did).
std::int32_t refuse_past_the_end(Call& call, std::uint32_t address, std::uint32_t size) {
    if (call.eleven() || size == 0 || address + (std::uint64_t{size} - 1) <= 0xFFFFFFFFull) return UNITHID_OK;
    return call.fail(UNITHID_E_ARGUMENT, "the region of %u bytes at 0x%08X passes 0xFFFFFFFF",
                     static_cast<unsigned>(size), static_cast<unsigned>(address));
}

}  // namespace

std::int32_t reset_unit(unithid_unit* unit) noexcept {
    return on_unit(unit, Reads::nothing, [](Call& call) { return call.fail(call.heard(send_reset(call.channel()))); });
}

std::int32_t refresh_parameters(unithid_unit* unit) noexcept {
    return on_unit(unit, Reads::nothing,
                   [](Call& call) { return call.fail(call.heard(send_refresh(call.channel()))); });
}

std::int32_t rtc_update(unithid_unit* unit) noexcept {
    return on_unit(unit, Reads::nothing, [](Call& call) { return call.fail(call.heard(send_clock(call.channel()))); });
}

std::int32_t send_message(unithid_unit* unit, std::uint32_t first, std::uint32_t second) noexcept {
    return on_unit(unit, Reads::nothing,
                   [=](Call& call) {
                       return call.fail(call.heard(send_message_values(call.channel(), first, second)));
                   });
}

std::int32_t read_message(unithid_unit* unit, std::uint32_t* first, std::uint32_t* second) noexcept {
    const auto check = [=](Call& call) {
        if (first != nullptr && second != nullptr) return std::int32_t{UNITHID_OK};
        return call.fail(UNITHID_E_ARGUMENT, "nowhere to store the message (first or second is NULL)");
    };
    return on_unit(unit, Reads::message, check, [=](Call& call) {
        call.channel().set_interrupt(&call.unit().cancel);
        return call.fail(call.heard(next_message(call, *first, *second), Call::Asked::nothing));
    });
}

std::int32_t catch_radio_id(unithid_unit* unit, std::uint8_t wait_seconds, bool long_id,
                            std::uint64_t* id) noexcept {
    const auto check = [=](Call& call) {
        if (id != nullptr) return std::int32_t{UNITHID_OK};
        return call.fail(UNITHID_E_ARGUMENT, "nowhere to store the identifier (id is NULL)");
    };
    return on_unit(unit, Reads::capture, check, [=](Call& call) {
        call.channel().set_interrupt(&call.unit().cancel);
        std::uint64_t caught = 0;
        const Outcome got = capture(call, wait_seconds, long_id, caught);
        if (got.ok()) *id = caught;
        std::uint32_t left = 0;
        char after[96] = "";
        const bool identifier_wait = got.step != nullptr && std::strcmp(got.step, kIdentifierStep) == 0;
        if (got.ending == Ending::timed_out && identifier_wait && call.identifier_owed(left))
            std::snprintf(after, sizeof after, "; the unit goes on catching for %u ms more, and its identifier "
                                               "is dropped when it comes", static_cast<unsigned>(left));
        return call.fail(got, after);
    });
}

std::int32_t write_memory(unithid_unit* unit, std::uint32_t address, const void* data,
                          std::uint32_t size) noexcept {
    const auto check = [=](Call& call) {
        if (data == nullptr && size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "no data to write (data is NULL, size %u)",
                             static_cast<unsigned>(size));
        return refuse_past_the_end(call, address, size);
    };
    return on_unit(unit, Reads::memory, check, [=](Call& call) {
        CallMemory memory(call);
        const TransferResult result = write_from_buffer(memory, static_cast<const std::uint8_t*>(data), size,
                                                        address, memory.past_the_end());
        return transfer_result(call, result, {address, true, nullptr});
    });
}

std::int32_t read_memory(unithid_unit* unit, std::uint32_t address, void* data, std::uint32_t size) noexcept {
    const auto check = [=](Call& call) {
        if (data == nullptr && size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "nowhere to read into (data is NULL, size %u)",
                             static_cast<unsigned>(size));
        return refuse_past_the_end(call, address, size);
    };
    return on_unit(unit, Reads::memory, check, [=](Call& call) {
        if (size == 0) {  // nothing to ask the unit for; the progress callback hears (0, 0) all the same
            call.progress(0, 0);
            if (call.unit().cancel.load()) return call.fail(UNITHID_CANCELLED, "cancelled after 0 of 0 bytes");
            return UNITHID_OK;
        }
        CallMemory memory(call);
        const TransferResult result =
            read_to_buffer(memory, static_cast<std::uint8_t*>(data), address, size, memory.past_the_end());
        return transfer_result(call, result, {address, false, nullptr});
    });
}

std::int32_t write_from_file(unithid_unit* unit, const char* path, std::uint32_t address) noexcept {
    const auto check = [=](Call& call) {
        if (path != nullptr || call.eleven()) return std::int32_t{UNITHID_OK};
        return call.fail(UNITHID_E_ARGUMENT, "no file to write from (path is NULL)");
    };
    return on_unit(unit, Reads::memory, check, [=](Call& call) {
        CallMemory memory(call);
        const TransferResult result = unithid::write_from_file(memory, path, address, memory.past_the_end());
        return transfer_result(call, result, {address, true, path});
    });
}

std::int32_t read_to_file(unithid_unit* unit, const char* path, std::uint32_t address,
                          std::uint32_t size) noexcept {
    const auto check = [=](Call& call) {
        if (path == nullptr && !call.eleven())
            return call.fail(UNITHID_E_ARGUMENT, "no file to read into (path is NULL)");
        return refuse_past_the_end(call, address, size);
    };
    return on_unit(unit, Reads::memory, check, [=](Call& call) {
        CallMemory memory(call);
        const TransferResult result = unithid::read_to_file(memory, path, address, size, memory.past_the_end());
        return transfer_result(call, result, {address, false, path});
    });
}

std::int32_t write_memory_block(unithid_unit* unit, const std::uint8_t* data, std::uint32_t address,
                                std::uint16_t length) noexcept {
    return on_unit(unit, Reads::memory, [=](Call& call) {
        return call.fail(call.heard(unithid::write_memory_block(call.channel(), data, address, length)));
    });
}

std::int32_t read_memory_block(unithid_unit* unit, std::uint8_t* buffer, std::uint32_t address,
                               std::uint16_t size) noexcept {
    return on_unit(unit, Reads::memory, [=](Call& call) {
        return call.fail(call.heard(unithid::read_memory_block(call.channel(), buffer, address, size)));
    });
}

std::int32_t connect(unithid_unit* unit) noexcept {
    const std::int32_t result = on_unit(unit, Reads::nothing, [](Call& call) { return connect_first(call.unit()); });
    if (result == UNITHID_E_NESTED) {
        // Refused for its depth, connect fails as it fails when no unit can
        // be opened, and says so on standard output, the eleven's way
        // whichever call's lines this thread routes (a re-entered connect
        // says nothing).
        StdoutRoute out;
        MessageRoute* const previous = route_messages(&out);
        print_message("Connect failed\n");
        route_messages(previous);
    }
    return result;
}

void disconnect(unithid_unit* unit) noexcept {
    (void)on_unit(unit, Reads::nothing, [](Call& call) {
        unithid::disconnect(call.unit());
        return UNITHID_OK;
    });
}

}  // namespace unithid::operations
