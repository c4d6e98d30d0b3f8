// SPDX-License-Identifier: MIT
// Fuzz target: the handle interface against a unit that answers anything.
// The input picks a sequence of calls on one handle, and callbacks that
// cancel, re-enter their unit or let it be; every result must be one its
// call may give, a re-entered call is refused, and the unit's handle is the
// only one open until it is closed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scripted_unit.h"
#include "unithid.h"

namespace fz = unithid::fuzz;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool is_status(std::int32_t r) { return UNITHID_IS_STATUS(r); }

// A transport or protocol failure of an exchange.
bool exchange_failure(std::int32_t r) {
    return r == UNITHID_E_WRITE || r == UNITHID_E_READ || r == UNITHID_E_TIMEOUT ||
           r == UNITHID_E_PROTOCOL || r == UNITHID_E_CHECKSUM;
}

struct Callbacks {
    unithid_unit* unit = nullptr;
    std::uint8_t mode = 0;  // what the callbacks do, chosen by the input
    bool reentered = false;
};

int on_progress(void* user, std::uint64_t done, std::uint64_t total) {
    auto& c = *static_cast<Callbacks*>(user);
    require(done <= total);
    if ((c.mode & 3) == 1) {
        // A call on its own unit from inside a call: refused, at once.
        require(unithid_refresh_parameters(c.unit) == UNITHID_E_BUSY);
        c.reentered = true;
    }
    if ((c.mode & 3) == 2 && done >= 4096) unithid_cancel(c.unit);
    return (c.mode & 3) == 3 && done > 0 ? 1 : 0;
}

void on_line(void* user, const char* line) {
    require(line != nullptr);
    (void)user;
}

void operation(unithid_unit* unit, Callbacks& c) {
    const std::uint8_t op = fz::take();
    c.mode = fz::take();
    switch (op % 9) {
        case 0: {
            const std::int32_t r = unithid_reset_unit(unit);
            require(r == UNITHID_OK || r == UNITHID_E_WRITE);
            break;
        }
        case 1: {
            const std::int32_t r = unithid_refresh_parameters(unit);
            require(r == UNITHID_OK || r == UNITHID_E_WRITE);
            break;
        }
        case 2: {
            fz::set_local_time_fails((fz::take() & 7) == 0);
            const std::int32_t r = unithid_rtc_update(unit);
            require(r == UNITHID_OK || r == UNITHID_E_WRITE || r == UNITHID_E_SYSTEM);
            fz::set_local_time_fails(false);
            break;
        }
        case 3: {
            const std::uint32_t first = fz::take32(), second = fz::take32();
            const std::int32_t r = unithid_send_message(unit, first, second);
            require(r == UNITHID_OK || r == UNITHID_E_WRITE);
            break;
        }
        case 4: {
            std::uint32_t first = 0xC0FFEE01u, second = 0xC0FFEE02u;
            const std::int32_t r = unithid_read_message(unit, &first, &second);
            require(r == UNITHID_OK || r == UNITHID_E_READ || r == UNITHID_E_TIMEOUT ||
                    r == UNITHID_E_PROTOCOL || r == UNITHID_E_CHECKSUM);
            if (r != UNITHID_OK) require(first == 0xC0FFEE01u && second == 0xC0FFEE02u);
            break;
        }
        case 5: {
            std::uint64_t id = 0xDEAD;
            const std::uint8_t wait = fz::take() & 1;
            const int long_id = fz::take() & 1;
            const std::int32_t r = unithid_catch_radio_id(unit, wait, long_id, &id);
            require(r == UNITHID_OK || exchange_failure(r) || is_status(r));
            if (r == UNITHID_OK) require(id <= (long_id ? 0xFFFFFFFFFFull : 0xFFFFull));
            else require(id == 0xDEAD);
            break;
        }
        case 6:
        case 7: {
            const std::uint32_t address = fz::take32();
            const std::uint32_t size = fz::take16() % 20000u;
            std::vector<std::uint8_t> buffer(size, 0x5A);
            const bool past_the_end = size > 0 && address + std::uint64_t{size} - 1 > 0xFFFFFFFFull;
            const std::int32_t r = op % 9 == 6 ? unithid_write_memory(unit, address, buffer.data(), size)
                                               : unithid_read_memory(unit, address, buffer.data(), size);
            if (past_the_end) {
                require(r == UNITHID_E_ARGUMENT);
            } else {
                require(r == UNITHID_OK || exchange_failure(r) || is_status(r) || r == UNITHID_CANCELLED);
            }
            break;
        }
        default: {
            // A call made while nothing may be under way on the unit: the
            // flag of a cancel between calls does nothing.
            unithid_cancel(unit);
            const std::int32_t r = unithid_send_message(unit, 1, 2);
            require(r == UNITHID_OK || r == UNITHID_E_WRITE);
            break;
        }
    }
}

}  // namespace

void fz::set_up_target() {}

void fz::run_target() {
    unithid_unit* unit = nullptr;
    require(unithid_open(nullptr, &unit) == UNITHID_OK);
    unithid_unit* second = nullptr;
    require(unithid_open(nullptr, &second) == UNITHID_E_BUSY && second == nullptr);
    Callbacks callbacks;
    callbacks.unit = unit;
    unithid_set_progress(unit, on_progress, &callbacks);
    unithid_set_lines(unit, on_line, &callbacks);
    for (int i = 0; i < 12 && !fz::exhausted(); ++i) {
        operation(unit, callbacks);
        require(fz::open_handles() == 1);
        require(unithid_reason(unit) != nullptr);
    }
    unithid_close(unit);
}
