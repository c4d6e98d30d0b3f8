/* SPDX-License-Identifier: MIT */
// A fresh simulated unit on a virtual clock for every test, and helpers to
// look at what the host printed and sent. SimTest opens the unit through
// the session; ChannelTest through a report channel of its own, with no
// session at all, for the layers below it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "environment.h"
#include "protocol/protocol.h"
#include "protocol/report_channel.h"
#include "session/legacy_session.h"

namespace unithid::testing {

// The rate in "(... kB/s)" replaced by R: it depends on the clock.
inline std::string without_rate(std::string s) {
    for (std::size_t end = s.find(" kB/s)"); end != std::string::npos; end = s.find(" kB/s)", end)) {
        const std::size_t open = s.rfind('(', end);
        if (open == std::string::npos) break;
        s.replace(open + 1, end - open - 1, "R");
        end = open + 1 + 6;
    }
    return s;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        close_device();
        auto& env = sim::environment();
        env.set_unit_count(1);  // one fresh unit, whatever the test before left
        env.fail_open = false;
        env.fail_set_nonblocking = false;
        env.device_info_unknown = false;
        env.after_open = nullptr;
        env.next_write_count.reset();
        env.reads_do_not_wait = false;
        env.local_time.reset();
        env.local_time_fails = false;
        env.calls = {};
        clock().set(start_time());
    }
    void TearDown() override {
        if (capturing_) stop_capture();
        close_device();
        EXPECT_EQ(sim::environment().open_handles, 0u) << "a device handle leaked";
    }

    // Where the virtual clock starts; a test may start it near the wrap.
    virtual sim::Micros start_time() const { return 1'000'000'000; }

    sim::Unit& unit() { return sim::environment().unit(); }
    sim::Environment& env() { return sim::environment(); }
    sim::VirtualClock& clock() { return *sim::virtual_clock(); }
    sim::Micros now() { return clock().now(); }
    static constexpr sim::Micros ms(std::uint64_t n) { return n * sim::kMillisecond; }

    // Opens the unit, and closes what open() opened.
    virtual void open() { ASSERT_EQ(pHID.connect(), 0); }
    virtual void close_device() { pHID.disconnect(); }

    // A new unit behind a newly opened handle, for the next row of a table.
    void fresh_unit() {
        close_device();
        env().replace_unit();
        env().calls = {};
        open();
    }

    void capture() {
        ::testing::internal::CaptureStdout();
        capturing_ = true;
    }
    std::string stop_capture() {
        capturing_ = false;
        return ::testing::internal::GetCapturedStdout();
    }

    // The 64-byte blocks the host wrote, without their report ID.
    std::vector<std::vector<std::uint8_t>> blocks() {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : unit().outputs())
            out.emplace_back(r.bytes.begin() + 1, r.bytes.end());
        return out;
    }

private:
    bool capturing_ = false;
};

// The unit behind a report channel that the test owns: `ch`.
class ChannelTest : public SimTest {
protected:
    void open() override {
        ASSERT_EQ(ch.open(kVendorId, kProductId), unithid::ReportChannel::Opened::yes);
    }
    void close_device() override {
        ch.close();
        pHID.disconnect();
    }

    unithid::ReportChannel ch;
};

}  // namespace unithid::testing
