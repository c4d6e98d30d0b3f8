// SPDX-License-Identifier: MIT
// Watching the bus (unithid_watch_*) over the simulated bus on a virtual
// clock: the units present, then each arrival and departure at the moment
// the schedule makes it; timeouts, cancels, a watch busy on another call;
// and a unit found again by its serial number after it came back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

class Watch : public HandleTest {
protected:
    void TearDown() override {
        unithid_watch_close(watch);
        clock().call_in_waits(nullptr);
        HandleTest::TearDown();
    }
    void start() { ASSERT_EQ(unithid_watch_open(&watch), UNITHID_OK) << unithid_reason(nullptr); }
    // The next event as "+path serial port" or "-path ...", "" when none
    // came within `timeout_ms`.
    std::string next(std::uint32_t timeout_ms) {
        unithid_event event{};
        const std::int32_t result = unithid_watch_next(watch, timeout_ms, &event);
        if (result == UNITHID_E_TIMEOUT) return "";
        EXPECT_EQ(result, UNITHID_OK);
        if (result != UNITHID_OK) return unithid_result_name(result);
        return std::string(event.kind == UNITHID_ARRIVED ? "+" : "-") + event.unit.path + " " + event.unit.serial +
               " " + event.unit.port;
    }
    void schedule(std::vector<sim::Environment::BusEvent> events) {
        for (auto& e : events) e.at += now();
        env().set_schedule(std::move(events));
    }

    unithid_watch* watch = nullptr;
};

TEST_F(Watch, ReportsTheUnitsPresentThenEachArrivalAndDepartureWhenItHappens) {
    env().set_unit_count(2);
    schedule({{ms(500), 1, true}, {ms(3000), 1, false}, {ms(4000), 1, true}});
    start();
    const sim::Micros t0 = now();
    EXPECT_EQ(next(0), "+sim:unit SIM-0001 1-1") << "the unit present";
    EXPECT_EQ(next(0), "");
    EXPECT_EQ(next(10000), "+sim:unit2 SIM-0002 1-2");
    EXPECT_EQ(now() - t0, ms(500)) << "reported the moment it arrived";
    EXPECT_EQ(next(10000), "-sim:unit2 SIM-0002 1-2");
    EXPECT_EQ(now() - t0, ms(3000));
    EXPECT_EQ(next(10000), "+sim:unit2#2 SIM-0002 1-2") << "the same serial number and port, a new path";
    EXPECT_EQ(now() - t0, ms(4000));
    const sim::Micros waited_from = now();
    EXPECT_EQ(next(700), "") << "nothing more";
    EXPECT_EQ(now() - waited_from, ms(700)) << "a wait ends at its time";
}

// The done-when of waiting for units: a host waits for a unit that comes
// 0.5 s later and opens it at once; the unit pulled during a 256 KiB read
// into a file is gone within the read's wait and the file is as it was;
// back, it is found by its serial number at its new path, and the read
// done again is exact.
TEST_F(Watch, AUnitWaitedForIsOpenedFoundAgainBySerialAndTheTransferRedone) {
    TempDir dir("unithid_watch");
    const std::string target = dir / "image.bin";
    write_file(target, Bytes{9, 8, 7});
    env().set_unit_count(2);
    env().unit(1).set_link_pacing(true);
    Bytes data(256 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
    env().unit(1).memory().write(0, data.data(), data.size());
    schedule({{ms(500), 1, true}});
    start();
    EXPECT_EQ(next(0), "+sim:unit SIM-0001 1-1");
    EXPECT_EQ(next(5000), "+sim:unit2 SIM-0002 1-2");
    const sim::Micros arrived = now();
    unithid_unit* unit = nullptr;
    ASSERT_EQ(unithid_open("serial:SIM-0002", &unit), UNITHID_OK) << unithid_reason(nullptr);
    EXPECT_LE(now() - arrived, ms(300)) << "opened within 0.3 s of its arrival";

    const sim::Micros pulled = now() + ms(2000);  // two seconds into the read
    schedule({{ms(2000), 1, false}, {ms(6000), 1, true}});
    EXPECT_EQ(unithid_read_to_file(unit, target.c_str(), 0, 256 * 1024), UNITHID_E_GONE);
    EXPECT_LE(now() - pulled, ms(150)) << "gone within the call's own wait";
    EXPECT_EQ(read_file(target), (Bytes{9, 8, 7}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1) << "a temporary file was left";
    unithid_close(unit);

    EXPECT_EQ(next(10000), "-sim:unit2 SIM-0002 1-2");
    EXPECT_EQ(next(10000), "+sim:unit2#2 SIM-0002 1-2");
    ASSERT_EQ(unithid_open("serial:SIM-0002", &unit), UNITHID_OK) << unithid_reason(nullptr);
    unithid_unit_info info{};
    ASSERT_EQ(unithid_get_info(unit, &info), UNITHID_OK);
    EXPECT_STREQ(info.path, "sim:unit2#2");
    EXPECT_EQ(unithid_read_to_file(unit, target.c_str(), 0, 256 * 1024), UNITHID_OK) << unithid_reason(unit);
    EXPECT_EQ(read_file(target), data);
    unithid_close(unit);
}

// A cancel made between calls ends the next wait at once, and only that
// one; a cancel made during a wait (from inside it, as another thread's or a
// signal handler's would) ends it there; a second caller on the same watch
// meanwhile is refused.
TEST_F(Watch, ACancelEndsTheWaitOnceAndASecondCallerIsRefused) {
    start();
    EXPECT_EQ(next(0), "+sim:unit SIM-0001 1-1");
    unithid_watch_cancel(watch);
    unithid_event event{};
    const sim::Micros before = now();
    EXPECT_EQ(unithid_watch_next(watch, 5000, &event), UNITHID_CANCELLED);
    EXPECT_EQ(now(), before);
    EXPECT_EQ(next(100), "") << "the cancel is used up";

    std::int32_t second_caller = 0;
    clock().call_in_waits([&] {
        unithid_event other{};
        if (second_caller == 0) second_caller = unithid_watch_next(watch, 0, &other);
        unithid_watch_cancel(watch);
    });
    EXPECT_EQ(unithid_watch_next(watch, 5000, &event), UNITHID_CANCELLED);
    clock().call_in_waits(nullptr);
    EXPECT_EQ(second_caller, UNITHID_E_BUSY);
}

TEST_F(Watch, BadArgumentsAreRefused) {
    unithid_event event{};
    EXPECT_EQ(unithid_watch_open(nullptr), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_watch_next(nullptr, 0, &event), UNITHID_E_ARGUMENT);
    start();
    EXPECT_EQ(unithid_watch_next(watch, 0, nullptr), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_watch_descriptor(nullptr), -1);
    EXPECT_EQ(unithid_watch_descriptor(watch), -1) << "the simulated bus has no descriptor";
    unithid_watch_cancel(nullptr);
    unithid_watch_close(nullptr);
}

}  // namespace
}  // namespace unithid::testing
