// SPDX-License-Identifier: MIT
// The report channel: 64-byte blocks out, bytes in from consecutive reports,
// a wait limit per report. It knows nothing of what it carries. It owns the
// one hidapi handle; nothing else in the library touches it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct hid_device_;

namespace unithid {

// How a read of the channel ended. A report that did not come in time is
// not a failed read: hidapi's split (0 nothing came, -1 an error) is kept.
enum class ReadEnd : std::uint8_t {
    done,         // every byte asked for is in the buffer
    read_error,   // hidapi reported an error (also: no device open)
    timed_out,    // a report did not come within its wait
    interrupted,  // the interrupt flag stopped the read (set_interrupt)
    cut_short,    // a reply's report delivered fewer bytes than the reply has (set_sorter)
};

// What a read collects: data, the reports as they come, or one reply of a
// fixed form (an acknowledgement, a checksum, an identifier), which no
// report that the unit volunteers unasked can be: those are shown to the
// channel's sorter first (set_sorter).
enum class Framing : std::uint8_t { data, reply };

// Looks at each report that a reply read receives before it is taken for the
// reply: true sets it aside (the sorter keeps it), and the read waits on
// for its reply within the same report's wait.
class ReportSorter {
public:
    virtual bool set_aside(const std::uint8_t* block) = 0;

protected:
    ~ReportSorter() = default;
};

// Hears every report the channel moves, for a trace of the wire: each
// output report as handed to hidapi (report ID first) and whether it was
// written, each input report as hidapi delivered it, whether it was taken
// or dropped (drain), and each read that failed (no bytes).
class ReportTrace {
public:
    enum class Event : std::uint8_t { sent, not_sent, received, dropped, read_failed };
    virtual void report(Event event, const std::uint8_t* bytes, std::size_t length) noexcept = 0;

protected:
    ~ReportTrace() = default;
};

class ReportChannel {
public:
    enum class Opened { yes, no_device, not_configured };

    // One unit on the bus, as hidapi's enumeration lists it.
    struct Found {
        const char* path;
        const wchar_t* serial;  // may be null
        unsigned short release;  // the USB release number (bcdDevice)
    };
    // Calls `found(context, unit)` for each unit with this identity, in
    // hidapi's order (the first is the one open() takes); returns how many.
    static std::size_t enumerate(unsigned short vendor_id, unsigned short product_id,
                                 void (*found)(void* context, const Found& unit), void* context);

    ReportChannel() = default;
    ~ReportChannel() {
        if (!kept_open_) close();
    }
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    // Opens the unit for non-blocking reads, closing first a device this
    // channel already holds: yes, no_device (none found, or it could not be
    // opened) or not_configured (opened, but the switch to non-blocking
    // reads failed; closed again).
    Opened open(unsigned short vendor_id, unsigned short product_id);
    // As open, for the unit at `path` (a path of enumerate()).
    Opened open_path(const char* path);
    // The path of the device open now, as hidapi knows it (the one open()
    // took, so that exactly that unit is claimed); "" when hidapi cannot
    // say (a hidapi older than hid_get_device_info) or none is open.
    std::string device_path() const;
    // Closes the device; harmless without one.
    void close();
    bool is_open() const { return device_ != nullptr; }
    // The destructor leaves the device open, for an owner that goes while a
    // call on the device is still under way (the system closes it when the
    // process ends).
    void keep_open() { kept_open_ = true; }

    // Sends one 64-byte block as one output report (the report ID 0, then
    // the block): true when hid_write wrote all 65 bytes; false for a
    // failure, a short count, or no device.
    bool write_block(const std::uint8_t* block);
    // Collects `count` bytes from consecutive input reports, waiting up to
    // `timeout_ms` for each, and says how that ended (ReadEnd); it prints
    // nothing. A wait is judged between 100 ms polls, so it may end up to a
    // poll after its time (and a wait of 0 is one poll); every wait of a
    // channel whose waits are precise ends when its time is up (0: after a
    // look at what has come). A wait that a signal interrupted goes on for the rest of the
    // report's time. On any end but done, the bytes of the reports that came
    // are in `buffer` and the rest is untouched.
    ReadEnd read_bytes(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeout_ms,
                       Framing framing = Framing::data);
    // The trace of the wire (null: none; what a report costs then is one
    // test of the pointer).
    void set_trace(ReportTrace* trace) { trace_ = trace; }
    // Whether every wait ends when its time is up (set_precise_waits(true)).
    void set_precise_waits(bool precise) { precise_ = precise; }
    // The sorter of reply reads (null: none, every report is taken). With a
    // sorter, a reply read also ends as cut_short when a report delivers
    // fewer bytes than the read takes from it (without one, the rest reads
    // as 0).
    void set_sorter(ReportSorter* sorter) { sorter_ = sorter; }

    // While `flag` is not null, read_bytes looks at it before each poll and,
    // once it is set, ends as interrupted without waiting further: a read
    // ends at the next report, a long wait at its next poll. Writes never
    // look at it.
    void set_interrupt(const std::atomic<bool>* flag) { interrupt_ = flag; }

    // Reads and drops the reports the unit still sends (what an exchange
    // that ended early left owed), until none comes for `quiet_ms` (done),
    // `limit` reports were taken (done), the interrupt flag is set
    // (interrupted) or a read fails (read_error; also with no device).
    // Each report is shown to `seen` first (when not null), with its 64
    // bytes.
    using Seen = void (*)(void* context, const std::uint8_t* block);
    ReadEnd drain(int quiet_ms, std::size_t limit, Seen seen = nullptr, void* context = nullptr);

private:
    Opened configure();
    // One report into `report` (kReportSize bytes; the 64 data bytes from
    // byte 0, a short one padded with 0), waiting up to `timeout_ms`; the
    // bytes it delivered in `delivered`.
    ReadEnd next_report(std::uint8_t* report, std::uint32_t timeout_ms, std::size_t& delivered);

    hid_device_* device_ = nullptr;
    bool kept_open_ = false;
    const std::atomic<bool>* interrupt_ = nullptr;
    ReportSorter* sorter_ = nullptr;
    ReportTrace* trace_ = nullptr;
    bool precise_ = false;
};

}  // namespace unithid
