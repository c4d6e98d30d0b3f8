// SPDX-License-Identifier: MIT
#include "session/reasons.h"

#include <cstdio>

#include "platform/console.h"

namespace unithid {
namespace {

// Plain values: nothing to destroy when the thread ends or the library is
// unloaded.
thread_local char open_reason[kReasonSize] = "";
thread_local int open_system_error = 0;

}  // namespace

char* thread_reason() noexcept { return open_reason; }
int& thread_system_error() noexcept { return open_system_error; }

void vsay(char* out, const char* format, std::va_list args) noexcept {
    std::vsnprintf(out, kReasonSize, format, args);
}

void say(char* out, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    vsay(out, format, args);
    va_end(args);
}

std::int32_t result_of(const Outcome& outcome) noexcept {
    switch (outcome.ending) {
        case Ending::done: return UNITHID_OK;
        case Ending::not_written: return UNITHID_E_WRITE;
        case Ending::read_error: return UNITHID_E_READ;
        case Ending::timed_out: return UNITHID_E_TIMEOUT;
        case Ending::no_marker: return UNITHID_E_PROTOCOL;
        case Ending::refused: return UNITHID_STATUS_BASE + outcome.status;
        case Ending::bad_checksum: return UNITHID_E_CHECKSUM;
        case Ending::interrupted: return UNITHID_CANCELLED;
        case Ending::no_time: return UNITHID_E_SYSTEM;
        case Ending::cut_short: return UNITHID_E_PROTOCOL;
        case Ending::gone: return UNITHID_E_GONE;
    }
    return UNITHID_E_READ;
}

void describe(char* out, const Outcome& outcome, const char* after) noexcept {
    const char* step = outcome.step != nullptr ? outcome.step : "the unit's reply";
    switch (outcome.ending) {
        case Ending::done: out[0] = '\0'; return;
        case Ending::not_written: say(out, "the unit did not take %s (hid_write failed)%s", step, after); return;
        case Ending::read_error: say(out, "reading %s failed: has the unit left the bus?%s", step, after); return;
        case Ending::timed_out:
            say(out, "%s did not come within %u ms%s", step, static_cast<unsigned>(outcome.waited_ms), after);
            return;
        case Ending::no_marker: say(out, "%s came without the reply marker 0x55%s", step, after); return;
        case Ending::refused:
            say(out, "the unit refused %s with status %u%s", step, static_cast<unsigned>(outcome.status), after);
            return;
        case Ending::bad_checksum: say(out, "%s failed the checksum%s", step, after); return;
        case Ending::interrupted: say(out, "cancelled while waiting for %s%s", step, after); return;
        case Ending::no_time: say(out, "the host's local time could not be had"); return;
        case Ending::cut_short: say(out, "%s came cut short%s", step, after); return;
        case Ending::gone:
            say(out, "the unit left the bus (%s %s failed)%s", outcome.status != 0 ? "sending" : "reading", step,
                after);
            return;
    }
    say(out, "%s failed", step);
}

void describe(char* out, std::size_t size, const FileProblem& problem) noexcept {
    if (size == 0) return;
    switch (problem.kind) {
        case FileProblem::Kind::system: platform::error_text(problem.system_error, out, size); return;
        case FileProblem::Kind::directory: std::snprintf(out, size, "is a directory"); return;
        case FileProblem::Kind::not_regular: std::snprintf(out, size, "is not a regular file"); return;
        case FileProblem::Kind::too_large: std::snprintf(out, size, "is 4 GiB or larger"); return;
        case FileProblem::Kind::shorter: std::snprintf(out, size, "holds fewer bytes than it states"); return;
        case FileProblem::Kind::none: break;
    }
    std::snprintf(out, size, "it cannot be used");
}

const char* result_name(std::int32_t result) noexcept {
    switch (result) {
        case UNITHID_OK: return "UNITHID_OK";
        case UNITHID_E_ARGUMENT: return "UNITHID_E_ARGUMENT";
        case UNITHID_E_NO_UNIT: return "UNITHID_E_NO_UNIT";
        case UNITHID_E_OPEN: return "UNITHID_E_OPEN";
        case UNITHID_E_BUSY: return "UNITHID_E_BUSY";
        case UNITHID_E_WRITE: return "UNITHID_E_WRITE";
        case UNITHID_E_READ: return "UNITHID_E_READ";
        case UNITHID_E_TIMEOUT: return "UNITHID_E_TIMEOUT";
        case UNITHID_E_PROTOCOL: return "UNITHID_E_PROTOCOL";
        case UNITHID_E_CHECKSUM: return "UNITHID_E_CHECKSUM";
        case UNITHID_E_FILE: return "UNITHID_E_FILE";
        case UNITHID_E_NO_MEMORY: return "UNITHID_E_NO_MEMORY";
        case UNITHID_CANCELLED: return "UNITHID_CANCELLED";
        case UNITHID_E_SYSTEM: return "UNITHID_E_SYSTEM";
        case UNITHID_E_GONE: return "UNITHID_E_GONE";
        default: break;
    }
    if (UNITHID_IS_STATUS(result)) {
        // One fixed text per status, made once: 255 names of "unit status N".
        static char names[256][20];
        static const bool made = [] {
            for (int s = 1; s <= 255; ++s) std::snprintf(names[s], sizeof names[s], "unit status %d", s);
            return true;
        }();
        (void)made;
        return names[UNITHID_STATUS(result)];
    }
    return "unknown result";
}

}  // namespace unithid
