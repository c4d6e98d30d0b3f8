// SPDX-License-Identifier: MIT
// Memory image files to and from the simulated unit: the page rule of
// writes, chunked reads, the progress, error and rate lines, and that no
// failure costs an earlier image at the target path.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

namespace fs = std::filesystem;

struct Span {
    std::uint32_t address;
    std::uint32_t length;
    bool operator==(const Span& o) const { return address == o.address && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
    char text[40];
    std::snprintf(text, sizeof text, "{0x%08X, %u}", s.address, s.length);
    return os << text;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

bool opens_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// What "%4.2f" prints for bytes / elapsed worked out as the library must:
// both converted to single precision, divided there, then widened. The
// operands are volatile so that the division happens at run time, as in the
// library (a folded 0/0 may differ in the sign of its NaN).
std::string rate_text(std::uint32_t bytes, std::uint32_t elapsed_ms) {
    volatile float b = static_cast<float>(bytes);
    volatile float e = static_cast<float>(elapsed_ms);
    char text[64];
    std::snprintf(text, sizeof text, "%4.2f", static_cast<double>(b / e));
    return text;
}

std::string wrote_line(std::uint32_t length, const std::string& rate) {
    return ">>> Wrote " + std::to_string(length) + " bytes to device. (" + rate + " kB/s)\n";
}
std::string read_line(std::uint32_t size, const std::string& rate) {
    return ">>> Read " + std::to_string(size) + " bytes from device. (" + rate + " kB/s)\n";
}

class FileTransfer : public ElevenTest {
protected:
    void SetUp() override {
        ElevenTest::SetUp();
        dir_ = scratch_.path();
    }

    // A fresh unit, no device open and an empty directory, for the next row
    // of a table.
    void fresh_case() {
        ElevenTest::SetUp();
        scratch_.clear();
    }

    std::string in_dir(const std::string& name) const { return dir_ + "/" + name; }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<Span> commands_of(CommandType type) {
        std::vector<Span> out;
        for (const auto& c : unit().commands())
            if (c.type == static_cast<std::uint8_t>(type)) out.push_back({c.address, c.length});
        return out;
    }

    Bytes unit_memory(std::uint32_t address, std::size_t length) {
        Bytes out(length);
        unit().memory().read(address, out.data(), length);
        return out;
    }

    TempDir scratch_{"unithid_ft"};
    std::string dir_;
};

// --- write_from_file ---

TEST_F(FileTransfer, WriteSendsOnePartPerPageTouched) {
    struct Case {
        const char* name;
        std::uint32_t address;
        std::uint32_t length;
        std::vector<Span> parts;
    };
    const Case cases[] = {
        {"empty file", 0x1000, 0, {}},
        {"one page on its boundary", 0x1000, 4096, {{0x1000, 4096}}},
        {"one page off the boundary", 0x1F00, 4096, {{0x1F00, 256}, {0x2000, 3840}}},
        {"one byte into the next page", 0x1000, 4097, {{0x1000, 4096}, {0x2000, 1}}},
        {"two bytes across a boundary", 0x1FFF, 2, {{0x1FFF, 1}, {0x2000, 1}}},
        {"ends on the boundary", 0x1F00, 256, {{0x1F00, 256}}},
        {"worked example", 0x1F00, 10000,
         {{0x1F00, 256}, {0x2000, 4096}, {0x3000, 4096}, {0x4000, 1552}}},
        {"past the top of the address space", 0xFFFFFF00, 5000,
         {{0xFFFFFF00, 256}, {0x00000000, 4096}, {0x00001000, 648}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_case();
        open();
        const std::string path = in_dir("image.bin");
        const Bytes image = random_bytes(c.length, c.length);
        write_file(path, image);
        env().calls = {};

        capture();
        const std::int32_t result = pHID.write_from_file(path.c_str(), c.address);
        const std::string out = stop_capture();

        EXPECT_EQ(result, 0);
        EXPECT_EQ(commands_of(CommandType::memory_write), c.parts);
        std::string want;
        for (std::size_t n = 1; n <= c.parts.size(); ++n)
            want += ">>> Sending part " + std::to_string(n) + "... Write data CRC correct.\n";
        want += wrote_line(c.length, rate_text(c.length, 0));  // no time passes
        EXPECT_EQ(out, want);
        if (c.length == 0) {
            EXPECT_EQ(env().calls.device_calls(), 0u);
        }
        EXPECT_EQ(unit_memory(c.address, c.length), image);
        EXPECT_TRUE(unit().protocol_errors().empty());
    }
}

TEST_F(FileTransfer, WriteStopsAtTheFailingPartAndKeepsTheEarlierParts) {
    open();
    const std::string path = in_dir("image.bin");
    const Bytes image = random_bytes(10000, 3);
    write_file(path, image);
    // Each part is answered by an acknowledgement and a data checksum: the
    // fifth input report is the acknowledgement of part 3.
    unit().read_error_at(4);

    capture();
    const std::int32_t result = ::write_from_file(path.c_str(), 0x1F00);
    const std::string out = stop_capture();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(out,
              ">>> Sending part 1... Write data CRC correct.\n"
              ">>> Sending part 2... Write data CRC correct.\n"
              ">>> Sending part 3... >>> pHID.send_bytearray returned error code: 1\n");
    EXPECT_EQ(commands_of(CommandType::memory_write),
              (std::vector<Span>{{0x1F00, 256}, {0x2000, 4096}, {0x3000, 4096}}));
    EXPECT_EQ(unit_memory(0x1F00, 4352), Bytes(image.begin(), image.begin() + 4352));
    EXPECT_EQ(unit_memory(0x4000, 1552), Bytes(1552, 0x00));
    EXPECT_TRUE(pHID.is_open());
}

TEST_F(FileTransfer, WriteRefusesInputItCannotReadWholeBeforeAnyDeviceTraffic) {
    // Input files and the line each gives; nothing reaches the unit.
    struct Case {
        const char* name;
        std::function<std::string()> make;  // returns the path; "" skips
        const char* line;                                 // %s is the path
    };
    const Case cases[] = {
        {"missing file", [this] { return in_dir("missing.bin"); },
         ">>> Could not open %s.\n"},
        {"directory", [this] { return dir_; }, ">>> Could not open %s.\n"},
        {"FIFO, refused without waiting for a writer",
         [this] {
             const std::string p = in_dir("fifo");
             return ::mkfifo(p.c_str(), 0600) == 0 ? p : std::string();
         },
         ">>> Could not open %s.\n"},
        {"unreadable file",
         [this] {
             const std::string p = in_dir("secret.bin");
             write_file(p, Bytes(100, 1));
             ::chmod(p.c_str(), 0);
             if (!opens_for_reading(p)) return p;
             // Permissions do not stop this user; a write-only sysfs file does.
             const std::string sys = "/sys/bus/pci/uevent";
             return ::access(sys.c_str(), F_OK) == 0 && !opens_for_reading(sys) ? sys : "";
         },
         ">>> Could not open %s.\n"},
        {"4 GiB file",
         [this] {
             const std::string p = in_dir("huge.bin");
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
             const bool sized = fd >= 0 && ::ftruncate(fd, off_t{1} << 32) == 0;
             if (fd >= 0) ::close(fd);
             return sized ? p : std::string();
         },
         ">>> Could not open %s.\n"},
        {"file shorter than its stated length",
         // sysfs states 4096 bytes for its attributes and delivers a few.
         [] {
             const std::string p = "/sys/devices/system/cpu/online";
             struct stat st {};
             return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096 ? p
                                                                                             : "";
         },
         ">>> Could not read %s.\n"},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        if (path.empty()) {
            std::printf("[   INFO   ] case \"%s\" cannot be set up here\n", c.name);
            continue;
        }
        env().calls = {};
        capture();
        const std::int32_t result = ::write_from_file(path.c_str(), 0x1000);
        const std::string out = stop_capture();
        char want[512];
        std::snprintf(want, sizeof want, c.line, path.c_str());
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, want);
        EXPECT_EQ(env().calls.device_calls(), 0u);
    }
    EXPECT_TRUE(unit().commands().empty());
}

TEST_F(FileTransfer, WriteFromANullPathIsRefused) {
    open();
    capture();
    EXPECT_EQ(::write_from_file(nullptr, 0), -1);
    EXPECT_EQ(::read_to_file(nullptr, 0, 16), -1);
    EXPECT_EQ(stop_capture(), ">>> Could not open (null).\n>>> Could not open (null).\n");
    EXPECT_EQ(env().calls.device_calls(), 0u);
}

// --- read_to_file ---

TEST_F(FileTransfer, ReadOfZeroBytesSendsOneEmptyMemoryRead) {
    open();
    const std::string path = in_dir("image.bin");
    write_file(path, Bytes(50, 0xAB));

    capture();
    const std::int32_t result = ::read_to_file(path.c_str(), 0x1234, 0);
    const std::string out = stop_capture();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(commands_of(CommandType::memory_read), (std::vector<Span>{{0x1234, 0}}));
    EXPECT_EQ(out, "Read data CRC correct.\n" + read_line(0, rate_text(0, 0)));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"});
}

TEST_F(FileTransfer, ReadLargerThanOneMemoryReadComesBackByteExactInAddressOrder) {
    open();
    // 200000 bytes from just below the top of the address space: four
    // memory reads, the second of which runs across the wrap to 0.
    const std::uint32_t address = 0xFFFF0000;
    const Bytes image = random_bytes(200000, 11);
    unit().memory().write(address, image.data(), image.size());
    const std::string path = in_dir("image.bin");

    capture();
    const std::int32_t result = ::read_to_file(path.c_str(), address, 200000);
    const std::string out = stop_capture();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(commands_of(CommandType::memory_read),
              (std::vector<Span>{
                  {0xFFFF0000, 65535}, {0xFFFFFFFF, 65535}, {0x0000FFFE, 65535}, {0x0001FFFD, 3395}}));
    std::string want;
    for (int i = 0; i < 4; ++i) want += "Read data CRC correct.\n";
    EXPECT_EQ(out, want + read_line(200000, rate_text(200000, 0)));
    EXPECT_TRUE(read_file(path) == image);
    EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"});
}

TEST_F(FileTransfer, FailedReadLeavesAnExistingImageAndNoTemporaryFile) {
    struct Case {
        const char* name;
        std::uint32_t size;
        std::function<void()> fault;
        std::int32_t result;
        std::string out;
    };
    const auto err = [](int code) {
        return ">>> pHID.recv_bytearray returned error code: " + std::to_string(code) + "\n";
    };
    const Case cases[] = {
        {"no device open", 1000, [] { pHID.disconnect(); }, 1, err(1)},
        {"command not written", 1000, [this] { unit().fail_write(0); }, 1, err(1)},
        {"unit refuses", 1000, [this] { unit().refuse_next(7); }, 7, err(7)},
        {"acknowledgement without marker", 1000,
         [this] { unit().omit_marker_next(); }, -1, err(-1)},
        {"acknowledgement comes too late", 1000, [this] { unit().delay_reply(ms(1500)); }, 2,
         "hid_read call timed out\n" + err(2)},
        {"read error on the data", 1000, [this] { unit().read_error_at(3); }, 1,
         err(1)},
        {"data stop coming", 1000, [this] { unit().drop_reply(5); }, 2,
         "hid_read call timed out\n" + err(2)},
        {"checksum from the unit is wrong", 1000,
         [this] { unit().corrupt_next_checksum(); }, -1,
         "Read data CRC incorrect!\n" + err(-1)},
        {"a data byte is corrupted", 1000,
         [this] { unit().corrupt_next_read_byte(999); }, -1,
         "Read data CRC incorrect!\n" + err(-1)},
        {"second memory read fails after the first was written out", 200000,
         [this] { unit().fail_write(1); }, 1, "Read data CRC correct.\n" + err(1)},
        {"unit unplugged", 1000, [this] { unit().unplug(); }, 1, err(1)},
    };
    const Bytes earlier = random_bytes(3000, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_case();
        open();
        const std::string path = in_dir("image.bin");
        write_file(path, earlier);
        c.fault();

        capture();
        const std::int32_t result = ::read_to_file(path.c_str(), 0x2000, c.size);
        const std::string out = stop_capture();

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(read_file(path) == earlier);
        EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"});
    }
}

TEST_F(FileTransfer, ReadThatCannotCreateItsFileSendsNothing) {
    open();
    const std::string missing_dir = in_dir("no/such/dir/image.bin");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {{"missing directory", missing_dir}, {"a directory", dir_}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture();
        const std::int32_t result = ::read_to_file(c.path.c_str(), 0, 100);
        const std::string out = stop_capture();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(out, ">>> Could not open " + c.path + ".\n");
    }
    EXPECT_EQ(env().calls.device_calls(), 0u);
    EXPECT_TRUE(listing().empty());
}

// Run as an unprivileged user even when the tests run as root (as in CI):
// the child drops to the overflow user first, for whom the directory is
// readable but not writable and the image itself writable.
TEST_F(FileTransfer, ReadIntoADirectoryWithoutWritePermissionKeepsTheImage) {
    constexpr uid_t kNobody = 65534;
    open();
    const std::string path = in_dir("image.bin");
    const Bytes earlier = random_bytes(100, 9);
    write_file(path, earlier);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);

    const ChildRun run = run_in_child([&] {
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            return 99;
        if (::access(dir_.c_str(), W_OK) == 0) return 97;
        env().calls = {};
        const int result = ::read_to_file(path.c_str(), 0, 100);
        return env().calls.device_calls() == 0 ? result : 98;
    });
    if (run.result == 97) GTEST_SKIP() << "permissions do not bind this user";
    ASSERT_NE(run.result, 99) << "could not become an unprivileged user";
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, ">>> Could not open " + path + ".\n");
    EXPECT_TRUE(read_file(path) == earlier);
    EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"});
}

TEST_F(FileTransfer, ReadThatCannotWriteTheImageReportsItAndKeepsTheEarlierOne) {
    open();
    const std::string path = in_dir("image.bin");
    const Bytes earlier = random_bytes(3000, 8);
    write_file(path, earlier);
    unit().memory().write(0, random_bytes(200000, 1).data(), 200000);

    // A file size limit makes the second chunk's write fail (EFBIG); the
    // host keeps SIGXFSZ's default, which would end it if it were raised.
    const ChildRun run = run_in_child([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
        return static_cast<int>(::read_to_file(path.c_str(), 0, 200000));
    });
    ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "Read data CRC correct.\nRead data CRC correct.\n>>> Could not write " +
                              path + ".\n");
    EXPECT_TRUE(read_file(path) == earlier);
    EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"});

