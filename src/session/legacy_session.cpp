// SPDX-License-Identifier: MIT
#include "session/legacy_session.h"

#include "session/opening.h"
#include "session/unit_operations.h"

namespace unithid {

HidSession pHID;

namespace {

// The eleven's integers, from the handle interface's results: one table for
// each kind of export. A call re-entered on its own thread (UNITHID_E_BUSY)
// gets each export's ordinary failure.

// connect (0 open, 1 not); refresh_parameters, rtc_update, send_message
// (0 sent, 1 not).
std::int32_t command_result(std::int32_t result) { return result == UNITHID_OK ? 0 : 1; }

// read_message: a wrong checksum is -2 here, where a memory exchange's is -1.
std::int32_t message_result(std::int32_t result) {
    switch (result) {
        case UNITHID_OK: return 0;
        case UNITHID_E_TIMEOUT: return 2;
        case UNITHID_E_PROTOCOL: return -1;
        case UNITHID_E_CHECKSUM: return -2;
        case UNITHID_E_ARGUMENT: return -3;  // a null output: nothing was read
        default: return 1;                   // a read error, and the rest
    }
}

}  // namespace

std::int32_t legacy_memory_result(std::int32_t result) noexcept {
    if (UNITHID_IS_STATUS(result)) return UNITHID_STATUS(result);
    switch (result) {
        case UNITHID_OK: return 0;
        case UNITHID_E_WRITE:
        case UNITHID_E_READ:
        case UNITHID_E_GONE: return 1;  // what a read or write of a unit that left gives the eleven
        case UNITHID_E_TIMEOUT: return 2;
        default: return -1;  // no marker, a checksum, a file, no memory, re-entered
    }
}

HidSession::~HidSession() {
    // On unload (dlclose, or the end of the process) a call may still be
    // under way: on another thread of the host, or on this one when the end
    // comes from a signal handler. Closing the device would pull it from
    // under that call, and waiting for the call could wait forever; so the
    // device is closed only when no call holds the lock, and otherwise left
    // to the call (and to the system, when the process ends).
    if (unit_.lock.try_lock()) {
        unithid::disconnect(unit_);
        unit_.lock.unlock();
    } else {
        unit_.channel.keep_open();
    }
}

std::int32_t HidSession::connect() { return command_result(operations::connect(&unit_)); }
void HidSession::disconnect() { operations::disconnect(&unit_); }

// A reset unit may leave the bus before the write completes: always 0.
std::int32_t HidSession::reset_unit() {
    (void)operations::reset_unit(&unit_);
    return 0;
}
std::int32_t HidSession::refresh_parameters() { return command_result(operations::refresh_parameters(&unit_)); }
std::int32_t HidSession::rtc_update() { return command_result(operations::rtc_update(&unit_)); }
std::int32_t HidSession::send_message(std::uint32_t first, std::uint32_t second) {
    return command_result(operations::send_message(&unit_, first, second));
}
std::int32_t HidSession::read_message(std::uint32_t* first, std::uint32_t* second) {
    return message_result(operations::read_message(&unit_, first, second));
}

// The identifier itself, 0 when any step failed.
std::int32_t HidSession::catch_radio_id(std::uint8_t wait_seconds) {
    std::uint64_t id = 0;
    if (operations::catch_radio_id(&unit_, wait_seconds, false, &id) != UNITHID_OK) return 0;
    return static_cast<std::int32_t>(id);
}
std::int64_t HidSession::catch_long_radio_id(std::uint8_t wait_seconds) {
    std::uint64_t id = 0;
    if (operations::catch_radio_id(&unit_, wait_seconds, true, &id) != UNITHID_OK) return 0;
    return static_cast<std::int64_t>(id);
}

std::int32_t HidSession::read_to_file(const char* path, std::uint32_t address, std::uint32_t size) {
    return legacy_memory_result(operations::read_to_file(&unit_, path, address, size));
}
std::int32_t HidSession::write_from_file(const char* path, std::uint32_t address) {
    return legacy_memory_result(operations::write_from_file(&unit_, path, address));
}

std::int32_t HidSession::send_bytearray(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) {
    return legacy_memory_result(operations::write_memory_block(&unit_, data, address, length));
}
std::int32_t HidSession::recv_bytearray(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size) {
    return legacy_memory_result(operations::read_memory_block(&unit_, buffer, address, size));
}

}  // namespace unithid
