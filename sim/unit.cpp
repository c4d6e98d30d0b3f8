// SPDX-License-Identifier: MIT
#include "unit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "lane_checksum_oracle.h"

namespace unithid::sim {
namespace {

// The unit's own copy of the protocol's constants, as its firmware has them.
constexpr std::uint8_t kMarker = 0x55;
// Header bytes 1 to 10 hold these values where a command has no field of its own. Each byte is
// compared with the entry for its position, so a command whose field takes byte 1 goes on with
// 0x4E in byte 2.
constexpr std::array<std::uint8_t, 10> kFiller = {0x55, 0x4E, 0x49, 0x54, 0x48,
                                                  0x49, 0x44, 0x43, 0x4D, 0x44};
constexpr std::array<std::uint8_t, 2> kMessageFixed = {0x4D, 0x53};
// A memory write whose data stop coming is given up after this long.
constexpr Micros kDataTimeout = 1000 * kMillisecond;

// A command block as the unit reads it (numbers most significant byte first):
//
//   OFFSET  SIZE  DESCRIPTION
//   0       1     command code (command_code in unit.h)
//   1       10    the command's parameters, laid out beside its handler below;
//                 a parameter byte that a command does not use holds the
//                 filler byte of its position (kFiller[offset - 1])
//   11      2     header checksum: 0xFFFF minus the sum of bytes 0 to 10
//   13      51    zero
constexpr std::size_t kCode = 0;
constexpr std::size_t kParams = 1;
constexpr std::size_t kHeaderChecksumHigh = 11;
constexpr std::size_t kHeaderChecksumLow = 12;
constexpr std::size_t kHeaderSize = 13;

std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((unsigned{p[0]} << 8) | unsigned{p[1]});
}

// Most significant byte first. Each byte is widened before the shift, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Frames run on the bus's own 1 ms clock, whatever the host does: a report
// handed over at any time within a frame travels in that frame, which ends
// at the next whole millisecond. A host that comes back a little late after
// a frame loses nothing as long as it is back within the next one.
Micros frame_end(Micros t) { return (t / kMillisecond + 1) * kMillisecond; }

// The sum of bytes 0 to 10, which with the checksum after them makes 0xFFFF.
unsigned header_sum(const std::uint8_t* h) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < kHeaderChecksumHigh; ++i) sum += h[i];
    return sum;
}

bool header_ok(const std::uint8_t* h) {
    return header_sum(h) + get_u16(h + kHeaderChecksumHigh) == 0xFFFFu;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        s += b;
    }
    return s;
}

}  // namespace

Unit::Unit() : memory_(std::make_unique<SparseMemory>()) {}

// Without an id, a radio_id command gets its acknowledgement and nothing more.
void Unit::set_radio_id(std::optional<std::uint64_t> id, Micros after) {
    radio_id_ = id;
    radio_after_ = after;
}

// Counts from the next reply, starting at 0: after five replies, nth 0 means index 5. Reports
// queued through queue_raw are not counted.
void Unit::fault_input(std::size_t nth, InputFault fault) {
    input_faults_.emplace_back(inputs_made_ + nth, fault);
}

// With delivered true the unit still acts on the write although the host is told that it failed.
void Unit::fail_write(std::size_t nth, bool delivered) {
    write_faults_.emplace_back(writes_seen_ + nth, delivered);
}

void Unit::on_write(std::size_t nth, std::function<void()> action) {
    write_actions_.emplace_back(writes_seen_ + nth, std::move(action));
}

// Unread reports and a half-received memory write are lost, but memory, counters and scheduled
// faults stay, so an nth given earlier still means the same write or reply after plug().
void Unit::unplug() {
    attached_ = false;
    ++generation_;
    inputs_.clear();
    pending_.reset();
}

void Unit::plug() { attached_ = true; }

// Clears only the logs. writes_seen_ goes on counting, so scheduled faults and actions keep their
// place.
void Unit::clear_records() {
    outputs_.clear();
    commands_.clear();
    errors_.clear();
}

// The pointer refers into the queue itself and must not be used after take_input() or unplug().
const InputReport* Unit::next_input() const { return inputs_.empty() ? nullptr : &inputs_.front(); }

// The queue must not be empty; next_input() tells.
InputReport Unit::take_input() {
    InputReport r = inputs_.front();
    last_taken_due_ = r.due;
    inputs_.pop_front();
    return r;
}