    // A device node is written in place; /dev/full fails every write.
    if (::access("/dev/full", W_OK) == 0) {
        capture();
        const std::int32_t result = ::read_to_file("/dev/full", 0, 100);
        EXPECT_EQ(stop_capture(), "Read data CRC correct.\n>>> Could not write /dev/full.\n");
        EXPECT_EQ(result, -1);
    }
}

TEST_F(FileTransfer, ReadReplacesWhatALinkPointsToAndKeepsItsPermissions) {
    open();
    const std::string target = in_dir("target.bin");
    const std::string link = in_dir("link.bin");
    write_file(target, Bytes(10, 0xEE));
    ::chmod(target.c_str(), 0640);
    fs::create_symlink("target.bin", link);
    const Bytes image = random_bytes(700, 4);
    unit().memory().write(0x500, image.data(), image.size());

    capture();
    EXPECT_EQ(::read_to_file(link.c_str(), 0x500, 700), 0);
    stop_capture();

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(read_file(target) == image);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(), (std::vector<std::string>{"link.bin", "target.bin"}));
}

TEST_F(FileTransfer, ReadThroughADanglingLinkCreatesWhatItPointsTo) {
    open();
    const std::string link = in_dir("link.bin");
    fs::create_symlink("new.bin", link);
    const Bytes image = random_bytes(300, 6);
    unit().memory().write(0x40, image.data(), image.size());

    capture();
    EXPECT_EQ(::read_to_file(link.c_str(), 0x40, 300), 0);
    stop_capture();

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(read_file(in_dir("new.bin")) == image);
    EXPECT_EQ(listing(), (std::vector<std::string>{"link.bin", "new.bin"}));
}

