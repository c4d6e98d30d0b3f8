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

// 0, 1 (a write or read failed), 2 (timeout), -1 (no marker or a checksum
// difference) or the unit's status 1 to 255.
bool memory_result(std::int32_t r) { return r >= -1 && r <= 255; }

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
        require(memory_result(unithid::send_bytearray(channel, data.data(), address, length)));
        // Two reports awaited: the acknowledgement and the checksum.
        require(fz::now_ms() - start <= 2 * fz::report_wait_bound(1000));
    } else {
        // Exactly `length` bytes, so that ASan catches a write past them.
        std::vector<std::uint8_t> buffer(length);
        const std::uint64_t start = fz::now_ms();
        require(memory_result(unithid::recv_bytearray(channel, buffer.data(), address, length)));
        // The acknowledgement and one report per 64 bytes.
        const std::uint64_t reports = 1 + (length + 63u) / 64u;
        require(fz::now_ms() - start <= reports * fz::report_wait_bound(1000));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fz::silence_output_unless_shown();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fz::begin(data, size);
    require(channel.open(unithid::kVendorId, unithid::kProductId) ==
            unithid::ReportChannel::Opened::yes);
    for (int i = 0; i < 4 && !fz::exhausted(); ++i) {
        one_transfer();
        require(channel.is_open());
    }
    channel.close();
    require(fz::open_handles() == 0);
    return 0;
}
