// SPDX-License-Identifier: MIT
#include "session/call_memory.h"

#include <cinttypes>
#include <cstdio>

#include "session/legacy_session.h"
#include "session/lines.h"

namespace unithid {
namespace {

// The line of a failed part or chunk, with the eleven's integer for it.
void failure_line(const char* operation, const Outcome& outcome) {
    print_message(">>> pHID.%s returned error code: %d\n", operation,
                  static_cast<int>(legacy_memory_result(result_of(outcome))));
}

// A read's slices as file transfer counts them.
class Passed final : public ReadWatch {
public:
    explicit Passed(Arrivals& arrivals) : arrivals_(arrivals) {}
    void received(std::uint32_t bytes) override { arrivals_.arrived(bytes); }

private:
    Arrivals& arrivals_;
};

}  // namespace

// Whether a failed part or chunk is tried again: only what failed in a way
// that trying again mends (`mendable`), while tries are left and the call
// is not cancelled. The unit is settled first (what it still sent of the
// failed try is dropped), and the line says so.
bool CallMemory::try_again(bool mendable, std::uint32_t attempt, const char* what, std::uint32_t address) {
    if (!mendable || attempt >= call_.retries() || call_.unit().cancel.load()) return false;
    print_message(">>> %s at 0x%08X failed: trying it again (%u of %u)\n", what, static_cast<unsigned>(address),
                  static_cast<unsigned>(attempt + 1), static_cast<unsigned>(call_.retries()));
    ++call_.retried();
    return call_.settle(Reads::memory).ok();
}

Outcome CallMemory::write_part(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) {
    // A page under way is always finished: the unit is never left inside one.
    for (std::uint32_t attempt = 0;; ++attempt) {
        call_.channel().set_interrupt(nullptr);
        const Outcome wrote = call_.heard(write_memory_block(call_.channel(), data, address, length));
        // The unit stores a part only when its data arrived whole and intact:
        // after a wrong checksum it holds nothing of it, and the part is sent
        // again whole. After any other failure the unit's state is not
        // known, and nothing is written again.
        if (wrote.ok() || !try_again(wrote.ending == Ending::bad_checksum, attempt, "The part", address)) {
            if (!wrote.ok()) failure_line("send_bytearray", wrote);
            return wrote;
        }
    }
}

Outcome CallMemory::read_chunk(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size,
                               Arrivals& arrivals) {
    Passed passed(arrivals);
    for (std::uint32_t attempt = 0;; ++attempt) {
        call_.channel().set_interrupt(&call_.unit().cancel);
        const Outcome got = call_.heard(read_memory_block(call_.channel(), buffer, address, size, &passed));
        call_.channel().set_interrupt(nullptr);
        const bool mendable = got.ending == Ending::timed_out || got.ending == Ending::bad_checksum;
        if (got.ok() || !try_again(mendable, attempt, "The chunk", address)) {
            // A cancelled read prints no line; the rest of its chunk is still
            // on its way, which heard() has noted.
            if (!got.ok() && got.ending != Ending::interrupted) failure_line("recv_bytearray", got);
            return got;
        }
        arrivals.restarted();
    }
}

namespace {

// What a target written in place (a FIFO, a device), which has no earlier
// content to keep, got before a transfer ended without done.
#define UNITHID_DELIVERED "; %s is written in place (not a regular file): its reader got the first %" PRIu64 " bytes"

// The reason of a transfer that the unit failed: how far it got, and what a
// target written in place has.
std::int32_t unit_failed(Call& call, const TransferResult& result, const char* file) {
    const auto retried = static_cast<unsigned>(call.retried());
    char tried[48] = "";
    if (retried != 0) std::snprintf(tried, sizeof tried, "; tried again %u time%s", retried, retried == 1 ? "" : "s");
    Reason after;
    if (result.in_place)
        say(after, " (after %" PRIu64 " of %" PRIu64 " bytes%s)" UNITHID_DELIVERED, result.moved, result.total, tried,
            file, result.delivered);
    else
        say(after, " (after %" PRIu64 " of %" PRIu64 " bytes%s)", result.moved, result.total, tried);
    const std::int32_t failed = call.fail(result.unit, after.text());
    after.release();
    return failed;
}

}  // namespace

std::int32_t transfer_result(Call& call, const TransferResult& result, const TransferCall& what) {
    const auto address = static_cast<unsigned>(what.address);
    const std::uint64_t moved = result.moved, total = result.total, delivered = result.delivered;
    const char* const file = what.file != nullptr ? what.file : "(null)";
    switch (result.end) {
        case TransferEnd::done: return UNITHID_OK;
        case TransferEnd::past_the_end:
            return call.fail(UNITHID_E_ARGUMENT, "the region of %" PRIu64 " bytes at 0x%08X passes 0xFFFFFFFF",
                             total, address);
        case TransferEnd::cancelled:
            if (what.writing)
                return call.fail(UNITHID_CANCELLED,
                                 "cancelled after %" PRIu64 " of %" PRIu64 " bytes; the unit holds the first %" PRIu64
                                 " bytes from 0x%08X",
                                 moved, total, moved, address);
            if (what.file == nullptr)
                return call.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64 " bytes", moved, total);
            if (result.in_place)
                return call.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64 " bytes" UNITHID_DELIVERED,
                                 moved, total, file, delivered);
            return call.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64 " bytes; %s is as it was",
                             moved, total, file);
        case TransferEnd::unit_failed: return unit_failed(call, result, file);
        case TransferEnd::file_failed: {
            static const char* const kSteps[] = {"use", "open", "read", "write"};
            const char* const step = kSteps[static_cast<int>(result.step)];
            char why[256];
            describe(why, sizeof why, result.problem);
            call.unit().system_error = result.problem.system_error;
            if (result.in_place)
                return call.fail(UNITHID_E_FILE, "cannot %s %s: %s" UNITHID_DELIVERED, step, file, why, file, delivered);
            return call.fail(UNITHID_E_FILE, "cannot %s %s: %s", step, file, why);
        }
        case TransferEnd::no_memory: break;
    }
    return call.fail(UNITHID_E_NO_MEMORY, "no memory for the transfer's buffer");
}

#undef UNITHID_DELIVERED

}  // namespace unithid
