// SPDX-License-Identifier: MIT
// The handle interface's results and reasons: how an exchange ended
// (Outcome) or a file step failed (FileProblem) as a result and one line
// that says why; the names of the results; and the reason of this thread's
// last open or list, which has no unit to keep it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/image_file.h"
#include "protocol/outcome.h"
#include "unithid.h"

namespace unithid {

// A reason: one line, as long as its text is (a path in it is named whole,
// whatever its length). A control character in the text (a newline in a
// path) is shown escaped, as a handle's lines show it (session/lines.h).
// The text is inline while it fits and on the heap beyond; when no memory
// can be had for a long one, it is cut short and ends in "...". Plain data
// without a destructor, so that a thread's reason can be thread_local:
// release() frees the heap text (a unit's, when the unit goes), and the
// next set frees or reuses it.
class Reason {
public:
    const char* text() const noexcept {
        if (const char* fixed = fixed_.load()) return fixed;
        return heap_ != nullptr ? heap_ : inline_;
    }
    void vset(const char* format, std::va_list args) noexcept;
    // Shows `text` (a text of static storage) instead, allocating and
    // freeing nothing: safe in a signal handler, and on a reason that the
    // interrupted code of the thread was just setting.
    void set_fixed(const char* text) noexcept { fixed_.store(text); }
    void release() noexcept;

private:
    void place(const char* text, std::size_t length) noexcept;

    char inline_[256] = "";
    char* heap_ = nullptr;
    std::size_t heap_size_ = 0;
    std::atomic<const char*> fixed_{nullptr};
};

// Why this thread's last unithid_open or unithid_list failed, and the
// system's error behind it.
Reason& thread_reason() noexcept;
int& thread_system_error() noexcept;

// Formats a reason.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(Reason& out, const char* format, ...) noexcept;
void vsay(Reason& out, const char* format, std::va_list args) noexcept;

// The result for how an exchange ended: UNITHID_OK for done; a unit's
// refusal is UNITHID_STATUS_BASE + its status.
std::int32_t result_of(const Outcome& outcome) noexcept;
// The reason of a failed exchange; `after` is appended (how far a transfer
// got).
void describe(Reason& out, const Outcome& outcome, const char* after) noexcept;
// What is wrong with a file, as a reason's last words ("is a directory",
// "states 4096 bytes but holds 18", or the system's text), into `out` of
// `size` bytes.
void describe(char* out, std::size_t size, const FileProblem& problem) noexcept;

const char* result_name(std::int32_t result) noexcept;

}  // namespace unithid
