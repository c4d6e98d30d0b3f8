// SPDX-License-Identifier: MIT
// unithid-uhid-unit: the simulated unit behind a real device node. It makes
// the kernel create a USB HID device through /dev/uhid (vendor 0x0403,
// product 0xDA91, one 64-byte input and one 64-byte output report, no report
// IDs), so hidapi and hidraw see the same device the hardware would be. Every
// output report the host writes goes to the unit model; the model's input
// reports go back to the host when they are due, in real time, one per 1 ms
// frame as on a full-speed link, and only while the device is open (the host
// polls a USB device only then). It runs as a real-time process where it may,
// so that it takes each output report as soon as the host writes it: uhid
// keeps no more than 32, and a report it drops is lost without a word.
//
// "ready" on standard output says the kernel has bound the device.
//
// Control: one command per line on standard input, one answer line on
// standard output (the end of standard input ends the unit). Diagnostics go
// to standard error.
//
//   unplug                     destroy the device now            -> "ok"
//   plug                       create it again                   -> "ready" once bound
//   unplug-after-outputs N     destroy it after N more output reports
//   unplug-after-inputs N      destroy it after N more input reports
//   radio-id HEX|none [MS]     what the next radio_id catches, MS after its ack
//   message FIRST SECOND       volunteer a message now
//   last-command               "command CODE NAME PARAMETER=VALUE ..." of the last
//                              command ("command 5 message first=1 second=2"), or "none"
//   stats                      "stats outputs=... inputs=... commands=... errors=... ..."
//                              with last-input-us= (when the last input report went
//                              to the kernel) and unplugged-us= (when the device was
//                              last destroyed), in microseconds of CLOCK_MONOTONIC, 0
//                              for never
//   errors                     each protocol error as "error TEXT", then "end"
//   quit                       destroy the device and exit
//
// Options: --device PATH (default /dev/uhid), --serial TEXT (the serial
// number the device gives, which hidapi's enumeration reports; default none,
// so that several units in one machine can be told apart), --radio-id
// HEX|none, --radio-after-ms MS, --message FIRST,SECOND,
// --unplug-after-outputs N, --unplug-after-inputs N.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "common/parse_number.h"
#include "unit.h"

namespace {

using unithid::sim::Command;
using unithid::sim::InputReport;
using unithid::sim::kData;
using unithid::sim::kMillisecond;
using unithid::sim::Micros;
using unithid::sim::RealClock;
using unithid::sim::Unit;

constexpr std::uint16_t kVendor = 0x0403;
constexpr std::uint16_t kProduct = 0xDA91;
// The link carries one report per 1 ms frame in each direction.
constexpr Micros kFrame = kMillisecond;

// Vendor-defined usage page, one collection, 64 bytes in, 64 bytes out, no
// report IDs.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x03,        //   Usage (3)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("uhid-unit: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void answer(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<std::uint64_t> parse_number(const std::string& text) {
    const auto parsed = unithid::common::parse_number(text);
    if (!parsed) return std::nullopt;
    return parsed.value;
}

class UhidUnit {
public:
    UhidUnit(std::string device, std::string serial)
        : device_(std::move(device)), serial_(std::move(serial)) {
        unit_.set_link_pacing(true);
    }
    ~UhidUnit() {
        if (fd_ >= 0) {
            destroy();
            close(fd_);
        }
    }
    UhidUnit(const UhidUnit&) = delete;
    UhidUnit& operator=(const UhidUnit&) = delete;

    Unit& unit() { return unit_; }
    void unplug_after_outputs(std::uint64_t n) { unplug_after_outputs_ = outputs_ + n; }
    void unplug_after_inputs(std::uint64_t n) { unplug_after_inputs_ = inputs_ + n; }

    bool open_device() {
        fd_ = open(device_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            note("cannot open %s: %s", device_.c_str(), std::strerror(errno));
            return false;
        }
        return create();
    }

