// SPDX-License-Identifier: MIT
// The report channel: 64-byte blocks out, bytes in from consecutive reports,
// a wait limit per report. It knows nothing of what it carries.
#include "protocol/report_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hid.h"
#include "protocol/protocol.h"

namespace unithid {

std::size_t ReportChannel::enumerate(unsigned short vendor_id, unsigned short product_id,
                                     void (*found)(void* context, const Found& unit),
                                     void* context) {
    hid_device_info* const list = hid_enumerate(vendor_id, product_id);
    std::size_t count = 0;
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
        if (info->path == nullptr) continue;
        ++count;
        if (found != nullptr) found(context, Found{info->path, info->serial_number, info->release_number});
    }
    hid_free_enumeration(list);
    return count;
}

ReportChannel::Opened ReportChannel::open(unsigned short vendor_id, unsigned short product_id) {
    close();
    platform::reserve_standard_streams();
    device_ = hid_open(vendor_id, product_id, nullptr);
    return configure();
}

ReportChannel::Opened ReportChannel::open_path(const char* path) {
    close();
    platform::reserve_standard_streams();
    device_ = hid_open_path(path);
    return configure();
}

std::string ReportChannel::device_path() const {
    if (device_ == nullptr) return {};
    const hid_device_info* const info = hid_get_device_info(device_);
    return info != nullptr && info->path != nullptr ? std::string(info->path) : std::string();
}

ReportChannel::Opened ReportChannel::configure() {
    if (device_ == nullptr) return Opened::no_device;
    if (hid_set_nonblocking(device_, 1) != 0) {
        close();
        return Opened::not_configured;
    }
    return Opened::yes;
}

void ReportChannel::close() {
    if (device_ != nullptr) hid_close(device_);
    device_ = nullptr;
}

bool ReportChannel::write_block(const std::uint8_t* block) {
    if (device_ == nullptr) return false;
    std::uint8_t report[kReportSize];
    report[0] = kReportId;
    std::memcpy(report + 1, block, kBlockSize);
    // A report is written whole or not at all: a result short of the whole
    // report (0, or part of it) is a failed write, never success.
    const bool written = hid_write(device_, report, kReportSize) >= static_cast<int>(kReportSize);
    if (trace_ != nullptr)
        trace_->report(written ? ReportTrace::Event::sent : ReportTrace::Event::not_sent, report, kReportSize);
    return written;
}

ReadEnd ReportChannel::next_report(std::uint8_t* report, std::uint32_t timeout_ms, std::size_t& delivered) {
    // A precise wait polls for no more than what is left of it and ends
    // when that is up (0: only what has come already); otherwise the wait
    // is judged between whole polls.
    const bool short_wait = precise_;
    const std::uint32_t start = platform::tick_ms();
    for (;;) {
        if (interrupt_ != nullptr && interrupt_->load()) return ReadEnd::interrupted;
        const std::uint32_t poll_start = platform::tick_ms();
        const std::uint32_t so_far = poll_start - start;
        const std::uint32_t rest = so_far < timeout_ms ? timeout_ms - so_far : 0;
        const int poll = short_wait ? static_cast<int>(std::min<std::uint32_t>(rest, kPollMs)) : kPollMs;
        errno = 0;
        const int got = hid_read_timeout(device_, report, kReportSize, poll);
        // A wait that a signal of the host cut short (EINTR) is no read
        // error: the report's time runs on. Any other failure ends it.
        if (got < 0 && errno != EINTR) {
            if (trace_ != nullptr) trace_->report(ReportTrace::Event::read_failed, report, 0);
            return ReadEnd::read_error;
        }
        if (got > 0) {
            // A short report leaves the rest of the block reading as 0, never
            // as what an earlier report left behind.
            delivered = std::min<std::size_t>(static_cast<std::size_t>(got), kBlockSize);
            if (trace_ != nullptr) trace_->report(ReportTrace::Event::received, report, delivered);
            std::memset(report + delivered, 0, kBlockSize - delivered);
            return ReadEnd::done;
        }
        const std::uint32_t now = platform::tick_ms();
        const std::uint32_t waited = now - start;  // wraps safely
        if (short_wait ? waited >= timeout_ms : waited > timeout_ms) return ReadEnd::timed_out;
        // A hidapi that answers "nothing yet" long before the poll's time
        // (one that does not wait) would make this loop spin: the rest of the
        // step is waited here.
        const std::uint32_t polled = now - poll_start;
        if (got == 0 && polled < static_cast<std::uint32_t>(poll) / 2)
            platform::sleep_ms(static_cast<std::uint32_t>(poll) - polled);
    }
}

ReadEnd ReportChannel::read_bytes(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeout_ms,
                                  Framing framing) {
    if (count == 0) return ReadEnd::done;
    if (device_ == nullptr) return ReadEnd::read_error;
    // Room for a report-ID byte and 64 data bytes; hidapi delivers the data of
    // an input report from byte 0.
    std::uint8_t report[kReportSize];
    const bool sorted = framing == Framing::reply && sorter_ != nullptr;
    for (std::uint32_t offset = 0; offset < count; offset += kBlockSize) {
        std::size_t delivered = 0;
        do {
            const ReadEnd end = next_report(report, timeout_ms, delivered);
            if (end != ReadEnd::done) return end;
        } while (sorted && sorter_->set_aside(report));
        const std::uint32_t take = std::min<std::uint32_t>(kBlockSize, count - offset);
        std::memcpy(buffer + offset, report, take);
        if (sorted && delivered < take) return ReadEnd::cut_short;
    }
    return ReadEnd::done;
}

ReadEnd ReportChannel::drain(int quiet_ms, std::size_t limit, Seen seen, void* context) {
    if (device_ == nullptr) return ReadEnd::read_error;
    std::uint8_t report[kReportSize];
    std::size_t dropped = 0;
    // A quiet wait that a signal cut short is waited again (as often as
    // reports may be dropped, so that a storm of signals still ends it).
    std::size_t interrupted = 0;
    while (dropped < limit) {
        if (interrupt_ != nullptr && interrupt_->load()) return ReadEnd::interrupted;
        errno = 0;
        const int got = hid_read_timeout(device_, report, kReportSize, quiet_ms);
        if (got < 0 && errno == EINTR && ++interrupted <= limit) continue;
        if (got < 0) {
            if (trace_ != nullptr) trace_->report(ReportTrace::Event::read_failed, report, 0);
            return ReadEnd::read_error;
        }
        if (got == 0) break;
        ++dropped;
        const auto delivered = std::min<std::size_t>(static_cast<std::size_t>(got), kBlockSize);
        if (trace_ != nullptr) trace_->report(ReportTrace::Event::dropped, report, delivered);
        if (seen == nullptr) continue;
        std::memset(report + delivered, 0, kBlockSize - delivered);
        seen(context, report);
    }
    return ReadEnd::done;
}

}  // namespace unithid
