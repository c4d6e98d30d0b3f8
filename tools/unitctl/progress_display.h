// SPDX-License-Identifier: MIT
// The progress of a command's transfers, as the library's progress callback
// (unithid_set_progress) reports them: a bar on standard error when that is
// a terminal, and always the count of bytes moved, for the line a cancel
// prints. A command of several transfers (segments) has one bar: each step
// adds its own bytes to those of the steps before it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "unithid.h"

namespace unitctl {

class ProgressDisplay {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressDisplay(bool bar) : bar_(bar) {}

    // The callback to give unithid_set_progress, with `this` as its user
    // pointer. Returns nonzero (cancel) once Ctrl-C was pressed.
    static int UNITHID_CALL callback(void* user, std::uint64_t done, std::uint64_t total);

    // A command's bar: its label and the bytes of all its steps.
    void start(std::string label, std::uint64_t total);
    // A step of `length` bytes after `before` bytes of earlier steps.
    void step(std::uint64_t before);
    // Bytes of the whole command moved so far, and of the current step.
    std::uint64_t done() const { return before_ + step_done_; }
    std::uint64_t step_done() const { return step_done_; }
    std::uint64_t total() const { return total_; }
    double seconds() const;
    // Takes the bar off the terminal's line (before other output).
    void erase();
    static void erase_for(void* self) { static_cast<ProgressDisplay*>(self)->erase(); }
    // Told of the command's label and bytes at each step and callback, on
    // the calling thread (a fleet's row, fleet.h).
    using Observer = void (*)(void* user, const std::string& label, std::uint64_t done, std::uint64_t total);
    void observe(Observer observer, void* user) {
        observer_ = observer;
        observer_user_ = user;
    }

private:
    void draw(bool now);

    bool bar_;
    std::string label_;
    std::uint64_t total_ = 0, before_ = 0, step_done_ = 0;
    Clock::time_point start_{}, last_draw_{};
    bool drawn_ = false;
    Observer observer_ = nullptr;
    void* observer_user_ = nullptr;
};

}  // namespace unitctl
