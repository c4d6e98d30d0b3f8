// SPDX-License-Identifier: MIT
#include "session/unit_claims.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace unithid {
namespace {

// Never destroyed: connect's unit may still be released while the library
// is unloaded, after function-local statics would be gone.
struct Claims {
    std::mutex mutex;
    std::vector<std::string> paths;
};

Claims& claims() {
    static Claims* const all = new Claims;
    return *all;
}

}  // namespace

bool claim_unit(const std::string& path) noexcept {
    Claims& c = claims();
    const std::lock_guard<std::mutex> held(c.mutex);
    if (std::find(c.paths.begin(), c.paths.end(), path) != c.paths.end()) return false;
    try {
        c.paths.push_back(path);
    } catch (...) {
        return false;
    }
    return true;
}

void release_unit(const std::string& path) noexcept {
    Claims& c = claims();
    const std::lock_guard<std::mutex> held(c.mutex);
    const auto it = std::find(c.paths.begin(), c.paths.end(), path);
    if (it != c.paths.end()) c.paths.erase(it);
}

}  // namespace unithid
