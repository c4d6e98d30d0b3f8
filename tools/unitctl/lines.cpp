// SPDX-License-Identifier: MIT
#include "tools/unitctl/lines.h"

namespace unitctl {

void UNITHID_CALL Lines::sink(void* user, const char* line) {
    auto* self = static_cast<Lines*>(user);
    // The sink runs inside a library call: nothing may escape it.
    try {
        if (self->shown_ == nullptr) {
            self->held_.emplace_back(line);
            return;
        }
        if (self->before_ != nullptr) self->before_(self->before_user_);
        std::fprintf(self->shown_, "%s\n", line);
    } catch (...) {
    }
}

}  // namespace unitctl
