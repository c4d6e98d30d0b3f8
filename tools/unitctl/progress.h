// SPDX-License-Identifier: MIT
// How the tool writes sizes, rates and its progress bar: binary units
// throughout (B, KiB, MiB; KiB/s, MiB/s), so a size and its rate compare.
#pragma once

#include <cstdint>
#include <string>

namespace unitctl {

// One line of progress bar, `width` columns at most, without line end:
//   load [#########.........]  45%  460.0 KiB of 1.0 MiB  58.7 KiB/s  0:08 left
// A narrow line drops the bar first, then the time left, the rate and the
// sizes; the label and the percentage stay while they fit.
std::string render_bar(const std::string& label, std::uint64_t done, std::uint64_t total,
                       double seconds, int width);

// Bytes for a reader: "512 B", "460.0 KiB", "1.0 MiB"; a rate: "58.7 KiB/s".
std::string human_bytes(std::uint64_t bytes);
std::string human_rate(double bytes_per_second);

}  // namespace unitctl
