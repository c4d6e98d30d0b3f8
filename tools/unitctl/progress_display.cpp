// SPDX-License-Identifier: MIT
#include "tools/unitctl/progress_display.h"

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"

namespace unitctl {

int UNITHID_CALL ProgressDisplay::callback(void* user, std::uint64_t done, std::uint64_t /*total*/) {
    auto* self = static_cast<ProgressDisplay*>(user);
    self->step_done_ = done;
    try {
        self->draw(false);
    } catch (...) {  // nothing escapes into the library
    }
    return cancel::requested() ? 1 : 0;
}

void ProgressDisplay::start(std::string label, std::uint64_t total) {
    label_ = std::move(label);
    total_ = total;
    before_ = step_done_ = 0;
    start_ = Clock::now();
    draw(true);
}

void ProgressDisplay::step(std::uint64_t before) {
    before_ = before;
    step_done_ = 0;
}

double ProgressDisplay::seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressDisplay::erase() {
    if (!drawn_) return;
    const std::string clear = os::clear_line(2);
    os::write_all(2, clear.data(), clear.size());
    drawn_ = false;
}

void ProgressDisplay::draw(bool now) {
    if (observer_ != nullptr) observer_(observer_user_, label_, done(), total_);
    if (!bar_) return;
    const auto t = Clock::now();
    // Redrawn at most ten times a second, and always when it is full.
    if (!now && done() < total_ && t - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = t;
    // The width is asked afresh each time: the terminal may have been
    // resized. One column is left free, so that the line never wraps.
    const int width = os::terminal_width(2);
    const int room = (width > 0 ? width : 80) - 1;
    const std::string line = os::clear_line(2) + render_bar(label_, done(), total_, seconds(), room);
    os::write_all(2, line.data(), line.size());
    drawn_ = true;
}

}  // namespace unitctl