    // Runs until the control stream ends, `quit` or a signal.
    int run() {
        for (;;) {
            if (g_stop) return 0;
            send_due_inputs();
            pollfd fds[2] = {{fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const nfds_t nfds = control_open_ ? 2 : 1;
            timespec wait{};
            const timespec* timeout = next_wake(wait) ? &wait : nullptr;
            const int n = ppoll(fds, nfds, timeout, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                note("poll: %s", std::strerror(errno));
                return 1;
            }
            if (fds[0].revents & POLLIN) {
                if (!drain_events()) return 1;
            } else if (fds[0].revents & (POLLERR | POLLHUP)) {
                note("%s failed", device_.c_str());
                return 1;
            }
            if (nfds == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
                if (!read_control()) return 0;
            }
            if (quit_) return 0;
        }
    }

private:
    bool write_event(const uhid_event& ev) {
        if (write(fd_, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
            note("write to %s: %s", device_.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }

    bool create() {
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name,
                      "unithid simulated unit");
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.phys), sizeof ev.u.create2.phys,
                      "unithid-uhid-unit");
        // The kernel gives it to hidraw's users as the device's serial number.
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s",
                      serial_.c_str());
        ev.u.create2.rd_size = sizeof kReportDescriptor;
        ev.u.create2.bus = BUS_USB;
        ev.u.create2.vendor = kVendor;
        ev.u.create2.product = kProduct;
        ev.u.create2.version = 0x0100;
        std::memcpy(ev.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
        if (!write_event(ev)) return false;
        created_ = true;
        unit_.plug();
        return true;
    }

    void destroy() {
        if (!created_) return;
        unplugged_at_ = clock_.now();
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        write_event(ev);
        created_ = false;
        started_ = false;
        opened_ = false;
        unit_.unplug();  // drops its queued replies and any write in progress
        unplug_after_outputs_.reset();
        unplug_after_inputs_.reset();
        note("unplugged");
    }

    // When the loop must wake for the next input report; false when none is queued.
    bool next_wake(timespec& wait) {
        const InputReport* next = unit_.next_input();
        if (next == nullptr || !started_ || !opened_) return false;
        const Micros due = std::max(next->due, last_input_ + kFrame);
        const Micros now = clock_.now();
        const Micros in = due > now ? due - now : 0;
        wait.tv_sec = static_cast<time_t>(in / 1000000u);
        wait.tv_nsec = static_cast<long>((in % 1000000u) * 1000u);
        return true;
    }

    // As over USB, where the host polls the unit only while the device is
    // open, input reports wait in the unit until someone opens it.
    void send_due_inputs() {
        while (started_ && opened_) {
            const InputReport* next = unit_.next_input();
            if (next == nullptr) return;
            const Micros now = clock_.now();
            // Never faster than the link, even when the unit is behind.
            if (next->due > now || (inputs_ > 0 && now < last_input_ + kFrame)) return;
            const InputReport r = unit_.take_input();
            if (r.read_error) {
                note("a read error cannot be made through uhid; report dropped");
                continue;
            }
            uhid_event ev{};
            ev.type = UHID_INPUT2;
            ev.u.input2.size = static_cast<std::uint16_t>(r.length);
            std::memcpy(ev.u.input2.data, r.data.data(), r.length);
            if (!write_event(ev)) return;
            last_input_ = now;
            ++inputs_;
            if (unplug_after_inputs_ && inputs_ >= *unplug_after_inputs_) destroy();
        }
    }

    bool drain_events() {
        for (;;) {
            uhid_event ev{};
            const ssize_t n = read(fd_, &ev, sizeof ev);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) return true;
                note("read from %s: %s", device_.c_str(), std::strerror(errno));
                return false;
            }
            if (n < static_cast<ssize_t>(sizeof ev.type)) return true;
            handle_event(ev);
        }
    }

    void handle_event(const uhid_event& ev) {
        switch (ev.type) {
            case UHID_START:
                started_ = true;
                answer("ready");
                break;
            case UHID_STOP:
                started_ = false;
                break;
            case UHID_OPEN:
                opened_ = true;
                break;
            case UHID_CLOSE:
                opened_ = false;
                break;
            case UHID_OUTPUT: {
                if (!created_) break;
                // uhid hands over the report as the host wrote it, report ID
                // first (65 bytes), which is the form the unit model takes.
                const Micros now = clock_.now();
                unit_.host_write(ev.u.output.data, ev.u.output.size, now);
                ++outputs_;
                if (unplug_after_outputs_ && outputs_ >= *unplug_after_outputs_) destroy();
                break;
            }
            case UHID_GET_REPORT: {
                uhid_event reply{};
                reply.type = UHID_GET_REPORT_REPLY;
                reply.u.get_report_reply.id = ev.u.get_report.id;
                reply.u.get_report_reply.err = EIO;  // the unit has no feature reports
                write_event(reply);
                break;
            }
            case UHID_SET_REPORT: {
                uhid_event reply{};
                reply.type = UHID_SET_REPORT_REPLY;
                reply.u.set_report_reply.id = ev.u.set_report.id;
                reply.u.set_report_reply.err = EIO;
                write_event(reply);
                break;
            }
            default:
                break;
        }
    }

    // Reads the control lines that have arrived; false at the end of the stream.
    bool read_control() {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        if (n == 0) {
            control_open_ = false;
            quit_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        // What the host wrote before it asked comes first.
        if (!drain_events()) return false;
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            command(line);
        }
        return true;
    }