TEST_F(FileTransfer, ImageRoundTripsAtAnUnalignedAddress) {
    open();
    const std::string in = in_dir("in.bin");
    const std::string back = in_dir("back.bin");
    const Bytes image = random_bytes(70001, 21);
    write_file(in, image);

    capture();
    EXPECT_EQ(::write_from_file(in.c_str(), 0x00123457), 0);
    EXPECT_EQ(::read_to_file(back.c_str(), 0x00123457, 70001), 0);
    const std::string out = stop_capture();
    EXPECT_NE(out.find(">>> Sending part 18... Write data CRC correct.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">>> Read 70001 bytes from device."), std::string::npos) << out;

    EXPECT_TRUE(read_file(back) == image);
    EXPECT_TRUE(unit().protocol_errors().empty());
}

// Memory bounds: a read holds one chunk, not the region; a write buffer
// that cannot be had is reported before the unit is addressed.
TEST_F(FileTransfer, BufferLimitsUnderAnAddressSpaceLimit) {
#ifdef UNITHID_TEST_SANITISED
    GTEST_SKIP() << "the sanitizer's allocator does not fail politely";
#else
    open();
    const std::string huge = in_dir("huge.bin");
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, off_t{1} << 31) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no sparse files here";
        }
        ::close(fd);
    }
    const auto limit_address_space = [] {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0) return false;
        const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                             (rlim_t{256} << 20);
        const rlimit limit{bytes, bytes};
        return ::setrlimit(RLIMIT_AS, &limit) == 0;
    };

    const ChildRun write = run_in_child([&] {
        if (!limit_address_space()) return 99;
        env().calls = {};
        const int result = ::write_from_file(huge.c_str(), 0);
        return env().calls.device_calls() == 0 ? result : 98;
    });
    EXPECT_EQ(write.result, -1);
    EXPECT_EQ(write.output, ">>> Could not allocate 2147483648 bytes.\n");

    const std::string path = in_dir("image.bin");
    const ChildRun read = run_in_child([&] {
        if (!limit_address_space()) return 99;
        unit().refuse_next(7);  // the first chunk is refused, after the buffer was had
        return static_cast<int>(::read_to_file(path.c_str(), 0, 0xFFFFFFFF));
    });
    EXPECT_EQ(read.result, 7);
    EXPECT_EQ(read.output, ">>> pHID.recv_bytearray returned error code: 7\n");
