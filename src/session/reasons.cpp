// SPDX-License-Identifier: MIT
#include "session/reasons.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "session/lines.h"

namespace unithid {
namespace {

// Plain values: nothing to destroy when the thread ends or the library is
// unloaded. A thread's long reason is freed by its next one.
thread_local Reason open_reason;
thread_local int open_system_error = 0;

// At the library's end (unload, or the end of the process), the long
// reason of the thread that ends it.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { open_reason.release(); }
} release_at_unload;

constexpr char kCut[] = "...";

}  // namespace

Reason& thread_reason() noexcept { return open_reason; }
int& thread_system_error() noexcept { return open_system_error; }

void Reason::release() noexcept {
    std::free(heap_);
    heap_ = nullptr;
    heap_size_ = 0;
}

void Reason::vset(const char* format, std::va_list args) noexcept {
    char small[512];
    const Formatted reason(small, sizeof small, format, args);
    place(reason.text(), reason.length());
    fixed_.store(nullptr);
}

// Puts `text` in place as shown: inline where it fits, else on the heap
// (the block there reused when it is large enough), else cut short inline.
void Reason::place(const char* text, std::size_t length) noexcept {
    char shown[kShownMax];
    std::size_t total = 0;
    for (std::size_t at = 0, size = 0; at < length; total += size) at += show_at(text, length, at, shown, size);
    char* out = inline_;
    std::size_t room = sizeof inline_ - 1;
    if (total <= room) {
        release();
    } else if (total < heap_size_) {
        out = heap_;
        room = total;
    } else if (auto* const block = static_cast<char*>(std::malloc(total + 1))) {
        release();
        heap_ = out = block;
        heap_size_ = total + 1;
        room = total;
    } else {
        release();
        room -= sizeof kCut - 1;
    }
    std::size_t used = 0;
    for (std::size_t at = 0, size = 0; at < length; used += size) {
        const std::size_t step = show_at(text, length, at, shown, size);
        if (used + size > room) break;
        std::memcpy(out + used, shown, size);
        at += step;
    }
    if (used < total) {  // no memory for the whole text
        std::memcpy(out + used, kCut, sizeof kCut - 1);
        used += sizeof kCut - 1;
    }
    out[used] = '\0';
}

void vsay(Reason& out, const char* format, std::va_list args) noexcept { out.vset(format, args); }

void say(Reason& out, const char* format, ...) noexcept {
    std::va_list args;
    va_start(args, format);
    out.vset(format, args);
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

void describe(Reason& out, const Outcome& outcome, const char* after) noexcept {
    const char* step = outcome.step != nullptr ? outcome.step : "the unit's reply";
    switch (outcome.ending) {
        case Ending::done: say(out, "%s", ""); return;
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

namespace {

// The last words of a refusal that carries the system's error: what the
// library found, then the system's text for the error it stands for.
void refusal_with_error(char* out, std::size_t size, const char* found, int error) noexcept {
    char text[160];
    platform::error_text(error, text, sizeof text);
    std::snprintf(out, size, "%s (%s)", found, text);
}

}  // namespace

void describe(char* out, std::size_t size, const FileProblem& problem) noexcept {
    if (size == 0) return;
    using Kind = FileProblem::Kind;
    switch (problem.kind) {
        case Kind::system: platform::error_text(problem.system_error, out, size); return;
        case Kind::directory: std::snprintf(out, size, "is a directory"); return;
        case Kind::not_regular: std::snprintf(out, size, "is not a regular file"); return;
        case Kind::too_large: std::snprintf(out, size, "is 4 GiB or larger"); return;
        case Kind::shorter:
            std::snprintf(out, size, "states %" PRIu64 " bytes but holds %" PRIu64, problem.stated, problem.held);
            return;
        case Kind::mount_point:
            std::snprintf(out, size, "is a mount point (a file mounted over its name): it can be written "
                                     "but never replaced");
            return;
        case Kind::no_reader: refusal_with_error(out, size, "is a FIFO that nobody reads", problem.system_error); return;
        case Kind::beside:
            refusal_with_error(out, size, "no new file can be made in its directory, where its replacement is "
                                          "written first", problem.system_error);
            return;
        case Kind::sticky:
            refusal_with_error(out, size, "is another user's file in a sticky directory, whose name only its "
                                          "owner may replace", problem.system_error);
            return;
        case Kind::changed: std::snprintf(out, size, "changed while it was being opened"); return;
        case Kind::no_memory: std::snprintf(out, size, "no memory could be had for it"); return;
        case Kind::none: break;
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
        case UNITHID_E_IMAGE: return "UNITHID_E_IMAGE";
        case UNITHID_E_DIFFERS: return "UNITHID_E_DIFFERS";
        case UNITHID_E_NESTED: return "UNITHID_E_NESTED";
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
