// SPDX-License-Identifier: MIT
// Where the library's lines go. The library hands each line of a call to
// the unit's line sink (unithid_set_lines); nothing of it reaches a
// descriptor of the tool's by itself. With --verbose each line is shown as
// it comes (on standard output, or standard error under --json); otherwise
// the lines of the call under way are held, and shown on standard error
// only when that call fails, before the failure.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "unithid.h"

namespace unitctl {

class Lines {
public:
    // `shown`: where each line goes as it comes; null to hold them.
    explicit Lines(std::FILE* shown) : shown_(shown) {}

    // The sink to give unithid_set_lines, with `this` as its user pointer.
    static void UNITHID_CALL sink(void* user, const char* line);

    // Before each call: the previous call's lines are dropped.
    void begin_call() { held_.clear(); }
    // The current call's lines when they were held.
    const std::vector<std::string>& held() const { return held_; }
    bool shown() const { return shown_ != nullptr; }
    // Shown lines go to `to` from now on (standard error, when standard
    // output carries data).
    void show_on(std::FILE* to) {
        if (shown_ != nullptr) shown_ = to;
    }

    // Called before a line is shown, so that a progress bar can step aside.
    void set_before_line(void (*before)(void*), void* user) {
        before_ = before;
        before_user_ = user;
    }

private:
    std::FILE* shown_;
    std::vector<std::string> held_;
    void (*before_)(void*) = nullptr;
    void* before_user_ = nullptr;
};

}  // namespace unitctl
