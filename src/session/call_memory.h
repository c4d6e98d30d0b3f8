// SPDX-License-Identifier: MIT
// The unit's memory as a call gives it to file transfer (transfer/), for
// both faces: the memory transfer over the call's channel, progress to the
// call's callback, the cancel flag between pages and at each report of a
// read, and the lines of a failed exchange. And what a transfer that did
// not end done gives the host: its result and reason.
#pragma once

#include <cstdint>

#include "protocol/memory_transfer.h"
#include "session/call.h"
#include "transfer/file_transfer.h"

namespace unithid {

class CallMemory final : public UnitMemory {
public:
    explicit CallMemory(Call& call) : call_(call) {}

    Outcome write_part(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) override;
    Outcome read_chunk(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size,
                       Arrivals& arrivals) override;
    bool go_on() override { return !call_.unit().cancel.load(); }
    void progress(std::uint64_t done, std::uint64_t total) override { call_.progress(done, total); }
    // A handle's transfer ends cancelled when its last progress answer (or
    // a cancel that came meanwhile) asked for it, and its rates are
    // numbers; the eleven's rates are what the division gives (session/unit.h).
    bool cancelled_at_the_end() override { return !call_.eleven() && call_.unit().cancel.load(); }
    std::uint32_t shortest_rate_ms() const override { return call_.eleven() ? 0 : 1; }

    // What a region past 0xFFFFFFFF does on this face (session/unit.h).
    PastTheEnd past_the_end() const { return call_.eleven() ? PastTheEnd::wraps : PastTheEnd::refused; }

private:
    bool try_again(bool mendable, std::uint32_t attempt, const char* what, std::uint32_t address);

    Call& call_;
};

// What a transfer tells its caller.
struct TransferCall {
    std::uint32_t address;  // where the region begins in the unit's memory
    bool writing;           // into the unit (a write) or out of it (a read)
    const char* file;       // the image file, or null for the memory calls
};

// The result of a transfer and, when it did not end done, its reason: a
// cancelled write says what the unit holds, a cancelled read into a file
// that the file is as it was.
std::int32_t transfer_result(Call& call, const TransferResult& result, const TransferCall& what);

}  // namespace unithid