// Keeps the queue sorted by due time. upper_bound puts a report behind those due at the same
// moment, so equal times come out in the order queued. The sequence number follows the order of
// queueing, which host_write needs for its rollback.
void Unit::insert(InputReport report) {
    report.sequence = queued_++;
    auto at = std::upper_bound(inputs_.begin(), inputs_.end(), report.due,
                               [](Micros due, const InputReport& r) { return due < r.due; });
    inputs_.insert(at, report);
}

// Replies never overtake each other. With pacing and no latency, three replies made at 5 ms on an
// idle link are due at 6, 7 and 8 ms, since each starts from last_reply_.
void Unit::reply(const std::uint8_t* bytes, std::size_t length, Micros now) {
    InputReport r;
    std::memcpy(r.data.data(), bytes, std::min(length, kData));
    Micros due = now + latency_;
    // On the link, a reply takes the frame after its request at the earliest
    // (a request completes at a frame's end), and the IN direction carries
    // one report per frame.
    if (pacing_) due = std::max(frame_end(due), frame_end(last_reply_));
    else due = std::max(due, last_reply_);

    // The index is taken before any fault applies, so a dropped reply uses up a number too.
    const std::size_t index = inputs_made_++;
    for (auto it = input_faults_.begin(); it != input_faults_.end();) {
        if (it->first != index) {
            ++it;
            continue;
        }
        switch (it->second.kind) {
            case InputFault::Kind::drop: r.length = 0; break;
            case InputFault::Kind::delay: due += it->second.delay; break;
            case InputFault::Kind::shorten: r.length = it->second.length; break;
            case InputFault::Kind::read_error: r.read_error = true; break;
            case InputFault::Kind::unplug: r.unplug = true; break;
        }
        it = input_faults_.erase(it);
    }
    // Set after the faults and even for a dropped reply: a delay also holds back the replies that
    // follow, and a dropped report still takes its frame.
    last_reply_ = due;
    // A read error is queued even at length 0, because the host has to run into it.
    if (r.length == 0 && !r.read_error) return;  // dropped
    r.due = due;
    insert(r);
}

void Unit::volunteer_message(std::uint32_t first, std::uint32_t second, Micros at,
                             std::uint8_t byte9, std::uint8_t byte10) {
    std::uint8_t m[13] = {kMarker};
    put_u32(m + 1, first);
    put_u32(m + 5, second);
    m[9] = byte9;
    m[10] = byte10;
    const unsigned check = 0xFFFFu - header_sum(m);
    m[kHeaderChecksumHigh] = static_cast<std::uint8_t>(check >> 8);
    m[kHeaderChecksumLow] = static_cast<std::uint8_t>(check);
    queue_raw(std::vector<std::uint8_t>(m, m + 13), at);
}

// Goes straight into the queue at the given time, past latency, pacing and input faults, and
// leaves last_reply_ alone. Bytes beyond kData are cut off.
void Unit::queue_raw(const std::vector<std::uint8_t>& bytes, Micros at) {
    InputReport r;
    if (!bytes.empty()) std::memcpy(r.data.data(), bytes.data(), std::min(bytes.size(), kData));
    r.due = at;
    r.reply = false;
    insert(r);
}

bool Unit::acknowledge(const std::uint8_t* value, std::size_t value_length, Micros now) {
    std::uint8_t ack[kData] = {kMarker, 0};
    if (value_length != 0) std::memcpy(ack + 2, value, value_length);  // value may be null
    if (refuse_) {
        ack[1] = *refuse_;
        refuse_.reset();
    } else if (refuse_always_) {
        ack[1] = *refuse_always_;
    }
    if (omit_marker_) {
        ack[0] = 0x00;
        omit_marker_ = false;
    }
    reply(ack, 2 + value_length, now);
    return ack[0] == kMarker && ack[1] == 0;
}

// Only makes a record, whatever recording_ says. writes_seen_ does not move, so scheduled write
// faults and actions are not used up.
void Unit::host_write_lost(const std::uint8_t* report, std::size_t length, Micros now) {
    OutputRecord record;
    record.bytes.assign(report, report + length);
    record.at = now;
    record.delivered = record.succeeded = false;
    outputs_.push_back(record);
}

