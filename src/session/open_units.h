// SPDX-License-Identifier: MIT
// The units this process holds open, by path, through connect or a handle:
// a unit is opened once in the process, never twice, since the reports of
// two openers would interleave.
#pragma once

#include <string>

namespace unithid {

// Claims `path` for one opener: false when it is claimed already (or no
// memory could be had to note it). Thread-safe.
bool claim_unit(const std::string& path) noexcept;
// Gives a claimed path back; harmless for a path not claimed.
void release_unit(const std::string& path) noexcept;
// Whether any unit is claimed.
bool any_unit_claimed() noexcept;
bool unit_claimed(const std::string& path) noexcept;

}  // namespace unithid
