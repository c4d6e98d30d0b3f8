// SPDX-License-Identifier: MIT
// What a host may do to a call under way: cancel its thread, call the
// library again from a signal handler or a callback on the same thread.
// Each case runs in a forked child, so that an abort or a hang (a watchdog
// alarm ends the child) shows as the child's death, never as the test
// process's.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

#ifdef UNITHID_TEST_SANITISED
#include <sanitizer/asan_interface.h>
#endif

namespace unithid::testing {
namespace {

using HostileHost = ElevenTest;

// Long enough for any case here, which all run on the virtual clock; only a
// hang gets there.
constexpr unsigned kWatchdogSeconds = 20;

struct CancelRow {
    const char* name;
    int host_state;  // the cancellation state the host's thread has
};

// The cancellation point a real wait has (hidapi's poll, a sleep), reached
// with a cancellation already requested: without deferral it would unwind
// the thread from inside the call.
void cancel_here() {
    ::pthread_cancel(::pthread_self());
    ::pthread_testcancel();
}

struct CancelledCall {
    int host_state = PTHREAD_CANCEL_ENABLE;
    std::int32_t result = -100;
    int state_after = -1;
};

// AddressSanitizer leaves the shadow of the frames that a cancellation
// unwinds as it was inside them, and would take the thread's own exit (and
// its own helpers' locals, there) for uses of their locals: that part of
// the thread's stack is cleared as the unwinding reaches the thread's
// function.
struct UnwoundFramesCleared {
    ~UnwoundFramesCleared() {
#ifdef UNITHID_TEST_SANITISED
        pthread_attr_t attr;
        void* bottom = nullptr;
        std::size_t size = 0;
        if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
        ::pthread_attr_getstack(&attr, &bottom, &size);
        ::pthread_attr_destroy(&attr);
        volatile char here = 0;
        const auto low = reinterpret_cast<std::uintptr_t>(bottom);
        const auto high = reinterpret_cast<std::uintptr_t>(&here);
        if (low < high) __asan_unpoison_memory_region(bottom, high - low);
#endif
    }
};

void* call_and_be_cancelled(void* arg) {
    const UnwoundFramesCleared cleared;
    auto* call = static_cast<CancelledCall*>(arg);
    int ignored = 0;
    ::pthread_setcancelstate(call->host_state, &ignored);
    sim::environment().before_write(0, cancel_here);
    call->result = ::send_message(0x0A0B0C0D, 0x01020304);
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &call->state_after);
    return nullptr;
}

TEST_F(HostileHost, ACancelledThreadEndsAfterItsCallAndTheNextCallWorks) {
    const CancelRow rows[] = {{"cancellation enabled", PTHREAD_CANCEL_ENABLE},
                              {"cancellation disabled by the host", PTHREAD_CANCEL_DISABLE}};
    for (const CancelRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ChildRun run = run_in_child([&] {
            ::alarm(kWatchdogSeconds);
            if (::connect() != 0) return 90;
            CancelledCall call;
            call.host_state = row.host_state;
            pthread_t thread;
            if (::pthread_create(&thread, nullptr, call_and_be_cancelled, &call) != 0) return 91;
            void* ended = nullptr;
            ::pthread_join(thread, &ended);
            const bool cancelled = ended == PTHREAD_CANCELED;
            if (cancelled != (row.host_state == PTHREAD_CANCEL_ENABLE)) return 92;
            // The call ran whole before the thread ended (or returned).
            if (unit().commands().size() != 1) return 93;
            if (!cancelled && (call.result != 0 || call.state_after != PTHREAD_CANCEL_DISABLE)) return 94;
            // The lock is free and the unit usable.
            unit().volunteer_message(1, 2, now());
            std::uint32_t first = 0, second = 0;
            return ::read_message(&first, &second) == 0 && first == 1 && second == 2 ? 0 : 95;
        });
        ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
        EXPECT_EQ(run.result, 0);
    }
}

// Each export called again on the thread that is inside a call: its
// refusal, at once, with nothing printed or sent.
std::vector<std::int64_t> call_every_export() {
    std::uint32_t first = 0, second = 0;
    return {::connect(),
            (::disconnect(), 0),
            ::reset_unit(),
            ::refresh_parameters(),
            ::rtc_update(),
            ::send_message(1, 2),
            ::read_message(&first, &second),
            ::catch_radio_id(1),
            ::catch_long_radio_id(1),
            ::read_to_file("unused.bin", 0, 16),
            ::write_from_file("unused.bin", 0)};
}
const std::vector<std::int64_t> kRefused = {1, 0, 0, 1, 1, 1, 1, 0, 0, -1, -1};

std::vector<std::int64_t> from_handler;
void reenter_from_handler(int) { from_handler = call_every_export(); }

TEST_F(HostileHost, ACallReenteredOnItsThreadIsRefusedAtOnce) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "from a signal handler" : "from within the call");
        const ChildRun run = run_in_child([&] {
            ::alarm(kWatchdogSeconds);
            struct sigaction action {};
            action.sa_handler = reenter_from_handler;
            ::sigaction(SIGUSR1, &action, nullptr);
            if (::connect() != 0) return 90;
            std::vector<std::int64_t> inner;
            std::size_t writes = 0, reads = 0;
            env().before_read(0, [&] {
                writes = env().calls.write;
                reads = env().calls.read;
                if (by_signal) {
                    ::raise(SIGUSR1);
                    inner = from_handler;
                } else {
                    inner = call_every_export();
                }
                if (env().calls.write != writes || env().calls.read != reads) inner.clear();
            });
            unit().volunteer_message(7, 8, now());
            std::uint32_t first = 0, second = 0;
            const std::int32_t outer = ::read_message(&first, &second);
            if (inner != kRefused) return 91;
            if (outer != 0 || first != 7 || second != 8) return 92;
            // The refused disconnect left the device open.
            return ::send_message(3, 4) == 0 ? 0 : 93;
        });
        ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
        EXPECT_EQ(run.result, 0);
        // The outer read's line alone: the refused calls printed nothing.
        EXPECT_EQ(run.output, "0x55 0x0 0x0 0x0 0x7 0x0 0x0 0x0 0x8 0x0 0x0 0xff 0x9b \n");
    }
}

