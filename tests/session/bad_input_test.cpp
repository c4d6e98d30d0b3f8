// SPDX-License-Identifier: MIT
// What a host can pass at the edges: paths that are null, empty, too long,
// directories, devices or pipes, and sizes and addresses at their limits.
// Every export answers with a clear result and message, at once, and a path
// it cannot use costs no device traffic.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/memory_transfer.h"
#include "support/files.h"
#include "support/platform_skip.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

Bytes pattern(std::uint32_t address, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((address + static_cast<std::uint32_t>(i)) * 5u + 11u);
    return b;
}

class BadInput : public ElevenTest {
protected:
    void SetUp() override {
        ElevenTest::SetUp();
        dir_ = scratch_.path();
    }

public:
    // A path in the test's own directory, removed at the end.
    std::string made(const std::string& name) {
        made_.push_back(dir_ + "/" + name);
        return made_.back();
    }
    TempDir scratch_{"unithid_bad"};
    std::string dir_;
    std::vector<std::string> made_;
};

// A path each export is handed, and what each does with it. "%s" in a
// message stands for the path.
struct PathCase {
    const char* name;
    std::function<std::string(BadInput&)> make;  // the path; "\x01" for null
    std::int32_t read_result;
    const char* read_output;  // with the rate replaced by R
    std::int32_t write_result;
    const char* write_output;
};

const char* const kNull = "\x01";
const char* const kCannotOpen = ">>> Could not open %s.\n";

[[maybe_unused]] std::string fill(const char* text, const std::string& path) {
    std::string s = text;
    const auto at = s.find("%s");
    if (at != std::string::npos) s.replace(at, 2, path);
    return s;
}

