// SPDX-License-Identifier: MIT
// A transfer killed outright (SIGKILL) at any moment costs nothing on disk:
// the image file at the target keeps exactly its earlier content, or has
// the whole new one, and no temporary file is left beside it; a source file
// is never changed. The transfers run in child processes against the
// simulated library in real time on the full-speed link model, so each takes
// long enough to be shot at many points; the children run side by side to
// keep the test short.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using unithid::testing::Bytes;
using unithid::testing::read_file;
using unithid::testing::write_file;
using Clock = std::chrono::steady_clock;

constexpr const char* kChild = UNITHID_KILL_CHILD;

// Two chunks of a read (65535 bytes, then 34465) and five parts of a write.
constexpr std::uint32_t kReadSize = 100000;
constexpr std::uint32_t kWriteSize = 20000;

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31u + (i >> 9) + seed);
    return b;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output
    // Killed `delay` after `trigger` first appears in its output (at once
    // when it is empty), so that each kill strikes a chosen phase of the
    // transfer however fast the machine is.
    std::string trigger;
    Clock::duration delay{};
    std::string printed;
    int status = 0;
};

// Starts the helper with `args`, its unit's memory backed by `memory`.
Child start(const std::vector<std::string>& args, const fs::path& memory) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::setenv("UNITHID_SIM_MEMORY", memory.c_str(), 1);
        ::setenv("UNITHID_SIM_LINK", "fullspeed", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kChild));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kChild, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    Child c;
    c.pid = pid;
    c.out = fds[0];
    return c;
}

void finish(Child& c) {
    ::waitpid(c.pid, &c.status, 0);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(c.out, chunk, sizeof chunk)) > 0) c.printed.append(chunk, static_cast<std::size_t>(n));
    ::close(c.out);
}

// Runs children side by side, reading what they print, and kills each at
// its time; a child that ends first is simply collected.
void run_and_kill(std::vector<Child>& children) {
    const auto started = Clock::now();
    std::vector<std::optional<Clock::time_point>> kill_at(children.size());
    std::vector<bool> open(children.size(), true);
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].trigger.empty()) kill_at[i] = started + children[i].delay;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        auto wake = Clock::now() + std::chrono::milliseconds(20);
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (!open[i]) continue;
            fds.push_back({children[i].out, POLLIN, 0});
            which.push_back(i);
            if (kill_at[i]) wake = std::min(wake, *kill_at[i]);
        }
        if (fds.empty()) break;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait.count())));
        for (std::size_t k = 0; k < fds.size(); ++k) {
            Child& c = children[which[k]];
            if (fds[k].revents != 0) {
                char chunk[4096];
                const ssize_t n = ::read(c.out, chunk, sizeof chunk);
                if (n > 0) c.printed.append(chunk, static_cast<std::size_t>(n));
                else open[which[k]] = false;  // it ended or was killed
            }
            if (!kill_at[which[k]] && c.printed.find(c.trigger) != std::string::npos)
                kill_at[which[k]] = Clock::now() + c.delay;
            if (kill_at[which[k]] && Clock::now() >= *kill_at[which[k]]) ::kill(c.pid, SIGKILL);
        }
    }
    for (auto& c : children) finish(c);
}

class KilledTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = scratch_.path();
        memory_ = root_ / "unit-memory.bin";
        write_file(memory_, pattern(kReadSize, 7));
    }

    // How long one whole transfer takes from the start of its process.
    Clock::duration time_one(const std::vector<std::string>& args, const fs::path& memory) {
        const auto begin = Clock::now();
        Child c = start(args, memory);
        finish(c);
        EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.printed;
        return Clock::now() - begin;
    }

    unithid::testing::TempDir scratch_{"unithid_kill"};
    fs::path root_, memory_;
};

