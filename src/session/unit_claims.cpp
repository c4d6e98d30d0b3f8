// SPDX-License-Identifier: MIT
#include "session/unit_claims.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "protocol/control_commands.h"

namespace unithid {
namespace {

struct Record {
    std::string path;
    bool claimed = false;
    UnitState state;
};

// The records, held only while there are any: a library that is unloaded
// with every unit closed and owing nothing (the simulated one, loaded and
// unloaded again and again) leaves nothing behind. Plain values without
// destructors, so that they are still there for connect's unit, released
// while the library is unloaded after other static objects are gone. Each
// record is an allocation of its own, so a claimer's state stays where it
// is while other records come and go.
std::mutex claims_mutex;
std::vector<std::unique_ptr<Record>>* records = nullptr;

std::vector<std::unique_ptr<Record>>::iterator find(const std::string& path) {
    return std::find_if(records->begin(), records->end(),
                        [&](const std::unique_ptr<Record>& r) { return r->path == path; });
}

// Called with the mutex held.
void drop_records_if_none() noexcept {
    if (records != nullptr && records->empty()) {
        delete records;
        records = nullptr;
    }
}

void give_back(const std::string& path, bool forget) noexcept {
    const std::lock_guard<std::mutex> held(claims_mutex);
    if (records == nullptr) return;
    const auto it = find(path);
    if (it == records->end() || !(*it)->claimed) return;
    (*it)->claimed = false;
    if (forget || (*it)->state.owes_nothing()) records->erase(it);
    drop_records_if_none();
}

}  // namespace

bool keep_if_message(UnitState& state, const std::uint8_t* block) noexcept {
    if (!is_message_reply(block)) return false;
    if (state.kept_count < kKeptMessages)
        std::copy(block, block + kMessageReplySize, state.kept[state.kept_count++].begin());
    return true;
}

UnitState* claim_unit(const std::string& path) noexcept {
    const std::lock_guard<std::mutex> held(claims_mutex);
    try {
        if (records == nullptr) records = new std::vector<std::unique_ptr<Record>>;
        const auto it = find(path);
        if (it != records->end()) {
            if ((*it)->claimed) return nullptr;
            (*it)->claimed = true;
            return &(*it)->state;
        }
        auto record = std::make_unique<Record>();
        record->path = path;
        record->claimed = true;
        records->push_back(std::move(record));
    } catch (...) {
        drop_records_if_none();
        return nullptr;
    }
    return &records->back()->state;
}

void release_unit(const std::string& path) noexcept { give_back(path, false); }

void forget_unclaimed_units() noexcept {
    const std::lock_guard<std::mutex> held(claims_mutex);
    if (records == nullptr) return;
    records->erase(std::remove_if(records->begin(), records->end(),
                                  [](const std::unique_ptr<Record>& r) { return !r->claimed; }),
                   records->end());
    drop_records_if_none();
}
void forget_unit(const std::string& path) noexcept { give_back(path, true); }

}  // namespace unithid
