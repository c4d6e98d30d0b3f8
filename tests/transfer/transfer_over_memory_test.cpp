// SPDX-License-Identifier: MIT
// File transfer on its own: memory image files against a scripted unit
// memory, no channel and no unit. The order and size of the parts and
// chunks, the lines printed, what is left on disk after each way a read
// can end, the named temporary file of systems without O_TMPFILE, and the
// one name limit for a target and its temporary name.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image_file_posix.h"
#include "support/files.h"
#include "support/scripted_memory.h"
#include "support/sim_fixture.h"
#include "transfer/file_transfer.h"

namespace unithid::testing {
namespace {

namespace fs = std::filesystem;
using Call = ScriptedMemory::Call;

Bytes expected_bytes(std::uint32_t address, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = ScriptedMemory::byte_at(address + static_cast<std::uint32_t>(i));
    return b;
}

bool is_temporary_name(const std::string& name, const std::string& base) {
    return name.rfind("." + base.substr(0, 8), 0) == 0 && name.find(".unithid-") != std::string::npos;
}

class TransferOverMemory : public ::testing::Test {
protected:
    void TearDown() override {
        platform::posix_testing::use_named_temporaries(false);
        platform::posix_testing::set_name_limit(0);
    }

    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Reads with stdout captured; the rate replaced by R.
    TransferEnd read(const std::string& path, std::uint32_t address, std::uint32_t size) {
        ::testing::internal::CaptureStdout();
        last = read_to_file(memory, path.c_str(), address, size, PastTheEnd::wraps);
        printed = without_rate(::testing::internal::GetCapturedStdout());
        return last.end;
    }

public:
    TempDir dir{"unithid_tom"};
    ScriptedMemory memory;
    std::string printed;
    TransferResult last;
};

Outcome refused(std::uint8_t status) { return Outcome{Ending::refused, status, "memory_write", 0}; }

TEST_F(TransferOverMemory, WritePartsNeverCrossAPageAndWrapPastTheTopOfMemory) {
    const Bytes image = expected_bytes(5, 10000);
    write_file(dir / "source.bin", image);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(write_from_file(memory, (dir / "source.bin").c_str(), 0xFFFFF800, PastTheEnd::wraps).end,
              TransferEnd::done);
    EXPECT_EQ(without_rate(::testing::internal::GetCapturedStdout()),
              ">>> Sending part 1... >>> Sending part 2... >>> Sending part 3... "
              ">>> Wrote 10000 bytes to device. (R kB/s)\n");
    EXPECT_EQ(memory.calls(), (std::vector<Call>{{true, 0xFFFFF800, 2048},
                                                 {true, 0x00000000, 4096},
                                                 {true, 0x00001000, 3856}}));
    for (std::uint32_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(memory.written().at(0xFFFFF800u + i), image[i]) << "byte " << i;
}

TEST_F(TransferOverMemory, WriteStopsAtTheFirstFailedPartWithItsOutcome) {
    write_file(dir / "source.bin", Bytes(9000, 1));
    memory.fail_call(1, refused(4));
    ::testing::internal::CaptureStdout();
    const TransferResult r = write_from_file(memory, (dir / "source.bin").c_str(), 0, PastTheEnd::wraps);
    EXPECT_EQ(r.end, TransferEnd::unit_failed);
    EXPECT_EQ(r.unit.status, 4);
    EXPECT_EQ(r.moved, 4096u) << "the first part";
    EXPECT_EQ(r.total, 9000u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ">>> Sending part 1... >>> Sending part 2... ")
        << "the failed part's line is the session's";
    EXPECT_EQ(memory.calls().size(), 2u);
}

TEST_F(TransferOverMemory, ARegionPastTheTopOfMemoryIsRefusedBeforeAnythingMoves) {
    write_file(dir / "source.bin", Bytes(9000, 1));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(write_from_file(memory, (dir / "source.bin").c_str(), 0xFFFFF000, PastTheEnd::refused).end,
              TransferEnd::past_the_end);
    Bytes into(4096);
    EXPECT_EQ(read_to_buffer(memory, into.data(), 0xFFFFFFFF, 2, PastTheEnd::refused).end,
              TransferEnd::past_the_end);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(memory.calls().empty());
}

TEST_F(TransferOverMemory, ASourceThatIsNotARegularFileIsRefusedWithoutASystemError) {
    struct Row {
        const char* name;
        std::string path;
        FileProblem::Kind kind;
    };
    // A file of exactly 4 GiB (sparse: it holds no data on disk).
    const std::string huge = dir / "huge.bin";
    write_file(huge, {});
    fs::resize_file(huge, std::uintmax_t{1} << 32);
    const Row rows[] = {
        {"a directory", dir.path(), FileProblem::Kind::directory},
        {"a device", "/dev/null", FileProblem::Kind::not_regular},
        {"a file of 4 GiB", huge, FileProblem::Kind::too_large},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        errno = EAGAIN;  // a stale error that must not show
        ::testing::internal::CaptureStdout();
        const TransferResult r = write_from_file(memory, row.path.c_str(), 0, PastTheEnd::wraps);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), ">>> Could not open " + row.path + ".\n");
        EXPECT_EQ(r.end, TransferEnd::file_failed);
        EXPECT_EQ(r.step, FileStep::open);
        EXPECT_EQ(r.problem.kind, row.kind);
        EXPECT_EQ(r.problem.system_error, 0);
    }
    errno = 0;
    const TransferResult missing = write_from_file(memory, (dir / "missing").c_str(), 0, PastTheEnd::wraps);
    EXPECT_EQ(missing.problem.kind, FileProblem::Kind::system);
    EXPECT_EQ(missing.problem.system_error, ENOENT);
    EXPECT_TRUE(memory.calls().empty());
}

TEST_F(TransferOverMemory, ReadGoesInChunksOfOneMemoryReadInAddressOrder) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        platform::posix_testing::use_named_temporaries(named);
        memory = ScriptedMemory();
        EXPECT_EQ(read(dir / "image.bin", 0x100, 200000), TransferEnd::done);
        EXPECT_EQ(last.moved, 200000u);
        EXPECT_EQ(printed, ">>> Read 200000 bytes from device. (R kB/s)\n");
        EXPECT_EQ(memory.calls(), (std::vector<Call>{{false, 0x100, 65535},
                                                     {false, 0x100 + 65535, 65535},
                                                     {false, 0x100 + 2 * 65535, 65535},
                                                     {false, 0x100 + 3 * 65535, 3395}}));
        EXPECT_TRUE(read_file(dir / "image.bin") == expected_bytes(0x100, 200000));
        EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"}) << "no temporary left";
    }
}

