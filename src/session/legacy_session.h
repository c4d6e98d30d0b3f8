// SPDX-License-Identifier: MIT
// The eleven's session: a face over one process-wide unit of the handle
// interface's type. Each of the eleven is one line here that runs the
// operation of the same name on that unit (session/unit_operations.h) and
// maps its result to the eleven's integers through one table for each kind
// of export (legacy_session.cpp); the eleven's lines are that unit's lines,
// on standard output. Every integer form of the library lives here.
//
//   the eleven (session/legacy_exports.cpp)      handle interface (session/handle_exports.cpp)
//     HidSession pHID: one unit, legacy results        unithid_unit handles
//              \                                        /
//               operations on a unit (session/unit_operations.h), one call
//               each under the unit's lock (session/call.h): lines, progress,
//               cancel, results and reasons (session/reasons.h)
//                 file transfer (transfer/) over the call's memory (session/call_memory.h)
//                 control commands, memory transfer, exchange (protocol/)
//                   ReportChannel: 64-byte blocks out, bytes in; owns the hidapi handle
//   platform seams (platform/): clock, console, image file, hidapi, thread
#pragma once

#include <cstdint>

#include "protocol/report_channel.h"
#include "session/unit.h"

namespace unithid {

class HidSession {
public:
    HidSession() noexcept : unit_(Face::eleven) {}
    ~HidSession();
    HidSession(const HidSession&) = delete;
    HidSession& operator=(const HidSession&) = delete;

    std::int32_t connect();
    void disconnect();
    bool is_open() const { return unit_.channel.is_open(); }

    std::int32_t reset_unit();
    std::int32_t refresh_parameters();
    std::int32_t rtc_update();
    std::int32_t send_message(std::uint32_t first, std::uint32_t second);
    std::int32_t read_message(std::uint32_t* first, std::uint32_t* second);
    std::int32_t catch_radio_id(std::uint8_t wait_seconds);
    std::int64_t catch_long_radio_id(std::uint8_t wait_seconds);
    std::int32_t read_to_file(const char* path, std::uint32_t address, std::uint32_t size);
    std::int32_t write_from_file(const char* path, std::uint32_t address);

    // The memory exchanges under the file calls, not exported: 0 when the
    // checksums match; -1 when they differ or the reply marker is missing;
    // the unit's status when it refused; 1 when a block could not be
    // written or a reply read; 2 when a reply did not come in time.
    std::int32_t send_bytearray(const std::uint8_t* data, std::uint32_t address, std::uint16_t length);
    std::int32_t recv_bytearray(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size);

    // The session's unit and its channel, for the tests and fuzz targets
    // that reach below the eleven.
    unithid_unit& unit() { return unit_; }
    ReportChannel& channel() { return unit_.channel; }

private:
    unithid_unit unit_;
};

// The one session of the loaded library.
extern HidSession pHID;

// The eleven's integer for a memory exchange or a file call that gave the
// handle interface's `result`: also what the line of a failed part or chunk
// prints (">>> pHID.send_bytearray returned error code: %d").
std::int32_t legacy_memory_result(std::int32_t result) noexcept;

}  // namespace unithid