// Returns when the write completes, or nothing if it fails. The state saved here lets a command
// that runs out of memory be undone: if queued_ was 7 on entry, reports 7 and up are removed and
// older ones stay.
std::optional<Micros> Unit::host_write(const std::uint8_t* report, std::size_t length, Micros now) {
    const std::uint64_t queued_before = queued_;
    const Micros last_reply_before = last_reply_;
    const Micros out_free_before = out_free_;
    try {
        return deliver(report, length, now);
    } catch (const std::bad_alloc&) {
        // Out of memory part way: whatever of the command was begun goes.
        inputs_.erase(std::remove_if(inputs_.begin(), inputs_.end(),
                                     [&](const InputReport& r) { return r.sequence >= queued_before; }),
                      inputs_.end());
        pending_.reset();
        last_reply_ = last_reply_before;
        out_free_ = out_free_before;
        return std::nullopt;
    }
}

std::optional<Micros> Unit::deliver(const std::uint8_t* report, std::size_t length, Micros now) {
    OutputRecord record;
    if (recording_) record.bytes.assign(report, report + length);
    record.at = now;

    // Each write that gets here takes a number, even one that then fails.
    const std::size_t index = writes_seen_++;
    for (auto it = write_actions_.begin(); it != write_actions_.end();) {
        if (it->first != index) {
            ++it;
            continue;
        }
        const auto action = std::move(it->second);
        it = write_actions_.erase(it);
        // Runs before attached_ is looked at, so an action that unplugs the unit makes this very
        // write fail.
        action();
    }
    for (auto it = write_faults_.begin(); it != write_faults_.end(); ++it) {
        if (it->first != index) continue;
        record.succeeded = false;
        record.delivered = it->second;
        write_faults_.erase(it);
        break;
    }
    // A missing unit overrides whatever a write fault said about delivery.
    if (!attached_) record.delivered = record.succeeded = false;
    if (recording_) outputs_.push_back(record);
    if (!record.delivered) return std::nullopt;

    Micros done = now;
    // Two writes issued at 5 ms on a free link complete at 6 and 7 ms. Writes that were not
    // delivered have returned already and take no frame.
    if (pacing_) {
        // The frame the write is issued in, or the first free one after it.
        done = frame_end(std::max(now, out_free_));
        out_free_ = done;
    }
    // A valid report is a zero report ID followed by exactly kData bytes. The length is tested
    // first, so report[0] is not read when the length is 0. A bad report is logged and gets no
    // reply.
    if (length != 1 + kData || report[0] != 0) {
        errors_.push_back("output report of " + std::to_string(length) + " bytes, report ID " +
                          std::to_string(length ? report[0] : 0));
    } else {
        const std::uint8_t* block = report + 1;
        // The timeout is noticed only when the next report arrives, which is then read as a
        // command. A gap of exactly kDataTimeout still continues the write.
        if (pending_ && done - pending_->last > kDataTimeout) {
            errors_.push_back("memory write abandoned after " +
                              std::to_string(pending_->data.size()) + " of " +
                              std::to_string(pending_->length) + " bytes");
            pending_.reset();
        }
        // Nothing in a block marks it as data; only pending_ decides. While a write is open, even
        // a block shaped like a command is stored as data.
        if (pending_) handle_data(block, done);
        else handle_command(block, done);
    }
    if (!record.succeeded) return std::nullopt;
    return done;
}

std::uint32_t Unit::outgoing_checksum(std::uint32_t checksum) {
    if (!corrupt_checksum_) return checksum;
    corrupt_checksum_ = false;
    return checksum ^ 1u;
}

void Unit::check_filler(const std::uint8_t* block, std::size_t from) {
    for (std::size_t i = from; i < kHeaderChecksumHigh; ++i) {
        if (block[i] != kFiller[i - kParams]) {
            errors_.push_back("filler wrong: " + hex(block, kHeaderSize));
            return;
        }
    }
}

// The command's code finds its row; its handler then decodes the block into
// the record and acts, in one function, so the record (when recording) is
// made before the handler runs and filled in by it.
void Unit::handle_command(const std::uint8_t* block, Micros now) {
    Command unrecorded;
    Command& c = recording_ ? commands_.emplace_back() : unrecorded;
    c.type = block[kCode];
    std::memcpy(c.header.data(), block, c.header.size());
    c.at = now;
    const CommandRow* row = find_command(c.type);
    if (row != nullptr) c.name = row->name;

    if (!header_ok(block)) {
        c.damaged = true;
        errors_.push_back("header checksum wrong: " + hex(block, kHeaderSize));
        return;  // the unit ignores a damaged command
    }
    if (std::any_of(block + kHeaderSize, block + kData, [](std::uint8_t b) { return b != 0; }))
        errors_.push_back("command block bytes 13 to 63 not zero");
    if (row == nullptr) {
        errors_.push_back("unknown command type " + std::to_string(c.type));
        return;
    }
    (this->*row->handle)(block, c, now);
}

