// SPDX-License-Identifier: MIT
// Progress of the library's transfers, read from the library's own lines:
// a write reports each part it sent (">>> Sending part N... " then "Write
// data CRC correct."), a read each chunk it received ("Read data CRC
// correct."). The tool does not move data itself; it only counts these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace unitctl {

// What one progress line says; `none` for every other line (results,
// errors, timeouts), which is shown as it is.
enum class ProgressLine { none, part_written, chunk_read };
ProgressLine classify_line(std::string_view line);

// Bytes of a transfer done after `steps` progress lines. A write of
// `length` bytes at `address` goes in parts that end at 4096-byte page
// boundaries; a read in chunks of 65535 bytes.
std::uint64_t bytes_after_parts(std::uint32_t address, std::uint64_t length, std::uint64_t parts);
std::uint64_t bytes_after_chunks(std::uint64_t length, std::uint64_t chunks);

// One line of progress bar, `width` columns at most, without line end:
//   load [#########.........]  45%  460.0 KiB of 1.0 MiB  60.1 kB/s  0:08 left
std::string render_bar(const std::string& label, std::uint64_t done, std::uint64_t total,
                       double seconds, int width);

// Bytes for a reader: "512 B", "460.0 KiB", "1.0 MiB".
std::string human_bytes(std::uint64_t bytes);

}  // namespace unitctl