TEST_F(BadInput, EveryPathAHostCanPassGetsAClearAnswerAtOnce) {
    UNITHID_SKIP_ON_WINDOWS(kSkipPosixPaths);
#ifndef _WIN32
    const PathCase cases[] = {
        {"null", [](BadInput&) { return std::string(kNull); }, -1, kCannotOpen, -1, kCannotOpen},
        {"empty", [](BadInput&) { return std::string(); }, -1, kCannotOpen, -1, kCannotOpen},
        {"a directory", [](BadInput& t) { return t.dir_; }, -1, kCannotOpen, -1, kCannotOpen},
        {"longer than PATH_MAX",
         [](BadInput& t) { return t.dir_ + "/" + std::string(PATH_MAX + 100, 'p'); }, -1,
         kCannotOpen, -1, kCannotOpen},
        {"a name longer than NAME_MAX",
         [](BadInput& t) { return t.dir_ + "/" + std::string(NAME_MAX + 1, 'n'); }, -1,
         kCannotOpen, -1, kCannotOpen},
        {"a file taken for a directory",
         [](BadInput& t) {
             const std::string file = t.made("plain.bin");
             std::ofstream(file) << "x";
             return file + "/image.bin";
         },
         -1, kCannotOpen, -1, kCannotOpen},
        // A device has no earlier content to keep: it is written in place,
        // and a failing write is reported. Neither is a memory image to send.
        {"/dev/null", [](BadInput&) { return std::string("/dev/null"); }, 0,
         "Read data CRC correct.\n>>> Read 100 bytes from device. (R kB/s)\n", -1, kCannotOpen},
        {"/dev/full", [](BadInput&) { return std::string("/dev/full"); }, -1,
         "Read data CRC correct.\n>>> Could not write %s.\n", -1, kCannotOpen},
        // A pipe nobody reads is refused, not waited on.
        {"a FIFO without a reader",
         [](BadInput& t) {
             const std::string fifo = t.made("pipe");
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         -1, kCannotOpen, -1, kCannotOpen},
    };
    open();
    // A wait on a pipe would hold the test for ever; end it instead.
    ::alarm(20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = c.make(*this);
        const bool null = made == kNull;
        const char* path = null ? nullptr : made.c_str();
        const std::string shown = null ? "(null)" : made;

        env().calls = {};
        capture();
        EXPECT_EQ(::read_to_file(path, 0x100, 100), c.read_result);
        EXPECT_EQ(without_rate(stop_capture()), fill(c.read_output, shown));
        if (c.read_result == -1 && std::string(c.read_output) == kCannotOpen) {
            EXPECT_EQ(env().calls.device_calls(), 0u) << "device traffic for a path it cannot use";
        }

        env().calls = {};
        capture();
        EXPECT_EQ(::write_from_file(path, 0x100), c.write_result);
        EXPECT_EQ(without_rate(stop_capture()), fill(c.write_output, shown));
        EXPECT_EQ(env().calls.device_calls(), 0u) << "device traffic for a path it cannot use";
        EXPECT_TRUE(pHID.is_open());
    }
    ::alarm(0);
#endif
}

TEST_F(BadInput, AFifoWithAReaderGetsTheImageInPlace) {
    UNITHID_SKIP_ON_WINDOWS(kSkipPosixPaths);
#ifndef _WIN32
    open();
    unit().memory().write(0x100, pattern(0x100, 100).data(), 100);
    const std::string fifo = made("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::alarm(20);
    capture();
    EXPECT_EQ(::read_to_file(fifo.c_str(), 0x100, 100), 0);
    stop_capture();
    ::alarm(0);
    Bytes got(200);
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    ASSERT_EQ(n, 100);
    got.resize(100);
    EXPECT_EQ(got, pattern(0x100, 100));
#endif
}

TEST_F(BadInput, ANameAsLongAsTheDirectoryAllowsIsReadIntoInFull) {
    // The image's temporary name beside it must fit as well.
    open();
    unit().memory().write(0x100, pattern(0x100, 100).data(), 100);
    for (const std::size_t length : {std::size_t{240}, kNameMax}) {
        SCOPED_TRACE(length);
        const std::string image = made(std::string(length, 'L'));
        std::ofstream(image) << "earlier";
        capture();
        EXPECT_EQ(::read_to_file(image.c_str(), 0x100, 100), 0);
        EXPECT_EQ(without_rate(stop_capture()),
                  "Read data CRC correct.\n>>> Read 100 bytes from device. (R kB/s)\n");
        EXPECT_EQ(read_file(image), pattern(0x100, 100));
    }
}

TEST_F(BadInput, ReadsAcrossTheTopOfTheAddressSpaceContinueAtZero) {
    struct Case {
        std::uint32_t address, size;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;  // address, length
    };
    const Case cases[] = {
        {0xFFFFFFFF, 2, {{0xFFFFFFFF, 2}}},
        {0xFFFF8000, 0x10000, {{0xFFFF8000, 65535}, {0x00007FFF, 1}}},
    };
    open();
    const Bytes top = pattern(0xFFFF8000, 0x8000), bottom = pattern(0, 0x8000);
    unit().memory().write(0xFFFF8000, top.data(), top.size());
    unit().memory().write(0, bottom.data(), bottom.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        unit().clear_records();
        const std::string image = made("wrap.bin");
        capture();
        EXPECT_EQ(::read_to_file(image.c_str(), c.address, c.size), 0);
        stop_capture();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;
        for (const auto& command : unit().commands()) requests.emplace_back(command.address, command.length);
        EXPECT_EQ(requests, c.requests);
        Bytes want(c.size);
        unit().memory().read(c.address, want.data(), want.size());
        EXPECT_EQ(read_file(image), want);
    }
}

TEST_F(BadInput, TheLargestSizeIsReadChunkByChunkAndStopsAtTheFirstFailure) {
    // 0xFFFFFFFF bytes would be 65538 memory reads; the unit refuses the
    // second, and nothing larger than one chunk was ever allocated or kept.
    open();
    const std::string image = made("huge.bin");
    std::ofstream(image) << "earlier";
    sim::Unit& u = unit();
    u.on_write(1, [&u] { u.refuse_next(9); });
    capture();
    EXPECT_EQ(::read_to_file(image.c_str(), 0x10, 0xFFFFFFFF), 9);
    EXPECT_EQ(stop_capture(), "Read data CRC correct.\n>>> pHID.recv_bytearray returned error code: 9\n");
    ASSERT_EQ(unit().commands().size(), 2u);
    EXPECT_EQ(unit().commands()[1].address, 0x10u + 65535u);
    EXPECT_EQ(read_file(image), (Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
}

TEST_F(BadInput, MemoryTransfersAtTheirLimits) {
    open();
    // Nothing to move: no buffer is needed, and only the checksums travel.
    capture();
    EXPECT_EQ(pHID.send_bytearray(nullptr, 0xFFFFFFFF, 0), 0);
    EXPECT_EQ(pHID.recv_bytearray(nullptr, 0xFFFFFFFF, 0), 0);
    EXPECT_EQ(stop_capture(), "Write data CRC correct.\nRead data CRC correct.\n");

    // The largest transfer, wrapping past the top of the address space.
    const Bytes data = pattern(7, 65535);
    Bytes back(65535);
    capture();
    EXPECT_EQ(pHID.send_bytearray(data.data(), 0xFFFFFF00, 65535), 0);
    EXPECT_EQ(pHID.recv_bytearray(back.data(), 0xFFFFFF00, 65535), 0);
    stop_capture();
    EXPECT_EQ(back, data);
    Bytes low(65535 - 256);
    unit().memory().read(0, low.data(), low.size());
    EXPECT_TRUE(std::equal(low.begin(), low.end(), data.begin() + 256));
}

TEST_F(BadInput, TheLongestRadioWaitIsTwoHundredFiftySixSeconds) {
    open();
    unit().set_radio_id(0xC0DE, ms(255'900));
    EXPECT_EQ(::catch_radio_id(255), 0xC0DE);
    unit().set_radio_id(0xC0DE, ms(256'200));
    capture();
    EXPECT_EQ(::catch_radio_id(255), 0);
    EXPECT_EQ(stop_capture(), "hid_read call timed out\n");
}

}  // namespace
}  // namespace unithid::testing
