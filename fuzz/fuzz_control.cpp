// SPDX-License-Identifier: MIT
// Fuzz target: the control commands against a unit that answers anything.
// The input picks a sequence of operations (connect and disconnect among
// them) and everything the unit does during each; every result must be one
// its operation may give, and no handle may be left open at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scripted_unit.h"
#include "session/legacy_session.h"

using unithid::pHID;
namespace fz = unithid::fuzz;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// How long an operation may take at most: the waits the protocol gives for
// the reports it reads, however the unit behaves.
std::uint64_t bound_ms(std::uint8_t op, std::uint8_t wait_seconds) {
    switch (op % 12) {
        case 6:
        case 7: return fz::report_wait_bound(1000);
        case 8:
        case 9:
        case 10:
        case 11:
            return fz::report_wait_bound(1000) + fz::report_wait_bound((wait_seconds + 1u) * 1000u);
        default: return 0;
    }
}

// The wait an identifier capture was given.
std::uint8_t wait_seconds = 0;

void operation(std::uint8_t op) {
    switch (op % 12) {
        case 0:
            fz::set_open_fails((fz::take() & 3) == 0);
            fz::set_nonblocking_fails((fz::take() & 7) == 0);
            {
                const std::int32_t r = pHID.connect();
                require(r == 0 || r == 1);
                require(pHID.is_open() == (r == 0));
            }
            fz::set_open_fails(false);
            fz::set_nonblocking_fails(false);
            break;
        case 1: pHID.disconnect(); require(!pHID.is_open()); break;
        case 2: require(pHID.reset_unit() == 0); break;
        case 3: {
            const std::int32_t r = pHID.refresh_parameters();
            require(r == 0 || r == 1);
            break;
        }
        case 4: {
            fz::set_local_time_fails((fz::take() & 7) == 0);
            const std::int32_t r = pHID.rtc_update();
            require(r == 0 || r == 1);
            fz::set_local_time_fails(false);
            break;
        }
        case 5: {
            const std::uint32_t first = fz::take32(), second = fz::take32();
            const std::int32_t r = pHID.send_message(first, second);
            require(r == 0 || r == 1);
            break;
        }
        case 6:
        case 7: {
            std::uint32_t first = 0xC0FFEE01u, second = 0xC0FFEE02u;
            const std::uint8_t nulls = fz::take();
            const bool no_first = (nulls & 0x30) == 0x10, no_second = (nulls & 0x30) == 0x20;
            const std::int32_t r =
                pHID.read_message(no_first ? nullptr : &first, no_second ? nullptr : &second);
            require(r >= -3 && r <= 2);
            require((r == -3) == (no_first || no_second));
            if (r != 0) require(first == 0xC0FFEE01u && second == 0xC0FFEE02u);
            break;
        }
        case 8:
        case 9: {
            // Short waits keep a run quick; the wait is the unit's business.
            wait_seconds = fz::take() & 3;
            const std::int32_t id = pHID.catch_radio_id(wait_seconds);
            require(id >= 0 && id <= 0xFFFF);
            break;
        }
        default: {
            wait_seconds = fz::take() & 3;
            const std::int64_t id = pHID.catch_long_radio_id(wait_seconds);
            require(id >= 0 && id <= 0xFFFFFFFFFFll);
            break;
        }
    }
}

void one_operation() {
    const std::uint8_t op = fz::take();
    const std::uint64_t start = fz::now_ms();
    wait_seconds = 0;
    operation(op);
    // Nothing hangs beyond the waits the protocol gives.
    require(fz::now_ms() - start <= bound_ms(op, wait_seconds));
}

}  // namespace

void fz::set_up_target() {}

void fz::run_target() {
    require(pHID.connect() == 0);
    for (int i = 0; i < 16 && !fz::exhausted(); ++i) {
        one_operation();
        require(fz::open_handles() == (pHID.is_open() ? 1 : 0));
    }
    pHID.disconnect();
}
