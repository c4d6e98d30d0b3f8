// SPDX-License-Identifier: MIT
// What a host's own state must not turn into a fault of the library: a
// pipe whose reader has gone, and a host that closed a standard stream.
// Each case runs in a forked child, so that a failure shows as the child's
// death or exit status and never touches the test process.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

using HostFaults = ElevenTest;

bool sigpipe_blocked_on_this_thread() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

TEST_F(HostFaults, AFifoWhoseReaderLeftIsAFailedWriteNotASigpipe) {
    TempDir dir("unithid_pipe");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    unit().memory().write(0x100, Bytes(100, 0x77).data(), 100);

    const ChildRun run = run_in_child([&] {
        // A reader for the library's open, gone before its first write.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader < 0 || ::connect() != 0) return 90;
        env().before_read(0, [reader] { ::close(reader); });
        const int result = ::read_to_file(fifo.c_str(), 0x100, 100);
        struct sigaction now {};
        sigaction(SIGPIPE, nullptr, &now);
        if (now.sa_handler != SIG_DFL) return 91;  // the disposition is the host's
        if (sigpipe_blocked_on_this_thread()) return 92;  // and so is the mask
        if (sigpipe_pending()) return 93;
        return result;
    });
    ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.output, "Read data CRC correct.\n>>> Could not write " + fifo + ".\n");
}

// A host that keeps SIGPIPE blocked: it stays blocked, a SIGPIPE it had
// pending stays pending, and the library's own is taken back, so that none
// is waiting to end the host once it unblocks the signal.
TEST_F(HostFaults, AHostThatBlocksSigpipeKeepsItsMaskAndOnlyItsOwnPendingSignal) {
    TempDir dir("unithid_pipe");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool host_pending : {true, false}) {
        SCOPED_TRACE(host_pending ? "one pending already" : "none pending");
        const ChildRun run = run_in_child([&] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (host_pending) ::raise(SIGPIPE);
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (reader < 0 || ::connect() != 0) return 90;
            env().before_read(0, [reader] { ::close(reader); });
            const int result = ::read_to_file(fifo.c_str(), 0x100, 100);
            if (!sigpipe_blocked_on_this_thread()) return 92;
            if (sigpipe_pending() != host_pending) return 93;
            return result;
        });
        ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
        EXPECT_EQ(run.result, -1);
    }
}

// A host that closed descriptor 0, 1 or 2: the device, and any file the
// library opens, must never become that stream, or the library's own lines
// would be written into them.
TEST_F(HostFaults, NothingTheLibraryOpensLandsOnAClosedStandardStream) {
    TempDir dir("unithid_std");
    unit().memory().write(0, Bytes(100, 0x31).data(), 100);
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    const auto is_dev_null = [&](int fd) {
        struct stat s {};
        return ::fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == null_device.st_rdev;
    };
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE("descriptor " + std::to_string(closed));
        const std::string image = dir / ("image" + std::to_string(closed) + ".bin");
        const ChildRun run = run_in_child([&] {
            ::close(closed);
            if (::connect() != 0) return 90;
            if (!is_dev_null(closed)) return 91;  // filled before the device was opened
            // Closed again after connect: the image file must not take it.
            ::close(closed);
            bool image_elsewhere = false;
            env().before_read(0, [&] { image_elsewhere = is_dev_null(closed); });
            if (::read_to_file(image.c_str(), 0, 100) != 0) return 92;
            if (!image_elsewhere) return 93;
            return 0;
        });
        ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(read_file(image) == Bytes(100, 0x31));
    }
}

}  // namespace
}  // namespace unithid::testing
