/* SPDX-License-Identifier: MIT */
// A fresh simulated unit on a virtual clock for every test, and helpers to
// look at what the host printed and sent. One fixture for each way in:
// ElevenTest opens the unit through the eleven (connect), HandleTest
// through the handle interface (unithid_open, its lines and progress
// recorded), ChannelTest through a report channel of the test's own, with
// no session at all, for the layers below it. SimTest is what they share;
// it opens nothing itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "environment.h"
#include "protocol/protocol.h"
#include "protocol/report_channel.h"
#include "session/legacy_session.h"
#include "session/unit_claims.h"
#include "unithid.h"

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
        forget_unclaimed_units();  // and nothing the library knew of the old ones
        env.fail_open = false;
        env.fail_set_nonblocking = false;
        env.device_info_unknown = false;
        env.after_open = nullptr;
        env.replug_on_reset.reset();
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

    // The host's local time is 22 December 2026, whatever the machine's:
    // clock_update headers are the same in every run.
    void use_a_fixed_local_time() {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mon = 11;
        t.tm_mday = 22;
        env().local_time = t;
    }

    // Where the virtual clock starts; a test may start it near the wrap.
    virtual sim::Micros start_time() const { return 1'000'000'000; }

    sim::Unit& unit() { return sim::environment().unit(); }
    sim::Environment& env() { return sim::environment(); }
    sim::VirtualClock& clock() { return *sim::virtual_clock(); }
    sim::Micros now() { return clock().now(); }
    static constexpr sim::Micros ms(std::uint64_t n) { return n * sim::kMillisecond; }

    // Opens the unit (the fixture of a face says how), and closes what
    // open() opened; a test of the simulated bus itself opens nothing.
    virtual void open() { FAIL() << "this fixture opens no unit: use the fixture of a face"; }
    virtual void close_device() { pHID.disconnect(); }

    // A new unit behind a newly opened handle, for the next row of a table.
    void fresh_unit() {
        close_device();
        env().replace_unit();
        forget_unclaimed_units();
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

// The unit through the eleven: connect.
class ElevenTest : public SimTest {
protected:
    void open() override { ASSERT_EQ(pHID.connect(), 0); }
    void close_device() override { pHID.disconnect(); }
};

// What a handle's callbacks received.
struct Heard {
    std::vector<std::string> lines;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    // Answer nonzero (cancel) once this many bytes are done; 0: never.
    std::uint64_t cancel_at = 0;
};

inline void hear_line(void* user, const char* line) { static_cast<Heard*>(user)->lines.emplace_back(line); }

inline int hear_progress(void* user, std::uint64_t done, std::uint64_t total) {
    auto& heard = *static_cast<Heard*>(user);
    heard.progress.emplace_back(done, total);
    return heard.cancel_at != 0 && done >= heard.cancel_at ? 1 : 0;
}

// The unit through the handle interface: `u`, its lines and progress in
// `heard`.
class HandleTest : public SimTest {
protected:
    void open() override {
        ASSERT_EQ(unithid_open(nullptr, &u), UNITHID_OK) << unithid_reason(nullptr);
        // The open's own look for what the unit still sends is not the
        // test's traffic: the counts start after it.
        env().calls = {};
        unithid_set_lines(u, hear_line, &heard);
        unithid_set_progress(u, hear_progress, &heard);
    }
    void close_device() override {
        unithid_close(u);
        u = nullptr;
        pHID.disconnect();
    }
    std::string reason() const { return unithid_reason(u); }
    std::vector<std::uint8_t> unit_memory(std::uint32_t address, std::size_t n) {
        std::vector<std::uint8_t> out(n);
        unit().memory().read(address, out.data(), n);
        return out;
    }

    unithid_unit* u = nullptr;
    Heard heard;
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
