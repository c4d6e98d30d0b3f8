// SPDX-License-Identifier: MIT
// How an exchange with the unit ended, told apart more finely than the
// eleven's results, which give a unit's status 1 and a read error the same
// number. Each protocol operation returns one; the eleven's integers are
// derived from it (legacy_result), and the handle interface maps it to its
// own results and reasons.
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
};

struct Outcome {
    Ending ending = Ending::done;
    std::uint8_t status = 0;        // refused: the unit's status byte
    const char* step = nullptr;     // what was being sent or awaited, for a reason
    std::uint32_t waited_ms = 0;    // timed_out: the wait for one report

    bool ok() const { return ending == Ending::done; }
    static Outcome fail(Ending ending, const char* step, std::uint32_t waited_ms = 0) {
        return Outcome{ending, 0, step, waited_ms};
    }
};

// The eleven's integer for an outcome: 0 done; 1 not written, a read error
// (or an interrupt, which they never set); 2 a timeout; -1 no marker or a
// bad checksum; the status of a refusal; 1 without the local time.
inline std::int32_t legacy_result(const Outcome& outcome) {
    switch (outcome.ending) {
        case Ending::done: return 0;
        case Ending::not_written:
        case Ending::read_error:
        case Ending::interrupted:
        case Ending::no_time: return 1;
        case Ending::timed_out: return 2;
        case Ending::no_marker:
        case Ending::bad_checksum: return -1;
        case Ending::refused: return outcome.status;
    }
    return 1;
}

}  // namespace unithid
