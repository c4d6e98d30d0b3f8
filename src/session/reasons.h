// SPDX-License-Identifier: MIT
// The handle interface's results and reasons: how an exchange ended
// (Outcome) or a file step failed (FileProblem) as a result and one line
// that says why; the names of the results; and the reason of this thread's
// last open or list, which has no unit to keep it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/image_file.h"
#include "protocol/outcome.h"
#include "session/unit.h"

namespace unithid {

// The limit of a reason, with its terminating 0.
inline constexpr std::size_t kReasonSize = sizeof(unithid_unit::reason);

// Why this thread's last unithid_open or unithid_list failed, and the
// system's error behind it.
char* thread_reason() noexcept;
int& thread_system_error() noexcept;

// Formats a reason into `out` (kReasonSize bytes).
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(char* out, const char* format, ...) noexcept;
void vsay(char* out, const char* format, std::va_list args) noexcept;

// The result for how an exchange ended: UNITHID_OK for done; a unit's
// refusal is UNITHID_STATUS_BASE + its status.
std::int32_t result_of(const Outcome& outcome) noexcept;
// The reason of a failed exchange into `out`; `after` is appended (how far
// a transfer got).
void describe(char* out, const Outcome& outcome, const char* after) noexcept;
// What is wrong with a file, as a reason's last words ("is a directory",
// or the system's text).
void describe(char* out, std::size_t size, const FileProblem& problem) noexcept;

const char* result_name(std::int32_t result) noexcept;

}  // namespace unithid
