// SPDX-License-Identifier: MIT
// The lock that serialises the exports: each holds it for its whole call, so
// a second thread of the host waits its turn instead of interleaving its
// reports with another call's.
#pragma once

#include <atomic>
#include <mutex>

namespace unithid {

class CallLock {
public:
    // Constexpr where std::mutex's constructor is (glibc), so the lock is
    // constant-initialised there; with winpthreads it is not, and the lock
    // is initialised first in its file all the same.
    CallLock() noexcept = default;
    // A default std::mutex cannot fail to lock (no error checking, and no
    // export is ever re-entered from below), so nothing can throw here.
    void lock() noexcept {
        waiting_.fetch_add(1);
        mutex_.lock();
        waiting_.fetch_sub(1);
    }
    void unlock() noexcept { mutex_.unlock(); }
    // Takes the lock only if nobody holds it, this thread included.
    bool try_lock() noexcept { return mutex_.try_lock(); }
    // Callers at the lock and not yet holding it. Lets a test hold one call
    // at a chosen point until a second one is seen waiting, so that an
    // interleaving is forced without timing.
    int waiting() const noexcept { return waiting_.load(); }

private:
    std::mutex mutex_;
    std::atomic<int> waiting_{0};
};

// The one lock of the loaded library. Constant-initialised, and defined
// before the session in the same file so that it outlives the session on
// unload, where the session's destructor consults it.
extern CallLock call_lock;

}  // namespace unithid
