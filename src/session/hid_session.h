/* SPDX-License-Identifier: MIT */
// The session: the one object through which every export works, owner of
// the one report channel. Each operation is a one-line forwarder to the
// layer that implements it: the control commands and the memory transfer
// (protocol/) over the channel, and the file transfer (transfer/) over the
// memory transfer.
//
//   exports (session/exports.cpp): the C interface, one call at a time
//     HidSession (session/)
//       file transfer (transfer/) ---- over UnitMemory: write a part, read a chunk
//       control commands, memory transfer (protocol/)
//         exchange: header out, acknowledgement in; header builders (pure)
//           ReportChannel: 64-byte blocks out, bytes in; owns the hidapi handle
//   platform seams (platform/): clock, console, image file, hidapi
#pragma once

#include <cstdint>
#include <string>

#include "protocol/report_channel.h"

namespace unithid {

class HidSession {
public:
    HidSession() = default;
    ~HidSession();
    HidSession(const HidSession&) = delete;
    HidSession& operator=(const HidSession&) = delete;

    std::int32_t connect();
    void disconnect();
    bool is_open() const { return channel_.is_open(); }

    std::int32_t reset_unit();
    std::int32_t refresh_parameters();
    std::int32_t rtc_update();
    std::int32_t send_message(std::uint32_t first, std::uint32_t second);
    std::int32_t read_message(std::uint32_t* first, std::uint32_t* second);
    std::int32_t catch_radio_id(std::uint8_t wait_seconds);
    std::int64_t catch_long_radio_id(std::uint8_t wait_seconds);

    std::int32_t read_to_file(const char* path, std::uint32_t address, std::uint32_t size);
    std::int32_t write_from_file(const char* path, std::uint32_t address);

    // The session's channel, for the tests and fuzz targets that mix
    // memory transfers (no export of their own) with the exports' calls on
    // the one device.
    ReportChannel& channel() { return channel_; }

private:
    void release_claim() noexcept;

    ReportChannel channel_;
    std::string path_;  // the unit connect opened, claimed for the process
};

// The one session of the loaded library.
extern HidSession pHID;

}  // namespace unithid
