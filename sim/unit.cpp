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
constexpr std::array<std::uint8_t, 10> kFiller = {0x55, 0x4E, 0x49, 0x54, 0x48,
                                                  0x49, 0x44, 0x43, 0x4D, 0x44};
constexpr std::array<std::uint8_t, 2> kMessageFixed = {0x4D, 0x53};
// A memory write whose data stop coming is given up after this long.
constexpr Micros kDataTimeout = 1000 * kMillisecond;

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

bool header_ok(const std::uint8_t* h) {
    unsigned sum = 0;
    for (int i = 0; i <= 10; ++i) sum += h[i];
    return sum + ((unsigned{h[11]} << 8) | h[12]) == 0xFFFFu;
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

void Unit::set_radio_id(std::optional<std::uint64_t> id, Micros after) {
    radio_id_ = id;
    radio_after_ = after;
}

void Unit::fault_input(std::size_t nth, InputFault fault) {
    input_faults_.emplace_back(inputs_made_ + nth, fault);
}

void Unit::fail_write(std::size_t nth, bool delivered) {
    write_faults_.emplace_back(writes_seen_ + nth, delivered);
}

void Unit::on_write(std::size_t nth, std::function<void()> action) {
    write_actions_.emplace_back(writes_seen_ + nth, std::move(action));
}

void Unit::unplug() {
    attached_ = false;
    ++generation_;
    inputs_.clear();
    pending_.reset();
}

void Unit::plug() { attached_ = true; }

void Unit::clear_records() {
    outputs_.clear();
    commands_.clear();
    errors_.clear();
}

const InputReport* Unit::next_input() const { return inputs_.empty() ? nullptr : &inputs_.front(); }

InputReport Unit::take_input() {
    InputReport r = inputs_.front();
    last_taken_due_ = r.due;
    inputs_.pop_front();
    return r;
}

void Unit::insert(InputReport report) {
    report.sequence = queued_++;
    auto at = std::upper_bound(inputs_.begin(), inputs_.end(), report.due,
                               [](Micros due, const InputReport& r) { return due < r.due; });
    inputs_.insert(at, report);
}

void Unit::reply(const std::uint8_t* bytes, std::size_t length, Micros now) {
    InputReport r;
    std::memcpy(r.data.data(), bytes, std::min(length, kData));
    Micros due = now + latency_;
    // On the link, a reply takes the frame after its request at the earliest
    // (a request completes at a frame's end), and the IN direction carries
    // one report per frame.
    if (pacing_) due = std::max(frame_end(due), frame_end(last_reply_));
    else due = std::max(due, last_reply_);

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
    last_reply_ = due;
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
    unsigned sum = 0;
    for (int i = 0; i <= 10; ++i) sum += m[i];
    const unsigned check = 0xFFFFu - sum;
    m[11] = static_cast<std::uint8_t>(check >> 8);
    m[12] = static_cast<std::uint8_t>(check);
    queue_raw(std::vector<std::uint8_t>(m, m + 13), at);
}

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
    }
    if (omit_marker_) {
        ack[0] = 0x00;
        omit_marker_ = false;
    }
    reply(ack, 2 + value_length, now);
    return ack[0] == kMarker && ack[1] == 0;
}

void Unit::host_write_lost(const std::uint8_t* report, std::size_t length, Micros now) {
    OutputRecord record;
    record.bytes.assign(report, report + length);
    record.at = now;
    record.delivered = record.succeeded = false;
    outputs_.push_back(record);
}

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

    const std::size_t index = writes_seen_++;
    for (auto it = write_actions_.begin(); it != write_actions_.end();) {
        if (it->first != index) {
            ++it;
            continue;
        }
        const auto action = std::move(it->second);
        it = write_actions_.erase(it);
        action();
    }
    for (auto it = write_faults_.begin(); it != write_faults_.end(); ++it) {
        if (it->first != index) continue;
        record.succeeded = false;
        record.delivered = it->second;
        write_faults_.erase(it);
        break;
    }
    if (!attached_) record.delivered = record.succeeded = false;
    if (recording_) outputs_.push_back(record);
    if (!record.delivered) return std::nullopt;

    Micros done = now;
    if (pacing_) {
        // The frame the write is issued in, or the first free one after it.
        done = frame_end(std::max(now, out_free_));
        out_free_ = done;
    }
    if (length != 1 + kData || report[0] != 0) {
        errors_.push_back("output report of " + std::to_string(length) + " bytes, report ID " +
                          std::to_string(length ? report[0] : 0));
    } else {
        const std::uint8_t* block = report + 1;
        if (pending_ && done - pending_->last > kDataTimeout) {
            errors_.push_back("memory write abandoned after " +
                              std::to_string(pending_->data.size()) + " of " +
                              std::to_string(pending_->length) + " bytes");
            pending_.reset();
        }
        if (pending_) handle_data(block, done);
        else handle_command(block, done);
    }
    if (!record.succeeded) return std::nullopt;
    return done;
}

