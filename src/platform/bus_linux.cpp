// SPDX-License-Identifier: MIT
// The bus seam on Linux, through libudev (which hidapi's hidraw backend
// loads already): a hidraw node's USB device is an ancestor of it in sysfs,
// and that device's name there is its port chain; udev's monitor tells of
// hidraw nodes coming and going.
#include "platform/bus.h"

#include <libudev.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/clock.h"

namespace unithid::platform {

std::string port_of(const char* path) noexcept {
    if (path == nullptr) return {};
    // hidapi's hidraw path is the node itself: /dev/hidrawN, whose sysfs
    // name is hidrawN.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    udev* const context = udev_new();
    if (context == nullptr) return {};
    std::string port;
    udev_device* const node = udev_device_new_from_subsystem_sysname(context, "hidraw", name);
    // The USB device is owned by `node`: it is not unreferenced itself.
    udev_device* const usb =
        node != nullptr ? udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device") : nullptr;
    const char* const chain = usb != nullptr ? udev_device_get_sysname(usb) : nullptr;
    try {
        if (chain != nullptr) port = chain;
    } catch (...) {
        port.clear();  // no memory for the name: the port is not known
    }
    if (node != nullptr) udev_device_unref(node);
    udev_unref(context);
    return port;
}

namespace {

// A wait of `ms` as epoll takes it (an int; a longer one is as long as it).
int as_timeout(std::uint32_t ms) { return static_cast<int>(std::min<std::uint32_t>(ms, 0x7FFFFFFF)); }

// udev's monitor of hidraw nodes, and an eventfd that wakes a wait and
// marks the watch ready, both in one epoll set: the descriptor a host's
// event loop waits on. Where there is no udevd (a bare system, a
// container) the monitor hears the kernel's own messages instead; the node
// is there then, but udev's rules have not run on it yet. Where no monitor
// can be had at all, the bus is listed every kBusPollMs.
class UdevWatch final : public BusWatch {
public:
    UdevWatch() = default;
    UdevWatch(const UdevWatch&) = delete;
    UdevWatch& operator=(const UdevWatch&) = delete;
    ~UdevWatch() override {
        if (monitor_ != nullptr) udev_monitor_unref(monitor_);
        if (context_ != nullptr) udev_unref(context_);
        if (poll_set_ >= 0) ::close(poll_set_);
        if (signal_ >= 0) ::close(signal_);
    }

    int open() {
        signal_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        poll_set_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (signal_ < 0 || poll_set_ < 0 || !add(signal_)) return errno != 0 ? errno : EMFILE;
        context_ = udev_new();
        if (context_ != nullptr) {
            const bool udevd = ::access("/run/udev/control", F_OK) == 0;
            monitor_ = udev_monitor_new_from_netlink(context_, udevd ? "udev" : "kernel");
        }
        if (monitor_ != nullptr &&
            (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
             udev_monitor_enable_receiving(monitor_) < 0 || !add(udev_monitor_get_fd(monitor_)))) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
        return 0;
    }

    bool wait(std::uint32_t timeout_ms, std::vector<std::string>& removed) override {
        if (monitor_ == nullptr) return poll(timeout_ms);
        const std::uint32_t start = tick_ms();
        for (;;) {
            const std::uint32_t waited = tick_ms() - start;
            epoll_event ready[2];
            const std::uint32_t left = waited < timeout_ms ? timeout_ms - waited : 0;
            const int n = ::epoll_wait(poll_set_, ready, 2, as_timeout(left));
            if (n < 0 && errno == EINTR) continue;  // a signal of the host's: the wait goes on
            if (n <= 0) return false;
            bool woken = false, changed = false;
            for (int i = 0; i < n; ++i) (ready[i].data.fd == signal_ ? woken : changed) = true;
            if (changed) return take_messages(removed);
            if (woken && take_wake()) return false;
        }
    }

    void wake() noexcept override {
        woken_.store(true);
        signal();
    }
    void set_ready(bool ready) noexcept override {
        ready_.store(ready);
        if (ready) signal();
    }
    std::intptr_t descriptor() const noexcept override { return monitor_ != nullptr ? poll_set_ : -1; }
    std::uint32_t poll_ms() const noexcept override { return monitor_ != nullptr ? 0 : kBusPollMs; }

private:
    bool add(int fd) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        return ::epoll_ctl(poll_set_, EPOLL_CTL_ADD, fd, &e) == 0;
    }
    void signal() noexcept {
        const std::uint64_t one = 1;
        const ssize_t wrote = ::write(signal_, &one, sizeof one);  // async-signal-safe
        (void)wrote;
    }
    // The eventfd read empty; true when it was a wake-up. A mark of
    // readiness that is still wanted is set again.
    bool take_wake() noexcept {
        std::uint64_t count = 0;
        const ssize_t got = ::read(signal_, &count, sizeof count);
        (void)got;
        if (ready_.load()) signal();
        return woken_.exchange(false);
    }
    // Every message the monitor holds: nodes removed are noted by path.
    bool take_messages(std::vector<std::string>& removed) {
        while (udev_device* const device = udev_monitor_receive_device(monitor_)) {
            const char* const action = udev_device_get_action(device);
            const char* const node = udev_device_get_devnode(device);
            try {
                if (action != nullptr && node != nullptr && std::strcmp(action, "remove") == 0)
                    removed.emplace_back(node);
            } catch (...) {  // no memory for the note: the watch lists the bus all the same
            }
            udev_device_unref(device);
        }
        return true;
    }
    // No monitor: the bus is listed again every kBusPollMs (the first wait
    // lists it at once), and a wait that ends before then ends without.
    bool poll(std::uint32_t timeout_ms) {
        const std::uint32_t since = tick_ms() - listed_at_;
        const std::uint32_t due = first_ || since >= kBusPollMs ? 0 : kBusPollMs - since;
        epoll_event ready[1];
        const int n = ::epoll_wait(poll_set_, ready, 1, as_timeout(std::min(due, timeout_ms)));
        if (n > 0 && take_wake()) return false;
        if (due > timeout_ms) return false;
        first_ = false;
        listed_at_ = tick_ms();
        return true;
    }

    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int signal_ = -1;
    int poll_set_ = -1;
    std::atomic<bool> woken_{false};
    std::atomic<bool> ready_{false};
    bool first_ = true;  // the first wait of a poll lists at once
    std::uint32_t listed_at_ = 0;
};

}  // namespace

std::unique_ptr<BusWatch> open_bus_watch(int& error) noexcept {
    std::unique_ptr<UdevWatch> watch(new (std::nothrow) UdevWatch);
    if (!watch) return nullptr;
    errno = 0;
    error = watch->open();
    if (error != 0) return nullptr;
    return watch;
}

}  // namespace unithid::platform
