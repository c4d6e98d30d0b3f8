// SPDX-License-Identifier: MIT
// The session: connect and disconnect in every order, the answers of every
// export while no device is open, and the device closed at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/platform_skip.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

using Session = ElevenTest;

TEST_F(Session, ConnectOpensTheUnitForNonblockingReads) {
    capture();
    EXPECT_EQ(::connect(), 0);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_TRUE(pHID.is_open());
    EXPECT_EQ(env().calls.open, 1u);
    EXPECT_EQ(env().calls.set_nonblocking, 1u);
    EXPECT_EQ(env().open_handles, 1u);
    const std::vector<std::uint8_t> block(64, 0x3C);
    EXPECT_TRUE(pHID.channel().write_block(block.data())) << "the handle reaches the unit";
}

TEST_F(Session, ConnectWithoutAUnitPrintsConnectFailedOnce) {
    unit().unplug();
    capture();
    EXPECT_EQ(::connect(), 1);
    EXPECT_EQ(stop_capture(), "Connect failed\n");
    EXPECT_FALSE(pHID.is_open());
    EXPECT_EQ(env().calls.set_nonblocking, 0u);
    EXPECT_EQ(env().open_handles, 0u);

    unit().plug();
    capture();
    EXPECT_EQ(::connect(), 0);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_TRUE(pHID.is_open());
}

TEST_F(Session, ConnectThatCannotOpenTheInterfaceFailsTheSameWay) {
    env().fail_open = true;
    capture();
    EXPECT_EQ(::connect(), 1);
    EXPECT_EQ(stop_capture(), "Connect failed\n");
    EXPECT_FALSE(pHID.is_open());
}

TEST_F(Session, FailedSwitchToNonblockingClosesTheDeviceSilently) {
    env().fail_set_nonblocking = true;
    capture();
    EXPECT_EQ(::connect(), 1);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_FALSE(pHID.is_open());
    EXPECT_EQ(env().calls.open, 1u);
    EXPECT_EQ(env().calls.close, 1u);
    EXPECT_EQ(env().open_handles, 0u);

    ::disconnect();  // nothing left to close
    EXPECT_EQ(env().calls.close, 1u);
}

TEST_F(Session, ConnectWhileOpenClosesTheDeviceAndOpensAfresh) {
    open();
    // The unit is pulled and put back: the old handle is dead, so only a
    // freshly opened one can reach it.
    unit().unplug();
    unit().plug();
    capture();
    EXPECT_EQ(::connect(), 0);
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(env().calls.open, 2u);
    EXPECT_EQ(env().calls.close, 1u);
    EXPECT_EQ(env().open_handles, 1u) << "the first handle was closed";
    const std::vector<std::uint8_t> block(64, 0);
    EXPECT_TRUE(pHID.channel().write_block(block.data()));
}

TEST_F(Session, ConnectWhileOpenThatFailsLeavesNoDevice) {
    open();
    unit().unplug();
    capture();
    EXPECT_EQ(::connect(), 1);
    EXPECT_EQ(stop_capture(), "Connect failed\n");
    EXPECT_FALSE(pHID.is_open());
    EXPECT_EQ(env().open_handles, 0u);
}

TEST_F(Session, DisconnectClosesTheDeviceOnceAndIsHarmlessWithoutOne) {
    capture();
    ::disconnect();  // none open
    EXPECT_EQ(env().calls.close, 0u);
    ASSERT_EQ(::connect(), 0);
    ::disconnect();
    ::disconnect();
    EXPECT_EQ(stop_capture(), "");
    EXPECT_EQ(env().calls.close, 1u);
    EXPECT_EQ(env().open_handles, 0u);
    EXPECT_FALSE(pHID.is_open());
}

