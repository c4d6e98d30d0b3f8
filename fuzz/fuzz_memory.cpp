// SPDX-License-Identifier: MIT
// Fuzz target: memory reads and writes against a unit that answers
// anything. The input picks each transfer (direction, address, length, the
// data written) and everything the unit sends back; every result must be
// one a memory transfer may give, and a read's buffer must never be
// touched past its size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scripted_unit.h"
#include "protocol/memory_transfer.h"
#include "protocol/protocol.h"
namespace fz = unithid::fuzz;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Done, or any way a memory exchange may end without a cancel or a clock:
// a refusal with the unit's nonzero status, and a step named for a reason.
bool memory_result(const unithid::Outcome& o) {
    using unithid::Ending;
    if (o.ok()) return true;
    if (o.step == nullptr) return false;
    switch (o.ending) {
        case Ending::refused: return o.status != 0;
        case Ending::timed_out: return o.waited_ms == 1000;
        case Ending::not_written:
        case Ending::read_error:
        case Ending::no_marker:
        case Ending::bad_checksum: return true;
        default: return false;
    }
}

std::uint16_t take_length() {
    const std::uint8_t shape = fz::take();
    const std::uint16_t raw = fz::take16();
    switch (shape & 3) {
        case 0: return static_cast<std::uint16_t>(raw % 8);    // around nothing
        case 1: return static_cast<std::uint16_t>(raw % 200);  // a few blocks
        case 2: return static_cast<std::uint16_t>(65535 - raw % 8);  // the largest
        default: return raw;
    }
}

// The channel under test, no session around it.
unithid::ReportChannel channel;

void one_transfer() {
    const std::uint8_t op = fz::take();
    const std::uint32_t address = fz::take32();
    const std::uint16_t length = take_length();
    if (op & 1) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data) b = fz::take(0x3C);
        const std::uint64_t start = fz::now_ms();
        require(memory_result(unithid::write_memory_block(channel, data.data(), address, length)));
        // Two reports awaited: the acknowledgement and the checksum.
        require(fz::now_ms() - start <= 2 * fz::report_wait_bound(1000));
    } else {
        // Exactly `length` bytes, so that ASan catches a write past them.
        std::vector<std::uint8_t> buffer(length);
        const std::uint64_t start = fz::now_ms();
        require(memory_result(unithid::read_memory_block(channel, buffer.data(), address, length)));
        // The acknowledgement and one report per 64 bytes.
        const std::uint64_t reports = 1 + (length + 63u) / 64u;
        require(fz::now_ms() - start <= reports * fz::report_wait_bound(1000));
    }
}

}  // namespace

void fz::set_up_target() {}

void fz::run_target() {
    require(channel.open(unithid::kVendorId, unithid::kProductId) == unithid::ReportChannel::Opened::yes);
    for (int i = 0; i < 4 && !fz::exhausted(); ++i) {
        one_transfer();
        require(channel.is_open());
    }
    channel.close();
}
