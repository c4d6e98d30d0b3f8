// SPDX-License-Identifier: MIT
// The report channel on the system's hidapi (hidraw backend), whose wait is
// a poll(2) that a signal of the host interrupts. hidapi opens a FIFO as it
// would open a hidraw node and reads it through its own poll and read; this
// program answers only the two report-descriptor queries that a FIFO cannot
// (hidapi asks them when it opens a device) and watches hidapi's poll, so
// that the signal is sent while hidapi is known to be blocked in it.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "platform/hid.h"
#include "protocol/report_channel.h"
#include "support/files.h"

namespace {

std::string fifo_path;
std::atomic<pid_t> polling_thread{0};  // the thread inside hidapi's poll
std::atomic<int> interrupted_polls{0};
int writer = -1;
unsigned char report_data[64];

void deliver_report(int) {
    // A write to a FIFO is async-signal-safe; 64 bytes go in whole.
    const int saved = errno;
    (void)::write(writer, report_data, sizeof report_data);
    errno = saved;
}

// Whether the thread is asleep (in its poll, since the flag says it is in
// there), read from /proc; false when that cannot be read.
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace

// Exported from the program (its symbols are hidden by default), so that
// hidapi's calls reach them.
#define UNITHID_TEST_EXPORT __attribute__((visibility("default")))

extern "C" {

// The library opens "the unit"; here that is the FIFO, by hidapi's own
// open of a path.
UNITHID_TEST_EXPORT hid_device* hid_open(unsigned short, unsigned short, const wchar_t*) {
    return hid_open_path(fifo_path.c_str());
}

// The report-descriptor queries answered for a FIFO (a descriptor of one
// End Collection item: no numbered reports); everything else goes to the
// kernel.
UNITHID_TEST_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == HIDIOCGRDESCSIZE) {
        *static_cast<int*>(argument) = 1;
        return 0;
    }
    if (request == HIDIOCGRDESC) {
        auto* descriptor = static_cast<hidraw_report_descriptor*>(argument);
        descriptor->size = 1;
        descriptor->value[0] = 0xC0;
        return 0;
    }
    return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}

// hidapi's poll, watched: the real one, with the thread on record while it
// is inside and a count of the waits a signal cut short.
UNITHID_TEST_EXPORT int poll(pollfd* fds, nfds_t count, int timeout) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto real = reinterpret_cast<Poll>(::dlsym(RTLD_NEXT, "poll"));
    polling_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    const int result = real(fds, count, timeout);
    const int saved = errno;
    polling_thread = 0;
    if (result < 0 && saved == EINTR) ++interrupted_polls;
    errno = saved;
    return result;
}

}  // extern "C"

namespace unithid::testing {
namespace {

TEST(SystemHidapi, ASignalDuringTheWaitIsNoReadErrorAndTheReportIsRead) {
    TempDir dir("unithid_eintr");
    fifo_path = dir / "hidraw";
    ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);
    ReportChannel channel;
    ASSERT_EQ(channel.open(0x0403, 0xDA91), ReportChannel::Opened::yes);
    writer = ::open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (std::size_t i = 0; i < sizeof report_data; ++i) report_data[i] = static_cast<unsigned char>(i + 1);

    // The host's handler: no SA_RESTART, as most handlers are installed
    // (and poll is never restarted anyway).
    struct sigaction action {};
    action.sa_handler = deliver_report;
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    interrupted_polls = 0;
    const pthread_t reader = ::pthread_self();
    bool sent = false;
    std::thread host([&] {
        // Until the reader is asleep inside hidapi's poll; the report's wait
        // (5 s) is far longer than this takes.
        for (int tries = 0; tries < 1000000; ++tries) {
            const pid_t tid = polling_thread.load();
            if (tid != 0 && asleep(tid)) {
                sent = ::pthread_kill(reader, SIGUSR1) == 0;
                return;
            }
            std::this_thread::yield();
        }
    });
    std::uint8_t got[64] = {};
    const ReadEnd result = channel.read_bytes(got, sizeof got, 5000);
    host.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ::close(writer);
    channel.close();

    if (!sent) GTEST_SKIP() << "the thread in hidapi's poll could not be seen in /proc";
    EXPECT_EQ(interrupted_polls.load(), 1) << "the signal did not interrupt hidapi's poll";
    EXPECT_EQ(result, ReadEnd::done) << "the interrupted wait was taken for a read error";
    for (std::size_t i = 0; i < sizeof got; ++i) ASSERT_EQ(got[i], report_data[i]) << "byte " << i;
}

}  // namespace
}  // namespace unithid::testing