TEST_F(Session, ConnectDisconnectConnectOpensTheUnitAgain) {
    EXPECT_EQ(::connect(), 0);
    ::disconnect();
    EXPECT_EQ(::connect(), 0);
    EXPECT_TRUE(pHID.is_open());
    EXPECT_EQ(env().calls.open, 2u);
    EXPECT_EQ(env().open_handles, 1u);
}

TEST_F(Session, FailedConnectLeavesNothingForDisconnect) {
    unit().unplug();
    capture();
    EXPECT_EQ(::connect(), 1);
    ::disconnect();
    EXPECT_EQ(stop_capture(), "Connect failed\n");
    EXPECT_EQ(env().calls.close, 0u);
}

TEST_F(Session, TransferFailuresLeaveTheDeviceOpen) {
    open();
    std::uint32_t first = 0, second = 0;
    capture();
    EXPECT_EQ(::read_message(&first, &second), 2);  // nothing comes
    unit().fail_write();
    EXPECT_EQ(::refresh_parameters(), 1);
    stop_capture();
    EXPECT_TRUE(pHID.is_open());
    EXPECT_EQ(env().calls.close, 0u);
}

TEST_F(Session, EveryExportAnswersWithoutADeviceAndWithoutHidapi) {
    const std::string image = ::testing::TempDir() + "session_no_device.bin";
    std::ofstream(image, std::ios::binary) << "0123456789";
    const std::string target = ::testing::TempDir() + "session_no_device_read.bin";
    std::uint32_t first = 7, second = 8;

    capture();
    EXPECT_EQ(::reset_unit(), 0);
    EXPECT_EQ(::refresh_parameters(), 1);
    EXPECT_EQ(::rtc_update(), 1);
    EXPECT_EQ(::send_message(1, 2), 1);
    EXPECT_EQ(::read_message(&first, &second), 1);
    EXPECT_EQ(::catch_radio_id(0), 0);
    EXPECT_EQ(::catch_long_radio_id(0), 0);
    EXPECT_EQ(::read_to_file(target.c_str(), 0, 16), 1);
    EXPECT_EQ(::write_from_file(image.c_str(), 0), 1);
    const std::string out = stop_capture();

    EXPECT_EQ(out.find("hid_read call timed out"), std::string::npos) << out;
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(second, 8u);
    EXPECT_EQ(env().calls.open + env().calls.set_nonblocking + env().calls.write +
                  env().calls.read + env().calls.close,
              0u);
    EXPECT_TRUE(unit().outputs().empty());
    EXPECT_EQ(now(), ms(1'000'000)) << "nothing waited";
    std::remove(image.c_str());
    std::remove(target.c_str());
}

// Run at the very end of the process, after the library's static objects
// are gone: the checks of DeviceStillOpenAtExitIsClosedSilently. Only plain
// data here, since every object with a destructor is gone too.
bool check_at_exit = false;
char exit_stdout[4096];

__attribute__((destructor)) void check_after_unload() {
    if (!check_at_exit) return;
    std::fflush(stdout);
    struct stat printed {};
    if (stat(exit_stdout, &printed) != 0) _exit(6);
    const auto& env = sim::environment();
    if (env.open_handles != 0) _exit(3);
    if (env.calls.close != 1) _exit(4);
    if (printed.st_size != 0) _exit(5);
    _exit(0);
}

TEST_F(Session, DeviceStillOpenAtExitIsClosedSilently) {
    UNITHID_SKIP_ON_WINDOWS(kSkipExitOrder);
    const std::string path = ::testing::TempDir() + "session_exit_stdout.txt";
    ASSERT_LT(path.size(), sizeof exit_stdout);
    std::snprintf(exit_stdout, sizeof exit_stdout, "%s", path.c_str());
    EXPECT_EXIT(
        {
            if (std::freopen(exit_stdout, "w", stdout) == nullptr) _exit(2);
            env().calls = {};
            if (::connect() != 0) _exit(1);
            check_at_exit = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(exit_stdout);
}

}  // namespace
}  // namespace unithid::testing