// --- One handler per command ---

// memory_write and memory_read:
//
//   OFFSET  SIZE  DESCRIPTION
//   1       4     address
//   5       2     length in bytes
//   7       4     memory_write: the lane checksum of the data to come;
//                 memory_read: 0
namespace {

constexpr std::size_t kMemoryAddress = 1;
constexpr std::size_t kMemoryLength = 5;
constexpr std::size_t kMemoryValue = 7;

void decode_memory(const std::uint8_t* block, Command& c) {
    c.address = get_u32(block + kMemoryAddress);
    c.length = get_u16(block + kMemoryLength);
    c.value = get_u32(block + kMemoryValue);
}

void print_memory(const Command& c, std::string& out) {
    out += " address=" + std::to_string(c.address) + " length=" + std::to_string(c.length) +
           " value=" + std::to_string(c.value);
}

}  // namespace

// Acknowledges, then takes `length` bytes in the blocks that follow (the
// last one zero-padded) and answers with their lane checksum; it stores
// them only when that matches the one the command announced.
void Unit::on_memory_write(const std::uint8_t* block, Command& c, Micros now) {
    decode_memory(block, c);
    if (!acknowledge(nullptr, 0, now)) return;
    if (c.length == 0) {
        std::uint8_t sum[4];
        put_u32(sum, outgoing_checksum(plain_lane_checksum(nullptr, 0)));
        reply(sum, sizeof sum, now);
        return;
    }
    pending_ = PendingWrite{c.address, c.length, {}, now};
    pending_->data.reserve(c.length);
    header_value_ = c.value;  // decides whether what arrives is stored
}

// A data block of the memory write under way.
void Unit::handle_data(const std::uint8_t* block, Micros now) {
    PendingWrite& w = *pending_;
    const std::size_t take = std::min<std::size_t>(kData, w.length - w.data.size());
    w.data.insert(w.data.end(), block, block + take);
    w.last = now;
    if (w.data.size() < w.length) return;

    const std::uint32_t received = plain_lane_checksum(w.data.data(), w.data.size());
    // Data that do not match the command's checksum are not stored.
    if (received == header_value_) memory_->write(w.address, w.data.data(), w.data.size());
    std::uint8_t sum[4];
    put_u32(sum, outgoing_checksum(received));
    pending_.reset();
    reply(sum, sizeof sum, now);
}

// Acknowledges with the lane checksum of the region as the acknowledgement's
// value, then sends the region in 64-byte reports, the last one
// zero-padded.
void Unit::on_memory_read(const std::uint8_t* block, Command& c, Micros now) {
    decode_memory(block, c);
    std::vector<std::uint8_t> data(c.length);
    memory_->read(c.address, data.data(), data.size());
    std::uint8_t value[4];
    put_u32(value, outgoing_checksum(plain_lane_checksum(data.data(), data.size())));
    if (!acknowledge(value, sizeof value, now)) return;
    if (corrupt_read_byte_) {
        if (*corrupt_read_byte_ < data.size()) data[*corrupt_read_byte_] ^= 0x5A;
        corrupt_read_byte_.reset();
    }
    for (std::size_t at = 0; at < data.size(); at += kData) {
        std::uint8_t r[kData] = {};
        std::memcpy(r, data.data() + at, std::min(kData, data.size() - at));
        reply(r, kData, now);
    }
}

// clock_update: the unit sets its clock and sends nothing.
//
//   OFFSET  SIZE  DESCRIPTION
//   1       1     second
//   2       1     minute
//   3       1     hour
//   4       1     day of the month, 1 to 31
//   5       1     day of the week, 0 = Sunday
//   6       2     day of the year, 0 to 365
//   8       1     month, 1 to 12
//   9       2     year since 1900
namespace {

constexpr std::size_t kClockSecond = 1;
constexpr std::size_t kClockMinute = 2;
constexpr std::size_t kClockHour = 3;
constexpr std::size_t kClockDayOfMonth = 4;
constexpr std::size_t kClockDayOfWeek = 5;
constexpr std::size_t kClockDayOfYear = 6;
constexpr std::size_t kClockMonth = 8;
constexpr std::size_t kClockYear = 9;

void print_clock(const Command& c, std::string& out) {
    const ClockFields& t = c.clock;
    char s[96];
    std::snprintf(s, sizeof s, " clock=%d-%d-%d,%d:%d:%d,wday=%d,yday=%d", t.year_since_1900,
                  t.month, t.day_of_month, t.hour, t.minute, t.second, t.day_of_week,
                  t.day_of_year);
    out += s;
}

}  // namespace

