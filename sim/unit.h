/* SPDX-License-Identifier: MIT */
// The simulated unit: a model of the device that consumes the host's output
// reports and produces input reports, exchange by exchange, as the real unit
// does. It records everything it is sent, so tests assert on exact bytes, and
// it takes named fault knobs, so tests script a misbehaving unit.
//
// The unit knows nothing of hidapi or of the host's clock: whoever drives it
// (the hidapi backend in tests and in the simulated library, or the uhid
// front end) hands it output reports with the time they arrived and takes
// the input reports that are due.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "memory.h"

namespace unithid::sim {

inline constexpr std::size_t kData = 64;

// One input report on its way to the host.
struct InputReport {
    Micros due = 0;                     // when the host can have it
    std::array<std::uint8_t, kData> data{};
    std::size_t length = kData;         // bytes the host's read delivers
    bool read_error = false;            // the host's read fails instead
    bool unplug = false;                // the unit leaves the bus as the host reads it
    bool reply = true;                  // part of the unit's reply stream
    std::uint64_t sequence = 0;         // the unit's count of reports queued, when this one was
};

// One output report as the host wrote it: report ID first.
struct OutputRecord {
    std::vector<std::uint8_t> bytes;
    Micros at = 0;
    bool delivered = true;              // reached the unit
    bool succeeded = true;              // the host's write reported success
};

struct ClockFields {
    int second = 0, minute = 0, hour = 0, day_of_month = 0, day_of_week = 0, day_of_year = 0,
        month = 0, year_since_1900 = 0;
};

// The command codes, byte 0 of a command block, as the unit's firmware
// numbers them. The unit keeps its own copy, shared with nothing of the
// host's, so that it checks the host's protocol instead of repeating it.
namespace command_code {
inline constexpr std::uint8_t memory_write = 1;
inline constexpr std::uint8_t memory_read = 2;
inline constexpr std::uint8_t clock_update = 3;
inline constexpr std::uint8_t reset = 4;
inline constexpr std::uint8_t message = 5;
inline constexpr std::uint8_t refresh_parameters = 6;
inline constexpr std::uint8_t radio_id = 7;
}  // namespace command_code

// A command block as the unit decoded it. Each command fills the fields of
// its own parameters; the others stay 0.
struct Command {
    std::uint8_t type = 0;              // its code (command_code)
    const char* name = "unknown";       // its handler's name; "unknown" when it has none
    bool damaged = false;               // header checksum wrong: ignored, nothing decoded
    std::array<std::uint8_t, 13> header{};
    Micros at = 0;
    std::uint32_t address = 0, length = 0, value = 0;  // memory_write, memory_read
    std::uint32_t first = 0, second = 0;               // message
    std::uint8_t wait_seconds = 0;                     // radio_id
    ClockFields clock;                                 // clock_update
};

// A fault that strikes one input report.
struct InputFault {
    enum class Kind { drop, delay, shorten, read_error, unplug } kind = Kind::drop;
    Micros delay = 0;        // delay: how much later the report comes
    std::size_t length = 0;  // shorten: bytes the host's read delivers
};

class Unit {
public:
    Unit();

    // --- The host's side, for the backend that drives the unit. ---

    bool attached() const { return attached_; }
    // Counts unplugs: a handle opened before the last unplug stays dead.
    unsigned generation() const { return generation_; }
    // An output report (`length` bytes, report ID first) written at `now`.
    // Returns the time the write completes, or nothing when it fails. A
    // unit that runs out of memory for what the report asks (the
    // simulation's own memory) takes the command back whole, as if it had
    // never come: nothing of it is queued or stored, and the write fails.
    std::optional<Micros> host_write(const std::uint8_t* report, std::size_t length, Micros now);
    // An output report written at `now` through a handle that no longer
    // reaches the unit: on record as attempted, never seen by the unit.
    void host_write_lost(const std::uint8_t* report, std::size_t length, Micros now);
    // The next input report, in order of arrival; null when none is queued.
    const InputReport* next_input() const;
    InputReport take_input();
    // Whether a reset command came since the last look (and no more then).
    bool take_reset() {
        const bool seen = reset_seen_;
        reset_seen_ = false;
        return seen;
    }

    // --- Configuration. ---

