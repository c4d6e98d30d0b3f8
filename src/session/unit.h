// SPDX-License-Identifier: MIT
// One unit as the session holds it: the one type behind both faces. A
// handle of the handle interface is one (made by unithid_open); the eleven
// work on one more, process-wide (legacy_session.h). Each has its own
// report channel, its own lock (session/call_lock.h), its claim on the
// unit's path (session/unit_claims.h), its callbacks, its cancel flag, and
// how its last failed call failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/report_channel.h"
#include "session/call_lock.h"
#include "session/reasons.h"
#include "session/unit_claims.h"
#include "unithid.h"

namespace unithid {

// Which face a unit serves. The session runs the same calls for both; where
// the eleven's behaviour differs from the handle interface's, it says so
// here and nowhere else:
//   - lines: the eleven's go to standard output, a handle's to its sink;
//   - a region that runs past 0xFFFFFFFF: the eleven's continues at 0, a
//     handle's is refused before anything is sent;
//   - a file call without a path: for the eleven a file that cannot be
//     opened (its line printed), for a handle a bad argument;
//   - waits: a handle's end when their time is up, and last as long as
//     the handle is told (unithid_set_waits); the eleven's wait 1000 ms for
//     a message and (wait_seconds + 1) s for an identifier, each judged
//     between 100 ms polls (so up to a poll longer);
//   - a transfer's last progress: a handle's progress callback that answers
//     nonzero there cancels the call all the same (the file is not
//     replaced); a handle's rates are taken over at least 1 ms, where the
//     eleven's print what 0 / 0 gives ("-nan");
//   - a failed part of a transfer is tried again as often as a handle is
//     told (unithid_set_retries); the eleven never try again;
//   - a unit that leaves the bus: a handle finds out (its read or write
//     failed and the unit is no longer listed) and says UNITHID_E_GONE,
//     then and for every later call; the eleven's calls fail as a failed
//     read or write, and the session keeps its device;
//   - staying in step: a handle's open, and its next call that reads after
//     an exchange that ended early, first drop what the unit still sends
//     (session/call.h, the unit's state in session/unit_claims.h); the
//     eleven leave every late reply queued, and their next read takes it.
enum class Face : std::uint8_t { handle, eleven };

}  // namespace unithid

// The handle's type, named by the public header in the global namespace.
struct unithid_unit {
    explicit unithid_unit(unithid::Face serves) noexcept : face(serves) {}
    ~unithid_unit() { reason.release(); }
    unithid_unit(const unithid_unit&) = delete;
    unithid_unit& operator=(const unithid_unit&) = delete;

    const unithid::Face face;
    unithid::ReportChannel channel;
    std::string path;  // the path claimed for this unit; "" while none is
    // A handle's unit as it was listed when it was opened (unithid_get_info).
    std::string serial, port;
    std::uint16_t release = 0;
    // What the process knows of the unit claimed at `path` (what it may
    // still send); null while none is claimed.
    unithid::UnitState* state = nullptr;
    // A call re-entered on the thread that is in a call on the unit (from a
    // callback, or a signal handler that interrupted the call) is refused
    // at once instead of waiting for itself (session/call_lock.h).
    unithid::CallLock lock;
    std::atomic<bool> cancel{false};
    bool close_pending = false;   // closed from a callback of its own call
    bool gone = false;            // the unit left the bus: its claim and device are given up

    std::mutex settings;          // the callbacks, set from any thread
    unithid_lines_fn lines = nullptr;
    void* lines_user = nullptr;
    unithid_progress_fn progress = nullptr;
    void* progress_user = nullptr;
    unithid_trace_fn trace = nullptr;
    void* trace_user = nullptr;
    // How long a message read and a capture wait (UNITHID_WAIT_DEFAULT:
    // their defaults), and how often a failed part of a transfer is tried
    // again; the eleven's unit keeps the defaults.
    std::uint32_t message_wait_ms = UNITHID_WAIT_DEFAULT;
    std::uint32_t capture_wait_ms = UNITHID_WAIT_DEFAULT;
    std::uint32_t retries = 0;

    // How the last failed call failed: one line, however long (a path in it
    // whole), set under the unit's lock; and the system's error code behind
    // it (0 when the system gave none).
    unithid::Reason reason;
    int system_error = 0;

    // The last failed image call's details (session/image_operations.h).
    std::uint32_t image_line = 0;
    bool differs = false;
    std::uint32_t difference_at = 0;
    std::uint8_t difference_unit = 0, difference_image = 0;
};
