// SPDX-License-Identifier: MIT
// The claims on units, by path: a unit is open once in the process, through
// a handle or connect, never twice, since the reports of two openers would
// interleave. Opening claims the path (session/opening.h); closing gives it
// back.
//
// With each claim goes what the process knows of the unit beyond any one
// opener of it (UnitState): what the unit may still be sending for an
// exchange that ended early, and the messages it volunteered that an open
// kept. That outlives a close, so that the next opener of the same unit in
// the process stays in step with it; it goes when the unit owes nothing,
// or when the unit has left the bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace unithid {

// Message replies an open kept for the next message read, at most this many.
inline constexpr std::size_t kKeptMessages = 8;

struct UnitState {
    // Reports of an exchange that ended early (a timeout, a cancel, a reply
    // that failed its checks) may still come: the next call that reads
    // drops what comes until the unit is quiet.
    bool owes_stream = false;
    // The identifier of a capture that ended before the unit's capture did
    // may still come, until the tick (ms) `identifier_until`: the end of
    // that capture. The identifier's report has no marker and no checksum,
    // so only this note tells it from the reply of another exchange.
    bool owes_identifier = false;
    std::uint32_t identifier_until = 0;
    // Message replies (13 bytes each) that the unit had volunteered when it
    // was opened, oldest first.
    std::array<std::array<std::uint8_t, 13>, kKeptMessages> kept{};
    std::size_t kept_count = 0;

    bool owes_nothing() const { return !owes_stream && !owes_identifier && kept_count == 0; }
};

// Keeps `block` (64 bytes) for the next message read when it is a message
// reply; true when it is one (kept, or dropped when kKeptMessages are kept
// already).
bool keep_if_message(UnitState& state, const std::uint8_t* block) noexcept;

// Claims `path` for one opener and gives the unit's state: null when it is
// claimed already (or no memory could be had to note it). Thread-safe; the
// state is the claimer's alone until it releases the claim.
UnitState* claim_unit(const std::string& path) noexcept;
// Gives a claimed path back; its state is kept while the unit owes
// something. Harmless for a path not claimed.
void release_unit(const std::string& path) noexcept;
// Gives a claimed path back and forgets its state: the unit has left the
// bus, and nothing it owed will come.
void forget_unit(const std::string& path) noexcept;
// Forgets the state of every unit not claimed now: for a bus whose units
// were all replaced by others at the same paths (the tests' fresh units).
void forget_unclaimed_units() noexcept;

}  // namespace unithid
