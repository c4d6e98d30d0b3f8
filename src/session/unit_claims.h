// SPDX-License-Identifier: MIT
// The claims on units, by path: a unit is open once in the process, through
// a handle or connect, never twice, since the reports of two openers would
// interleave. Opening claims the path (session/opening.h); closing gives it
// back.
#pragma once

#include <string>

namespace unithid {

// Claims `path` for one opener: false when it is claimed already (or no
// memory could be had to note it). Thread-safe.
bool claim_unit(const std::string& path) noexcept;
// Gives a claimed path back; harmless for a path not claimed.
void release_unit(const std::string& path) noexcept;

}  // namespace unithid