    // Link model: one report per 1 ms frame in each direction, a reply no
    // earlier than the frame after its request. Frames are whole
    // milliseconds of the unit's clock: a write completes at the end of the
    // frame it is issued in (or of the first free one), a reply arrives at
    // the end of its frame. Off: writes complete and replies come at once.
    void set_link_pacing(bool on) { pacing_ = on; }
    // Extra time the unit takes before each reply.
    void set_reply_latency(Micros latency) { latency_ = latency; }
    // The identifier the next radio_id captures catch, and how long after
    // the acknowledgement; nothing means none is caught (no identifier
    // report at all).
    void set_radio_id(std::optional<std::uint64_t> id, Micros after = 0);
    void set_memory(std::unique_ptr<Memory> memory) { memory_ = std::move(memory); }
    Memory& memory() { return *memory_; }

    // --- Things the unit does unasked. ---

    // A message reply, available to the host from `at` on.
    void volunteer_message(std::uint32_t first, std::uint32_t second, Micros at,
                           std::uint8_t byte9 = 0, std::uint8_t byte10 = 0);
    // Any bytes as one input report from `at` on (no more than 64).
    void queue_raw(const std::vector<std::uint8_t>& bytes, Micros at);
    // One input report exactly as given (due time, length, read error),
    // outside the unit's reply stream.
    void queue_report(InputReport report) {
        report.reply = false;
        insert(report);
    }

    // --- Fault knobs; each strikes once. ---

    // The next acknowledgement carries this status; the unit then does
    // nothing more for that command.
    void refuse_next(std::uint8_t status) { refuse_ = status; }
    // Every acknowledgement from now on carries this status (nothing: none),
    // a unit that fails whatever it is asked: the one failing unit of a
    // bench (UNITHID_SIM_REFUSE).
    void refuse_always(std::optional<std::uint8_t> status) { refuse_always_ = status; }
    // The next acknowledgement lacks the reply marker (byte 0 is 0x00); the
    // unit abandons that command.
    void omit_marker_next() { omit_marker_ = true; }
    // The next checksum the unit sends (a write's data checksum, or the value
    // of a read's acknowledgement) is wrong.
    void corrupt_next_checksum() { corrupt_checksum_ = true; }
    // Byte `index` of the next read's data is changed after the unit
    // checksummed it.
    void corrupt_next_read_byte(std::size_t index) { corrupt_read_byte_ = index; }
    // The input report `nth` (0 = the next one the unit produces) suffers `fault`.
    void fault_input(std::size_t nth, InputFault fault);
    void drop_reply(std::size_t nth = 0) { fault_input(nth, {InputFault::Kind::drop, 0, 0}); }
    void delay_reply(Micros by, std::size_t nth = 0) {
        fault_input(nth, {InputFault::Kind::delay, by, 0});
    }
    void shorten_reply(std::size_t length, std::size_t nth = 0) {
        fault_input(nth, {InputFault::Kind::shorten, 0, length});
    }
    void read_error_at(std::size_t nth = 0) {
        fault_input(nth, {InputFault::Kind::read_error, 0, 0});
    }
    // The unit leaves the bus just as the host comes to read report `nth`:
    // that read and everything after it fails.
    void unplug_at_reply(std::size_t nth = 0) {
        fault_input(nth, {InputFault::Kind::unplug, 0, 0});
    }
    // The host's write `nth` from now (0 = the next) fails. With `delivered`,
    // the report reaches the unit all the same.
    void fail_write(std::size_t nth = 0, bool delivered = false);
    // Runs `action` when the host's write `nth` from now arrives, before the
    // unit looks at it: a fault knob set there strikes that very command
    // (refuse_next for the second part of a transfer), and unplug() there
    // means the write never reaches the unit. It runs while the backend
    // holds this unit's lock: it may use the unit itself, not the hidapi
    // functions on a handle of this unit.
    void on_write(std::size_t nth, std::function<void()> action);
    // Pulled from the bus: every read and write of an open handle fails and
    // nothing can be opened until plug().
    void unplug();
    void plug();

    // --- Records. ---

