// SPDX-License-Identifier: MIT
// Exports called from two threads: each call runs whole before the next
// begins. Every case holds the first call inside hidapi at a chosen point
// and starts the second caller there; the first goes on only once the
// second has either finished (its call was let through the middle of the
// first) or is seen waiting for the call lock. So the interleaving is
// forced, never left to timing, and no test waits on a clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

// A second caller of the exports, started while the first is held.
class SecondCaller {
public:
    ~SecondCaller() {
        if (thread_.joinable()) thread_.join();
    }
    // Starts `call` on its own thread and returns once it has finished or
    // is waiting at the lock of the eleven's unit.
    void start(std::function<void()> call) {
        thread_ = std::thread([this, call = std::move(call)] {
            call();
            done_ = true;
        });
        while (!done_ && pHID.unit().lock.waiting() == 0) std::this_thread::yield();
        overtook_ = done_;
    }
    // Whether its whole call ran in the middle of the first one.
    bool overtook() const { return overtook_; }
    void join() { thread_.join(); }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    bool overtook_ = false;
};

class SerialisedCalls : public ElevenTest {};

TEST_F(SerialisedCalls, AMessageWaitsForAMemoryWriteToEnd) {
    TempDir dir("unithid_serial");
    const Bytes image(300, 0x5A);  // a command block, then five data blocks
    write_file(dir / "image.bin", image);
    ASSERT_EQ(::connect(), 0);
    SecondCaller second;
    std::int32_t sent = -100;
    // Between the second and third data blocks of the write.
    env().before_write(3, [&] { second.start([&] { sent = ::send_message(0x11223344, 0x55667788); }); });

    capture();
    const std::int32_t wrote = ::write_from_file((dir / "image.bin").c_str(), 0x2000);
    second.join();
    const std::string printed = stop_capture();

    EXPECT_FALSE(second.overtook()) << "the message went out in the middle of the write";
    EXPECT_EQ(wrote, 0);
    EXPECT_EQ(without_rate(printed),
              ">>> Sending part 1... Write data CRC correct.\n>>> Wrote 300 bytes to device. (R kB/s)\n");
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(unit().commands().size(), 2u);
    EXPECT_EQ(unit().commands()[0].type, 1) << "memory_write first";
    EXPECT_EQ(unit().commands()[1].type, 5) << "then the message";
    EXPECT_EQ(unit().commands()[1].first, 0x11223344u);
    Bytes stored(image.size());
    unit().memory().read(0x2000, stored.data(), stored.size());
    EXPECT_EQ(stored, image);
}

TEST_F(SerialisedCalls, TwoReadersDoNotStealEachOthersReply) {
    ASSERT_EQ(::connect(), 0);
    unit().volunteer_message(0xA1A2A3A4, 0xB1B2B3B4, now());
    SecondCaller second;
    std::uint32_t first_a = 0, second_a = 0, first_b = 0, second_b = 0;
    std::int32_t got_b = -100;
    env().before_read(0, [&] { second.start([&] { got_b = ::read_message(&first_b, &second_b); }); });

    capture();
    const std::int32_t got_a = ::read_message(&first_a, &second_a);
    second.join();
    stop_capture();

    EXPECT_FALSE(second.overtook()) << "the second reader read during the first one's call";
    EXPECT_EQ(got_a, 0);
    EXPECT_EQ(first_a, 0xA1A2A3A4u);
    EXPECT_EQ(second_a, 0xB1B2B3B4u);
    EXPECT_EQ(got_b, 2) << "the one reply went to the first reader; the second times out";
    EXPECT_EQ(first_b, 0u);
}

TEST_F(SerialisedCalls, DisconnectWaitsForAReaderToEnd) {
    ASSERT_EQ(::connect(), 0);
    unit().volunteer_message(0x01020304, 0x05060708, now());
    SecondCaller second;
    std::uint32_t first = 0, second_value = 0;
    env().before_read(0, [&] { second.start([] { ::disconnect(); }); });

    capture();
    const std::int32_t got = ::read_message(&first, &second_value);
    second.join();
    stop_capture();

    EXPECT_FALSE(second.overtook()) << "the device was closed under the reader";
    EXPECT_EQ(env().calls.closed_handle_uses, 0u) << "hidapi was called through a closed handle";
    EXPECT_EQ(got, 0);
    EXPECT_EQ(first, 0x01020304u);
    EXPECT_EQ(second_value, 0x05060708u);
    EXPECT_FALSE(pHID.is_open()) << "the disconnect came after";
    EXPECT_EQ(env().open_handles, 0u);
}

// The library unloaded, or the process ending, while a call is still under
// way on another thread (or on this one, when the end comes from a signal
// handler): the session's destructor must neither close the device under
// that call nor wait for it to end. The device is left to the call, and to
// the system, which closes it when the process ends.
TEST_F(SerialisedCalls, AnUnloadDuringACallNeitherClosesTheDeviceUnderItNorWaits) {
    // Storage that outlives the session, as the static storage of the
    // library's own session does.
    alignas(HidSession) unsigned char storage[sizeof(HidSession)];
    HidSession* session = new (storage) HidSession;
    ASSERT_EQ(session->connect(), 0);
    unit().volunteer_message(0x01020304, 0x05060708, now());
    SecondCaller unloader;
    env().before_read(0, [&] { unloader.start([session] { session->~HidSession(); }); });

    std::uint32_t first = 0, second_value = 0;
    std::int32_t got = -100;
    capture();
    // Under the session's lock, as every export runs.
    got = session->read_message(&first, &second_value);
    unloader.join();
    stop_capture();

    EXPECT_TRUE(unloader.overtook()) << "the unload waited for the call to end";
    EXPECT_EQ(env().calls.closed_handle_uses, 0u) << "the device was closed under the call";
    EXPECT_EQ(env().calls.close, 0u);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(first, 0x01020304u);
    EXPECT_EQ(second_value, 0x05060708u);
    // What the end of the process would do to the device left open.
    session->disconnect();
    EXPECT_EQ(env().open_handles, 0u);
}

}  // namespace
}  // namespace unithid::testing