// The same for a unit of the handle interface: each unit's lock refuses a
// call re-entered on its thread, and a cancelled thread ends after its call.
std::int32_t handle_from_handler = 0;
unithid_unit* handle_unit = nullptr;
void reenter_unit_from_handler(int) { handle_from_handler = unithid_send_message(handle_unit, 1, 2); }

void* call_unit_and_be_cancelled(void* arg) {
    const UnwoundFramesCleared cleared;
    auto* call = static_cast<CancelledCall*>(arg);
    sim::environment().before_write(0, cancel_here);
    call->result = unithid_send_message(handle_unit, 0x0A0B0C0D, 0x01020304);
    return nullptr;
}

TEST_F(HostileHost, AUnitsCallsAreRefusedWhenReenteredAndSurviveACancel) {
    const ChildRun run = run_in_child([&] {
        ::alarm(kWatchdogSeconds);
        struct sigaction action {};
        action.sa_handler = reenter_unit_from_handler;
        ::sigaction(SIGUSR1, &action, nullptr);
        if (unithid_open(nullptr, &handle_unit) != UNITHID_OK) return 90;
        handle_from_handler = 0;
        env().before_read(0, [] { ::raise(SIGUSR1); });
        unit().volunteer_message(7, 8, now());
        std::uint32_t first = 0, second = 0;
        if (unithid_read_message(handle_unit, &first, &second) != UNITHID_OK || first != 7) return 91;
        if (handle_from_handler != UNITHID_E_BUSY) return 92;

        CancelledCall call;
        pthread_t thread;
        if (::pthread_create(&thread, nullptr, call_unit_and_be_cancelled, &call) != 0) return 93;
        void* ended = nullptr;
        ::pthread_join(thread, &ended);
        if (ended != PTHREAD_CANCELED) return 94;
        unit().volunteer_message(3, 4, now());
        if (unithid_read_message(handle_unit, &first, &second) != UNITHID_OK || first != 3) return 95;
        unithid_close(handle_unit);
        return 0;
    });
    ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
    EXPECT_EQ(run.result, 0);
}

// A host that unloads the library while another of its threads is inside
// a call would pull the code from under that call: the shipped library
// stays mapped once loaded, and a dlclose leaves it where it was.
TEST(LibraryUnload, DlcloseLeavesTheLibraryLoaded) {
    {
        const char* library = UNITHID_SHIPPED_LIBRARY;
        const ChildRun run = run_in_child([&] {
            void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr || ::dlsym(handle, "read_message") == nullptr) return 90;
            if (::dlclose(handle) != 0) return 91;
            return ::dlopen(library, RTLD_NOW | RTLD_NOLOAD) != nullptr ? 0 : 92;
        });
        ASSERT_TRUE(run.exited) << "the child died of signal " << run.signal;
        EXPECT_EQ(run.result, 0) << (run.result == 92 ? "unloaded" : "could not be loaded");
    }
}

}  // namespace
}  // namespace unithid::testing
