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

Outcome CallMemory::write_part(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) {
    // A page under way is always finished: the unit is never left inside one.
    call_.channel().set_interrupt(nullptr);
    const Outcome wrote = call_.heard(write_memory_block(call_.channel(), data, address, length));
    if (!wrote.ok()) failure_line("send_bytearray", wrote);
    return wrote;
}

Outcome CallMemory::read_chunk(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size,
                               Arrivals& arrivals) {
    Passed passed(arrivals);
    call_.channel().set_interrupt(&call_.unit().cancel);
    const Outcome got = call_.heard(read_memory_block(call_.channel(), buffer, address, size, &passed));
    call_.channel().set_interrupt(nullptr);
    if (got.ending == Ending::interrupted) {
        call_.unit().owes_reports = true;  // the rest of the chunk is still on its way
    } else if (!got.ok()) {
        failure_line("recv_bytearray", got);
    }
    return got;
}

namespace {

// What a target written in place (a FIFO, a device), which has no earlier
// content to keep, got before a transfer ended without done.
#define UNITHID_DELIVERED "; %s is written in place (not a regular file): its reader got the first %" PRIu64 " bytes"

// The reason of a transfer that the unit failed: how far it got, and what a
// target written in place has.
std::int32_t unit_failed(Call& call, const TransferResult& result, const char* file) {
    Reason after;
    if (result.in_place)
        say(after, " (after %" PRIu64 " of %" PRIu64 " bytes)" UNITHID_DELIVERED, result.moved, result.total, file,
            result.delivered);
    else
        say(after, " (after %" PRIu64 " of %" PRIu64 " bytes)", result.moved, result.total);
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