    const std::vector<OutputRecord>& outputs() const { return outputs_; }
    const std::vector<Command>& commands() const { return commands_; }
    const std::vector<std::string>& protocol_errors() const { return errors_; }
    std::size_t queued_inputs() const { return inputs_.size(); }
    // When the last input report the host took became available to it.
    Micros last_taken_due() const { return last_taken_due_; }
    // Forget every record (not the memory or the configuration).
    void clear_records();
    // Off: no outputs or commands are recorded (protocol errors still are),
    // for a unit that runs as long as its host and whose records no one
    // reads; they would grow by a record for every report.
    void set_recording(bool on) { recording_ = on; }
    // A record as one line of text: its name, then its parameters as
    // NAME=VALUE pairs ("memory_read address=4096 length=64 value=0"),
    // "damaged" for a command the unit ignored.
    static std::string describe(const Command& command);

private:
    std::optional<Micros> deliver(const std::uint8_t* report, std::size_t length, Micros now);
    void handle_command(const std::uint8_t* block, Micros now);
    void handle_data(const std::uint8_t* block, Micros now);

    // One command the unit knows: a row of the table in unit.cpp
    // (find_command). A new command is its code in command_code, its
    // handler (below) and its row; handle_command and describe take it from
    // there.
    struct CommandRow {
        std::uint8_t code;
        const char* name;
        // Decodes the block's parameters into `command` (already on record,
        // code, name and time filled in), notes what is malformed, and does
        // what the unit does for the command: its replies, its memory.
        void (Unit::*handle)(const std::uint8_t* block, Command& command, Micros now);
        // Appends the parameters of a record as " NAME=VALUE" pairs; null
        // for a command without any.
        void (*print)(const Command& command, std::string& out);
    };
    static const CommandRow* find_command(std::uint8_t code);
    // The handlers, one per command.
    void on_memory_write(const std::uint8_t* block, Command& command, Micros now);
    void on_memory_read(const std::uint8_t* block, Command& command, Micros now);
    void on_clock_update(const std::uint8_t* block, Command& command, Micros now);
    void on_reset(const std::uint8_t* block, Command& command, Micros now);
    void on_message(const std::uint8_t* block, Command& command, Micros now);
    void on_refresh_parameters(const std::uint8_t* block, Command& command, Micros now);
    void on_radio_id(const std::uint8_t* block, Command& command, Micros now);
    // Notes bytes `from` to 10 of the block that are not the filler.
    void check_filler(const std::uint8_t* block, std::size_t from);
    // Queues one reply of the unit at the earliest time the link allows.
    void reply(const std::uint8_t* bytes, std::size_t length, Micros now);
    // The acknowledgement of a command; false when the unit refused it or
    // sent it without the marker, so the command ends there.
    bool acknowledge(const std::uint8_t* value, std::size_t value_length, Micros now);
    // A checksum as the unit sends it: wrong once after corrupt_next_checksum.
    std::uint32_t outgoing_checksum(std::uint32_t checksum);
    void insert(InputReport report);

    std::unique_ptr<Memory> memory_;
    std::deque<InputReport> inputs_;
    std::vector<OutputRecord> outputs_;
    std::vector<Command> commands_;
    std::vector<std::string> errors_;

    bool attached_ = true;
    bool reset_seen_ = false;
    unsigned generation_ = 0;
    bool pacing_ = false;
    bool recording_ = true;
    Micros latency_ = 0;
    Micros out_free_ = 0;     // when the link's next OUT frame is free
    Micros last_reply_ = 0;   // when the last reply reaches the host

    std::optional<std::uint64_t> radio_id_;
    Micros radio_after_ = 0;

    // A memory write whose data blocks are still coming.
    struct PendingWrite {
        std::uint32_t address = 0;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> data;
        Micros last = 0;
    };
    std::uint32_t header_value_ = 0;  // the checksum the pending write's command announced
    std::optional<PendingWrite> pending_;

    std::optional<std::uint8_t> refuse_;
    std::optional<std::uint8_t> refuse_always_;
    bool omit_marker_ = false;
    bool corrupt_checksum_ = false;
    std::optional<std::size_t> corrupt_read_byte_;
    std::size_t inputs_made_ = 0;   // input reports produced so far
    std::uint64_t queued_ = 0;      // input reports queued so far
    Micros last_taken_due_ = 0;
    std::size_t writes_seen_ = 0;   // host writes so far
    std::vector<std::pair<std::size_t, InputFault>> input_faults_;       // by absolute index
    std::vector<std::pair<std::size_t, bool>> write_faults_;             // by absolute index
    std::vector<std::pair<std::size_t, std::function<void()>>> write_actions_;  // by absolute index
};

}  // namespace unithid::sim
