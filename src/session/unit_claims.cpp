// SPDX-License-Identifier: MIT
#include "session/unit_claims.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/control_commands.h"

namespace unithid {
namespace {

struct Record {
    std::string path;
    bool claimed = false;
    UnitState state;
};

// Never destroyed: connect's unit may still be released while the library
// is unloaded, after function-local statics would be gone. Each record is
// an allocation of its own, so a claimer's state stays where it is while
// other records come and go.
struct Claims {
    std::mutex mutex;
    std::vector<std::unique_ptr<Record>> records;

    std::vector<std::unique_ptr<Record>>::iterator find(const std::string& path) {
        return std::find_if(records.begin(), records.end(),
                            [&](const std::unique_ptr<Record>& r) { return r->path == path; });
    }
};

Claims& claims() {
    static Claims* const all = new Claims;
    return *all;
}

void give_back(const std::string& path, bool forget) noexcept {
    Claims& c = claims();
    const std::lock_guard<std::mutex> held(c.mutex);
    const auto it = c.find(path);
    if (it == c.records.end() || !(*it)->claimed) return;
    (*it)->claimed = false;
    if (forget || (*it)->state.owes_nothing()) c.records.erase(it);
}

}  // namespace

bool keep_if_message(UnitState& state, const std::uint8_t* block) noexcept {
    if (!is_message_reply(block)) return false;
    if (state.kept_count < kKeptMessages)
        std::copy(block, block + kMessageReplySize, state.kept[state.kept_count++].begin());
    return true;
}

UnitState* claim_unit(const std::string& path) noexcept {
    Claims& c = claims();
    const std::lock_guard<std::mutex> held(c.mutex);
    const auto it = c.find(path);
    if (it != c.records.end()) {
        if ((*it)->claimed) return nullptr;
        (*it)->claimed = true;
        return &(*it)->state;
    }
    try {
        auto record = std::make_unique<Record>();
        record->path = path;
        record->claimed = true;
        c.records.push_back(std::move(record));
    } catch (...) {
        return nullptr;
    }
    return &c.records.back()->state;
}

void release_unit(const std::string& path) noexcept { give_back(path, false); }

void forget_unclaimed_units() noexcept {
    Claims& c = claims();
    const std::lock_guard<std::mutex> held(c.mutex);
    c.records.erase(std::remove_if(c.records.begin(), c.records.end(),
                                   [](const std::unique_ptr<Record>& r) { return !r->claimed; }),
                    c.records.end());
}
void forget_unit(const std::string& path) noexcept { give_back(path, true); }

}  // namespace unithid