void Unit::handle_command(const std::uint8_t* block, Micros now) {
    Command c;
    c.type = block[0];
    std::memcpy(c.header.data(), block, c.header.size());
    c.at = now;
    const std::uint8_t* p = block + 1;
    const auto filler_from = [&](std::size_t k) {
        if (!std::equal(kFiller.begin() + static_cast<long>(k - 1), kFiller.end(), block + k))
            errors_.push_back("filler wrong: " + hex(block, 13));
    };

    if (!header_ok(block)) {
        errors_.push_back("header checksum wrong: " + hex(block, 13));
        if (recording_) commands_.push_back(c);
        return;  // the unit ignores a damaged command
    }
    if (std::any_of(block + 13, block + kData, [](std::uint8_t b) { return b != 0; }))
        errors_.push_back("command block bytes 13 to 63 not zero");

    switch (c.type) {
        case 1:
        case 2:
            c.address = get_u32(p);
            c.length = (std::uint32_t{p[4]} << 8) | p[5];
            c.value = get_u32(p + 6);
            break;
        case 3:
            c.clock.second = p[0];
            c.clock.minute = p[1];
            c.clock.hour = p[2];
            c.clock.day_of_month = p[3];
            c.clock.day_of_week = p[4];
            c.clock.day_of_year = (p[5] << 8) | p[6];
            c.clock.month = p[7];
            c.clock.year_since_1900 = (p[8] << 8) | p[9];
            break;
        case 4:
        case 6:
            filler_from(1);
            break;
        case 5:
            c.first = get_u32(p);
            c.second = get_u32(p + 4);
            if (p[8] != kMessageFixed[0] || p[9] != kMessageFixed[1])
                errors_.push_back("message fixed bytes wrong: " + hex(block, 13));
            break;
        case 7:
            c.wait_seconds = p[0];
            filler_from(2);
            break;
        default:
            errors_.push_back("unknown command type " + std::to_string(c.type));
            break;
    }
    if (recording_) commands_.push_back(c);

    if (c.type == 1) {  // memory_write
        if (!acknowledge(nullptr, 0, now)) return;
        if (c.length == 0) {
            std::uint8_t sum[4];
            put_u32(sum, plain_lane_checksum(nullptr, 0) ^ (corrupt_checksum_ ? 1u : 0u));
            corrupt_checksum_ = false;
            reply(sum, 4, now);
            return;
        }
        pending_ = PendingWrite{c.address, c.length, {}, now};
        pending_->data.reserve(c.length);
        header_value_ = c.value;  // decides whether what arrives is stored
    } else if (c.type == 2) {  // memory_read
        std::vector<std::uint8_t> data(c.length);
        memory_->read(c.address, data.data(), data.size());
        std::uint8_t value[4];
        put_u32(value, plain_lane_checksum(data.data(), data.size()) ^ (corrupt_checksum_ ? 1u : 0u));
        corrupt_checksum_ = false;
        if (!acknowledge(value, 4, now)) return;
        if (corrupt_read_byte_) {
            if (*corrupt_read_byte_ < data.size()) data[*corrupt_read_byte_] ^= 0x5A;
            corrupt_read_byte_.reset();
        }
        for (std::size_t at = 0; at < data.size(); at += kData) {
            std::uint8_t r[kData] = {};
            std::memcpy(r, data.data() + at, std::min(kData, data.size() - at));
            reply(r, kData, now);
        }
    } else if (c.type == 7) {  // radio_id
        if (!acknowledge(nullptr, 0, now)) return;
        if (!radio_id_) return;
        const Micros ack_at = last_reply_;  // when the acknowledgement reaches the host
        const std::uint64_t id = *radio_id_;
        std::uint8_t r[5] = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                             static_cast<std::uint8_t>(id >> 32),
                             static_cast<std::uint8_t>(id >> 24),
                             static_cast<std::uint8_t>(id >> 16)};
        reply(r, sizeof r, ack_at + radio_after_);
    } else if (c.type == 4) {  // reset
        pending_.reset();
    }
}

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
    put_u32(sum, received ^ (corrupt_checksum_ ? 1u : 0u));
    corrupt_checksum_ = false;
    pending_.reset();
    reply(sum, 4, now);
}

}  // namespace unithid::sim
