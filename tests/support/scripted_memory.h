// SPDX-License-Identifier: MIT
// A scripted unit memory for file transfer: no channel, no unit. Every byte
// reads as a function of its address, every call is on record, and any
// call can be made to fail with a chosen outcome or to run an action first.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "transfer/file_transfer.h"

namespace unithid::testing {

class ScriptedMemory final : public UnitMemory {
public:
    struct Call {
        bool write;
        std::uint32_t address;
        std::uint32_t length;
        bool operator==(const Call& o) const {
            return write == o.write && address == o.address && length == o.length;
        }
    };

    static std::uint8_t byte_at(std::uint32_t address) {
        return static_cast<std::uint8_t>(address * 7u + (address >> 11) + 3u);
    }

    // Call `n` (0 = the first) ends as `outcome` instead of succeeding.
    void fail_call(std::size_t n, const Outcome& outcome) { failures_[n] = outcome; }
    // Runs `action` as call `n` begins.
    void before_call(std::size_t n, std::function<void()> action) { actions_[n] = std::move(action); }
    // Off: reads give zeros, at memset's speed (for very large reads).
    void fill_reads(bool on) { fill_ = on; }

    const std::vector<Call>& calls() const { return calls_; }
    // The bytes written, by address.
    const std::map<std::uint32_t, std::uint8_t>& written() const { return written_; }

    Outcome write_part(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) override {
        if (const auto failed = begin({true, address, length})) return *failed;
        for (std::uint32_t i = 0; i < length; ++i) written_[address + i] = data[i];
        return {};
    }
    Outcome read_chunk(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size,
                       Arrivals&) override {
        if (const auto failed = begin({false, address, size})) return *failed;
        if (!fill_) std::memset(buffer, 0, size);
        else
            for (std::uint32_t i = 0; i < size; ++i) buffer[i] = byte_at(address + i);
        return {};
    }

private:
    const Outcome* begin(const Call& call) {
        const std::size_t n = calls_.size();
        calls_.push_back(call);
        if (const auto a = actions_.find(n); a != actions_.end()) a->second();
        const auto f = failures_.find(n);
        return f == failures_.end() ? nullptr : &f->second;
    }

    std::vector<Call> calls_;
    std::map<std::size_t, Outcome> failures_;
    std::map<std::size_t, std::function<void()>> actions_;
    std::map<std::uint32_t, std::uint8_t> written_;
    bool fill_ = true;
};

}  // namespace unithid::testing