void Unit::on_clock_update(const std::uint8_t* block, Command& c, Micros) {
    c.clock.second = block[kClockSecond];
    c.clock.minute = block[kClockMinute];
    c.clock.hour = block[kClockHour];
    c.clock.day_of_month = block[kClockDayOfMonth];
    c.clock.day_of_week = block[kClockDayOfWeek];
    c.clock.day_of_year = get_u16(block + kClockDayOfYear);
    c.clock.month = block[kClockMonth];
    c.clock.year_since_1900 = get_u16(block + kClockYear);
}

// reset: parameters all filler. The unit restarts and sends nothing; a
// memory write under way is forgotten.
void Unit::on_reset(const std::uint8_t* block, Command&, Micros) {
    check_filler(block, kParams);
    pending_.reset();
    reset_seen_ = true;
}

// message: two values for the unit's application; the unit sends nothing.
//
//   OFFSET  SIZE  DESCRIPTION
//   1       4     first value
//   5       4     second value
//   9       2     kMessageFixed
namespace {

constexpr std::size_t kMessageFirst = 1;
constexpr std::size_t kMessageSecond = 5;
constexpr std::size_t kMessageFixedAt = 9;

void print_message(const Command& c, std::string& out) {
    out += " first=" + std::to_string(c.first) + " second=" + std::to_string(c.second);
}

}  // namespace

void Unit::on_message(const std::uint8_t* block, Command& c, Micros) {
    c.first = get_u32(block + kMessageFirst);
    c.second = get_u32(block + kMessageSecond);
    if (!std::equal(kMessageFixed.begin(), kMessageFixed.end(), block + kMessageFixedAt))
        errors_.push_back("message fixed bytes wrong: " + hex(block, kHeaderSize));
}

// refresh_parameters: parameters all filler; the unit rereads its
// parameters and sends nothing.
void Unit::on_refresh_parameters(const std::uint8_t* block, Command&, Micros) {
    check_filler(block, kParams);
}

// radio_id: acknowledges, then tries for `wait seconds` to catch an
// identifier and sends it when it does (set_radio_id says what and when).
// The identifier's report, 40 bits in the unit's order: bits 15..8, 7..0,
// 39..32, 31..24, 23..16.
//
//   OFFSET  SIZE  DESCRIPTION
//   1       1     wait seconds
//   2       9     filler
namespace {

constexpr std::size_t kRadioWait = 1;
constexpr std::size_t kRadioFiller = 2;

void print_radio_id(const Command& c, std::string& out) {
    out += " wait=" + std::to_string(c.wait_seconds);
}

}  // namespace

void Unit::on_radio_id(const std::uint8_t* block, Command& c, Micros now) {
    c.wait_seconds = block[kRadioWait];
    check_filler(block, kRadioFiller);
    if (!acknowledge(nullptr, 0, now)) return;
    if (!radio_id_) return;
    const Micros ack_at = last_reply_;  // when the acknowledgement reaches the host
    const std::uint64_t id = *radio_id_;
    std::uint8_t r[5] = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                         static_cast<std::uint8_t>(id >> 32), static_cast<std::uint8_t>(id >> 24),
                         static_cast<std::uint8_t>(id >> 16)};
    reply(r, sizeof r, ack_at + radio_after_);
}

// --- The table ---

const Unit::CommandRow* Unit::find_command(std::uint8_t code) {
    static const CommandRow rows[] = {
        {command_code::memory_write, "memory_write", &Unit::on_memory_write, print_memory},
        {command_code::memory_read, "memory_read", &Unit::on_memory_read, print_memory},
        {command_code::clock_update, "clock_update", &Unit::on_clock_update, print_clock},
        {command_code::reset, "reset", &Unit::on_reset, nullptr},
        {command_code::message, "message", &Unit::on_message, print_message},
        {command_code::refresh_parameters, "refresh_parameters", &Unit::on_refresh_parameters,
         nullptr},
        {command_code::radio_id, "radio_id", &Unit::on_radio_id, print_radio_id},
    };
    for (const CommandRow& row : rows)
        if (row.code == code) return &row;
    return nullptr;
}

std::string Unit::describe(const Command& command) {
    std::string out = command.name;
    if (command.damaged) return out + " damaged";
    const CommandRow* row = find_command(command.type);
    if (row != nullptr && row->print != nullptr) row->print(command, out);
    return out;
}

}  // namespace unithid::sim
