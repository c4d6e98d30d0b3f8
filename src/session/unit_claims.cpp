// SPDX-License-Identifier: MIT
#include "session/unit_claims.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace unithid {
namespace {

// The claimed paths, held only while there are any: a library that is
// unloaded with every unit closed (the simulated one, loaded and unloaded
// again and again) leaves nothing behind. Plain values without destructors,
// so that they are still there for connect's unit, released while the
// library is unloaded after other static objects are gone.
std::mutex claims_mutex;
std::vector<std::string>* claimed = nullptr;

}  // namespace

bool claim_unit(const std::string& path) noexcept {
    const std::lock_guard<std::mutex> held(claims_mutex);
    try {
        if (claimed == nullptr) claimed = new std::vector<std::string>;
        if (std::find(claimed->begin(), claimed->end(), path) != claimed->end()) return false;
        claimed->push_back(path);
    } catch (...) {
        if (claimed != nullptr && claimed->empty()) {
            delete claimed;
            claimed = nullptr;
        }
        return false;
    }
    return true;
}

void release_unit(const std::string& path) noexcept {
    const std::lock_guard<std::mutex> held(claims_mutex);
    if (claimed == nullptr) return;
    const auto it = std::find(claimed->begin(), claimed->end(), path);
    if (it != claimed->end()) claimed->erase(it);
    if (claimed->empty()) {
        delete claimed;
        claimed = nullptr;
    }
}

}  // namespace unithid
