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
    // A cancelled read prints no line; the rest of its chunk is still on
    // its way, which heard() has noted.
    if (!got.ok() && got.ending != Ending::interrupted) failure_line("recv_bytearray", got);
    return got;
}

std::int32_t transfer_result(Call& call, const TransferResult& result, const TransferCall& what) {
    const auto address = static_cast<unsigned>(what.address);
    const std::uint64_t moved = result.moved, total = result.total;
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
            if (what.file != nullptr)
                return call.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64 " bytes; %s is as it was",
                                 moved, total, what.file);
            return call.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64 " bytes", moved, total);
        case TransferEnd::unit_failed: {
            char after[96];
            std::snprintf(after, sizeof after, " (after %" PRIu64 " of %" PRIu64 " bytes)", moved, total);
            return call.fail(result.unit, after);
        }
        case TransferEnd::file_failed: {
            static const char* const kSteps[] = {"use", "open", "read", "write"};
            char why[200];
            describe(why, sizeof why, result.problem);
            call.unit().system_error = result.problem.system_error;
            return call.fail(UNITHID_E_FILE, "cannot %s %s: %s", kSteps[static_cast<int>(result.step)],
                             what.file != nullptr ? what.file : "(null)", why);
        }
        case TransferEnd::no_memory: break;
    }
    return call.fail(UNITHID_E_NO_MEMORY, "no memory for the transfer's buffer");
}

}  // namespace unithid