#endif
}

// --- rates ---

TEST_F(FileTransfer, RateIsBytesPerMillisecondInSinglePrecision) {
    open();
    const std::string path = in_dir("image.bin");
    // 1000000 / 3 in single precision is 333333.34375; in double it would
    // print 333333.33.
    unit().delay_reply(ms(3));
    capture();
    EXPECT_EQ(::read_to_file(path.c_str(), 0, 1000000), 0);
    const std::string out = stop_capture();
    EXPECT_NE(out.find(read_line(1000000, "333333.34")), std::string::npos) << out;

    // No time passing gives what printf makes of the infinite quotient.
    EXPECT_EQ(rate_text(64, 0), " inf");
    capture();
    EXPECT_EQ(::read_to_file(path.c_str(), 0, 64), 0);
    EXPECT_EQ(stop_capture(), "Read data CRC correct.\n" + read_line(64, " inf"));
}

class FileTransferAcrossTickWrap : public FileTransfer {
protected:
    // 20 ms before the 32-bit millisecond counter wraps.
    sim::Micros start_time() const override { return ((sim::Micros{1} << 32) - 20) * sim::kMillisecond; }
};

TEST_F(FileTransferAcrossTickWrap, ElapsedTimeIsTheThirtyTwoBitDifference) {
    open();
    const std::string path = in_dir("image.bin");
    write_file(path, random_bytes(1000, 2));
    unit().delay_reply(ms(40));  // the counter runs from 0xFFFFFFEC to 20

    capture();
    EXPECT_EQ(::write_from_file(path.c_str(), 0x8000), 0);
    EXPECT_EQ(stop_capture(),
              ">>> Sending part 1... Write data CRC correct.\n" + wrote_line(1000, "25.00"));

    unit().delay_reply(ms(40));
    capture();
    EXPECT_EQ(::read_to_file(path.c_str(), 0x8000, 1000), 0);
    EXPECT_EQ(stop_capture(), "Read data CRC correct.\n" + read_line(1000, "25.00"));
}

}  // namespace
}  // namespace unithid::testing