TEST_F(TransferOverMemory, NamedTemporaryStandsBesideTheTargetOnlyWhileTheReadRuns) {
    platform::posix_testing::use_named_temporaries(true);
    write_file(dir / "image.bin", Bytes(10, 0xEE));
    std::vector<std::string> during;
    memory.before_call(1, [&] { during = listing(); });
    EXPECT_EQ(read(dir / "image.bin", 0, 70000), TransferEnd::done);
    ASSERT_EQ(during.size(), 2u);
    EXPECT_TRUE(is_temporary_name(during[0], "image.bin")) << during[0];
    EXPECT_EQ(during[0].size(), 1 + 9 + 9 + 16u) << "hidden, the target's name, a random suffix";
    EXPECT_EQ(during[1], "image.bin");
    EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"});
    EXPECT_TRUE(read_file(dir / "image.bin") == expected_bytes(0, 70000));
}

// Every way a read can fail after its target was opened: the earlier image
// stays, and no temporary file is left, named or not.
TEST_F(TransferOverMemory, AFailedReadKeepsTheEarlierImageAndLeavesNoTemporary) {
    struct Row {
        const char* name;
        std::function<void(TransferOverMemory&)> arrange;
        TransferEnd want;
        std::string printed;  // %s: the target
    };
    const Row rows[] = {
        {"the second chunk fails",
         [](TransferOverMemory& t) { t.memory.fail_call(1, refused(7)); }, TransferEnd::unit_failed, ""},
        {"the first chunk fails",
         [](TransferOverMemory& t) { t.memory.fail_call(0, Outcome::fail(Ending::timed_out, "data", 1000)); },
         TransferEnd::unit_failed, ""},
        {"the read is cancelled",
         [](TransferOverMemory& t) { t.memory.fail_call(1, Outcome::fail(Ending::interrupted, "data")); },
         TransferEnd::cancelled, ""},
        {"the image cannot be put in place (a directory took the target's name)",
         [](TransferOverMemory& t) {
             t.memory.before_call(1, [&t] {
                 fs::remove(t.dir / "image.bin");
                 fs::create_directory(t.dir / "image.bin");
                 write_file(t.dir / "image.bin/inside", Bytes(1, 1));
             });
         },
         TransferEnd::file_failed, ">>> Could not write %s.\n"},
    };
    for (const bool named : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(named ? "named: " : "unnamed: ") + row.name);
            platform::posix_testing::use_named_temporaries(named);
            dir.clear();
            const Bytes earlier(321, 0x42);
            write_file(dir / "image.bin", earlier);
            memory = ScriptedMemory();
            row.arrange(*this);
            const std::string target = dir / "image.bin";
            EXPECT_EQ(read(target, 0, 100000), row.want);
            std::string want = row.printed;
            if (const auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, target);
            EXPECT_EQ(printed, want);
            EXPECT_EQ(listing(), std::vector<std::string>{"image.bin"}) << "a temporary was left";
            if (fs::is_regular_file(target)) {
                EXPECT_TRUE(read_file(target) == earlier);
            }
        }
    }
}

// A file system whose names are at most 100 bytes: a target name of 100
// is read into in full, its temporary name fits the same limit, and a
// name of 101 is refused before any memory is read.
TEST_F(TransferOverMemory, OneNameLimitForTheTargetAndItsTemporaryName) {
    platform::posix_testing::set_name_limit(100);
    platform::posix_testing::use_named_temporaries(true);
    const std::string longest(100, 'L');
    std::vector<std::string> during;
    memory.before_call(0, [&] { during = listing(); });
    EXPECT_EQ(read(dir / longest, 0, 100), TransferEnd::done);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_LE(during[0].size(), 100u) << during[0];
    EXPECT_TRUE(read_file(dir / longest) == expected_bytes(0, 100));

    memory = ScriptedMemory();
    const std::string target = dir / (longest + "M");
    EXPECT_EQ(read(target, 0, 100), TransferEnd::file_failed);
    EXPECT_EQ(last.step, FileStep::open);
    EXPECT_EQ(printed, ">>> Could not open " + target + ".\n");
    EXPECT_TRUE(memory.calls().empty());
}

// A size of 2 GiB prints as the unsigned number it is, not as -2147483648.
TEST_F(TransferOverMemory, ReadLinePrintsItsSizeUnsigned) {
    memory.fill_reads(false);
    EXPECT_EQ(read("/dev/null", 0, 0x80000000u), TransferEnd::done);
    EXPECT_EQ(printed, ">>> Read 2147483648 bytes from device. (R kB/s)\n");
    EXPECT_EQ(memory.calls().size(), 32769u);
}

}  // namespace
}  // namespace unithid::testing
