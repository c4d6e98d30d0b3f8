// SPDX-License-Identifier: MIT
// How an exchange with the unit ended, told apart more finely than the
// eleven's results, which give a unit's status 1 and a read error the same
// number. Each protocol operation returns one and nothing else; the session
// (src/session/) maps it to each face's results, lines and reasons.
#pragma once

#include <cstdint>

namespace unithid {

enum class Ending : std::uint8_t {
    done,
    not_written,   // a report could not be written
    read_error,    // a report could not be read
    timed_out,     // a reply did not come within its wait
    no_marker,     // a reply without the reply marker
    refused,       // the unit answered with a nonzero status
    bad_checksum,  // data or a reply failed their checksum
    interrupted,   // the channel's interrupt flag stopped a read
    no_time,       // the host's local time could not be had
    cut_short,     // a reply came in fewer bytes than it has
    gone,          // the unit left the bus (the session finds it out)
};

struct Outcome {
    Ending ending = Ending::done;
    std::uint8_t status = 0;        // refused: the unit's status byte; gone: 1 when a write failed
    const char* step = nullptr;     // what was being sent or awaited, for a reason
    std::uint32_t waited_ms = 0;    // timed_out: the wait for one report

    bool ok() const { return ending == Ending::done; }
    static Outcome fail(Ending ending, const char* step, std::uint32_t waited_ms = 0) {
        return Outcome{ending, 0, step, waited_ms};
    }
};

}  // namespace unithid
