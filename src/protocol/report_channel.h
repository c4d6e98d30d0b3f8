// SPDX-License-Identifier: MIT
// The report channel: 64-byte blocks out, bytes in from consecutive reports,
// a wait limit per report. It knows nothing of what it carries. It owns the
// one hidapi handle; nothing else in the library touches it.
#pragma once

#include <cstdint>

struct hid_device_;

namespace unithid {

class ReportChannel {
public:
    enum class Opened { yes, no_device, not_configured };

    ReportChannel() = default;
    ~ReportChannel() {
        if (!kept_open_) close();
    }
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    // Opens the unit for non-blocking reads, closing first a device this
    // channel already holds: yes, no_device (none found, or it could not be
    // opened) or not_configured (opened, but the switch to non-blocking
    // reads failed; closed again).
    Opened open(unsigned short vendor_id, unsigned short product_id);
    // Closes the device; harmless without one.
    void close();
    bool is_open() const { return device_ != nullptr; }
    // The destructor leaves the device open, for an owner that goes while a
    // call on the device is still under way (the system closes it when the
    // process ends).
    void keep_open() { kept_open_ = true; }

    // Sends one 64-byte block as one output report: 65 (the report ID and
    // the block) when hid_write wrote all of it, -1 otherwise (a failure, a
    // short count, no device).
    std::int32_t write_block(const std::uint8_t* block);
    // Collects `count` bytes from consecutive input reports, waiting up to
    // `timeout_ms` for each: 0 done, 1 read error (also without a device),
    // 2 timeout (after printing "hid_read call timed out"). A wait that a
    // signal interrupted goes on for the rest of the report's time.
    std::int32_t read_bytes(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeout_ms);

private:
    hid_device_* device_ = nullptr;
    bool kept_open_ = false;
};

}  // namespace unithid