TEST_F(KilledTransfer, ReadToFileKeepsTheEarlierImageOrPutsTheWholeNewOneAndLeavesNoTemporary) {
    const Bytes fresh = pattern(kReadSize, 7);
    const Bytes earlier = pattern(5000, 99);
    const std::string size = std::to_string(kReadSize);

    // An undisturbed run: the whole image, and how long it takes.
    fs::create_directory(root_ / "whole");
    const auto whole = time_one({"read", (root_ / "whole" / "image.bin").string(), "0", size}, memory_);
    EXPECT_EQ(read_file(root_ / "whole" / "image.bin"), fresh);
    EXPECT_EQ(names_in(root_ / "whole"), std::vector<std::string>{"image.bin"});

    // A third of the kills spread over the first chunk, a third over the
    // second (after the first was streamed to disk), a third from the start
    // of the process to past the end of the transfer; every other target
    // has an earlier image.
    constexpr int kKills = 24, kThird = kKills / 3;
    std::vector<Child> children;
    std::vector<bool> had_image;
    for (int i = 0; i < kKills; ++i) {
        const fs::path dir = root_ / ("kill" + std::to_string(i));
        fs::create_directory(dir);
        had_image.push_back(i % 2 == 0);
        if (had_image.back()) write_file(dir / "image.bin", earlier);
        Child c = start({"read", (dir / "image.bin").string(), "0", size}, memory_);
        const int k = i % kThird;
        if (i < kThird) {
            c.trigger = "connected\n";
            c.delay = whole * 6 * k / (10 * kThird);
        } else if (i < 2 * kThird) {
            c.trigger = "Read data CRC correct.\n";
            c.delay = whole * 4 * k / (10 * kThird);
        } else {
            c.delay = whole * 12 * k / (10 * kThird);
        }
        children.push_back(c);
    }
    run_and_kill(children);

    int mid_transfer = 0, between_chunks = 0;
    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i) + ", printed: " + children[i].printed);
        const fs::path dir = root_ / ("kill" + std::to_string(i));
        const auto names = names_in(dir);
        const bool present = fs::exists(dir / "image.bin");
        if (present) {
            EXPECT_EQ(names, std::vector<std::string>{"image.bin"}) << "a temporary file was left";
            const Bytes now = read_file(dir / "image.bin");
            const bool kept = had_image[i] && now == earlier;
            EXPECT_TRUE(kept || now == fresh) << "the image has " << now.size() << " bytes";
        } else {
            EXPECT_FALSE(had_image[i]) << "the earlier image is gone";
            EXPECT_TRUE(names.empty()) << "a temporary file was left";
        }
        const std::string& out = children[i].printed;
        const bool started = out.find("connected\n") != std::string::npos;
        const bool done = out.find(">>> Read ") != std::string::npos;
        if (started && !done) ++mid_transfer;
        if (out.find("Read data CRC correct.\n") != std::string::npos && !done) ++between_chunks;
    }
    // The kills struck the transfer itself, also after its first chunk had
    // been streamed to disk.
    RecordProperty("kills_mid_transfer", mid_transfer);
    RecordProperty("kills_between_chunks", between_chunks);
    EXPECT_GE(mid_transfer, kThird);
    EXPECT_GE(between_chunks, 1);
}

TEST_F(KilledTransfer, WriteFromFileNeverChangesItsSourceOrLeavesAFileBehind) {
    const Bytes source = pattern(kWriteSize, 3);
    fs::create_directory(root_ / "whole");
    write_file(root_ / "whole" / "source.bin", source);
    const auto whole = time_one({"write", (root_ / "whole" / "source.bin").string(), "0x1F00"},
                                root_ / "whole-memory.bin");

    // Half the kills spread over the transfer from its first part on, half
    // from the start of the process to past its end.
    constexpr int kKills = 12;
    std::vector<Child> children;
    for (int i = 0; i < kKills; ++i) {
        const fs::path dir = root_ / ("kill" + std::to_string(i));
        fs::create_directory(dir);
        write_file(dir / "source.bin", source);
        // Each child's unit has a memory of its own.
        Child c = start({"write", (dir / "source.bin").string(), "0x1F00"},
                        root_ / ("memory" + std::to_string(i) + ".bin"));
        const int k = i / 2;
        if (i % 2 == 0) {
            c.trigger = ">>> Sending part 1";
            c.delay = whole * 8 * k / (10 * kKills / 2);
        } else {
            c.delay = whole * 12 * k / (10 * kKills / 2);
        }
        children.push_back(c);
    }
    run_and_kill(children);

    int mid_transfer = 0;
    for (int i = 0; i < kKills; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i) + ", printed: " + children[i].printed);
        const fs::path dir = root_ / ("kill" + std::to_string(i));
        EXPECT_EQ(read_file(dir / "source.bin"), source);
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"source.bin"});
        const std::string& out = children[i].printed;
        if (out.find(">>> Sending part") != std::string::npos &&
            out.find(">>> Wrote ") == std::string::npos)
            ++mid_transfer;
    }
    RecordProperty("kills_mid_transfer", mid_transfer);
    EXPECT_GE(mid_transfer, kKills / 3);
}

TEST_F(KilledTransfer, ALaterReadRemovesTheStaleTemporaryFilesOfItsTarget) {
    // What a kill between naming an image and renaming it over the target
    // leaves: a hidden name beside the target. A later read of that target
    // removes such a file once it is stale, and nothing else.
    const fs::path dir = root_ / "later";
    fs::create_directory(dir);
    const std::vector<std::string> stale = {".image.bin.unithid-0123456789abcdef"};
    const std::vector<std::string> kept = {
        ".image.bin.unithid-fedcba9876543210",  // recent: perhaps a transfer still running
        ".other.bin.unithid-0123456789abcdef",  // another target's
        ".image.bin.unithid-0123456789ABCDEF",  // not a name this driver makes
        ".image.bin.unithid-0123",
        "image.bin.unithid-0123456789abcdef",
    };
    const auto hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& name : stale) {
        write_file(dir / name, {1, 2, 3});
        fs::last_write_time(dir / name, hours_ago);
    }
    for (const auto& name : kept) {
        write_file(dir / name, {4, 5, 6});
        if (name != kept.front()) fs::last_write_time(dir / name, hours_ago);
    }
    Child c = start({"read", (dir / "image.bin").string(), "0", "100"}, memory_);
    finish(c);
    ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.printed;

    std::vector<std::string> want = kept;
    want.push_back("image.bin");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(dir), want);
}

}  // namespace