    void command(const std::string& line) {
        std::istringstream in(line);
        std::string verb, a, b;
        in >> verb >> a >> b;
        if (verb.empty()) return;
        if (verb == "unplug") {
            destroy();
            answer("ok");
        } else if (verb == "plug") {
            // "ready" comes once the kernel has bound the device.
            if (created_) {
                if (started_) answer("ready");
            } else if (!create()) {
                answer("error cannot create the device");
            }
        } else if (verb == "unplug-after-outputs" || verb == "unplug-after-inputs") {
            const auto count = parse_number(a);
            if (!count) return answer("error bad count");
            if (verb == "unplug-after-outputs") unplug_after_outputs(*count);
            else unplug_after_inputs(*count);
            answer("ok");
        } else if (verb == "radio-id") {
            const auto after = b.empty() ? std::optional<std::uint64_t>{0} : parse_number(b);
            if (!after) return answer("error bad delay");
            if (a == "none") {
                unit_.set_radio_id(std::nullopt, *after * kMillisecond);
            } else {
                const auto id = parse_number(a);
                if (!id) return answer("error bad identifier");
                unit_.set_radio_id(*id, *after * kMillisecond);
            }
            answer("ok");
        } else if (verb == "message") {
            const auto first = parse_number(a), second = parse_number(b);
            if (!first || !second || *first > 0xFFFFFFFFu || *second > 0xFFFFFFFFu)
                return answer("error bad values");
            unit_.volunteer_message(static_cast<std::uint32_t>(*first),
                                    static_cast<std::uint32_t>(*second), clock_.now());
            answer("ok");
        } else if (verb == "last-command") {
            answer(last_command());
        } else if (verb == "stats") {
            char s[256];
            std::snprintf(s, sizeof s,
                          "stats outputs=%" PRIu64 " inputs=%" PRIu64
                          " commands=%zu errors=%zu attached=%d last-input-us=%" PRIu64
                          " unplugged-us=%" PRIu64,
                          outputs_, inputs_, unit_.commands().size(),
                          unit_.protocol_errors().size(), created_ ? 1 : 0, last_input_,
                          unplugged_at_);
            answer(s);
        } else if (verb == "errors") {
            for (const auto& e : unit_.protocol_errors()) answer("error " + e);
            answer("end");
        } else if (verb == "quit") {
            quit_ = true;
            answer("ok");
        } else {
            answer("error unknown command " + verb);
        }
    }

    std::string last_command() const {
        if (unit_.commands().empty()) return "none";
        const Command& c = unit_.commands().back();
        return "command " + std::to_string(c.type) + " " + Unit::describe(c);
    }

    std::string device_;
    std::string serial_;
    int fd_ = -1;
    Unit unit_;
    RealClock clock_;
    bool created_ = false;
    bool started_ = false;
    bool opened_ = false;  // someone has the hidraw node open
    bool control_open_ = true;
    bool quit_ = false;
    std::string pending_;
    std::uint64_t outputs_ = 0, inputs_ = 0;
    Micros last_input_ = 0;
    Micros unplugged_at_ = 0;
    std::optional<std::uint64_t> unplug_after_outputs_, unplug_after_inputs_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: unithid-uhid-unit [--device PATH] [--serial TEXT] [--radio-id HEX|none]"
                 " [--radio-after-ms MS] [--message FIRST,SECOND]"
                 " [--unplug-after-outputs N] [--unplug-after-inputs N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device = "/dev/uhid";
    std::string serial;
    std::optional<std::uint64_t> radio_id, after_ms = 0, after_outputs, after_inputs;
    bool no_radio = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> message;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (opt == "--device") {
            device = value;
        } else if (opt == "--serial") {
            // uhid's field holds 63 bytes and its end.
            if (value.size() > 63) return usage();
            serial = value;
        } else if (opt == "--radio-id") {
            if (value == "none") no_radio = true;
            else if (!(radio_id = parse_number(value))) return usage();
        } else if (opt == "--radio-after-ms") {
            if (!(after_ms = parse_number(value))) return usage();
        } else if (opt == "--message") {
            const auto comma = value.find(',');
            if (comma == std::string::npos) return usage();
            const auto first = parse_number(value.substr(0, comma));
            const auto second = parse_number(value.substr(comma + 1));
            if (!first || !second || *first > 0xFFFFFFFFu || *second > 0xFFFFFFFFu)
                return usage();
            message.emplace(*first, *second);
        } else if (opt == "--unplug-after-outputs") {
            if (!(after_outputs = parse_number(value))) return usage();
        } else if (opt == "--unplug-after-inputs") {
            if (!(after_inputs = parse_number(value))) return usage();
        } else {
            return usage();
        }
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // uhid queues at most 32 output reports and does not make the host's
    // write wait as a USB link would, so a host writing a memory block back
    // to back outruns a unit that waits its turn for the processor. Running
    // ahead of ordinary processes lets the unit take each report as it comes.
    sched_param priority{};
    priority.sched_priority = 10;
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        note("cannot run as a real-time process (%s); output reports may be lost",
            std::strerror(errno));

    UhidUnit uhid(device, serial);
    if (radio_id || no_radio)
        uhid.unit().set_radio_id(radio_id, *after_ms * kMillisecond);
    if (!uhid.open_device()) return 1;
    if (message) {
        uhid.unit().volunteer_message(static_cast<std::uint32_t>(message->first),
                                      static_cast<std::uint32_t>(message->second), 0);
    }
    if (after_outputs) uhid.unplug_after_outputs(*after_outputs);
    if (after_inputs) uhid.unplug_after_inputs(*after_inputs);
    return uhid.run();
}
