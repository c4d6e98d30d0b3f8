/* SPDX-License-Identifier: MIT */
// The most a full-speed link allows: one 64-byte report per 1 ms frame in
// each direction, and a reply no earlier than the frame after its request.
// An exchange therefore needs one frame per report it moves, in turn:
//
//   page write (up to 4096 bytes, never across a page):
//       command, acknowledgement, one data report per 64 bytes, checksum
//   memory read (up to 65535 bytes per command):
//       command, acknowledgement with value, one data report per 64 bytes
//
// Nothing overlaps: each step waits for the one before it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace unithid::bench {

inline constexpr double kFrameSeconds = 0.001;
inline constexpr std::uint32_t kReportBytes = 64;
inline constexpr std::uint32_t kPage = 4096;
inline constexpr std::uint32_t kReadChunk = 65535;

inline double data_frames(std::uint32_t bytes) {
    return static_cast<double>((bytes + kReportBytes - 1) / kReportBytes);
}

// Frames write_from_file needs for `length` bytes from `address`.
inline double write_frames(std::uint32_t address, std::uint32_t length) {
    double frames = 0;
    for (std::uint32_t sent = 0; sent < length;) {
        const std::uint32_t room = kPage - (address + sent) % kPage;
        const std::uint32_t part = std::min(length - sent, room);
        frames += 3 + data_frames(part);
        sent += part;
    }
    return frames;
}

// Frames read_to_file needs for `size` bytes: chunks of at most 65535.
inline double read_frames(std::uint32_t size) {
    double frames = 0;
    std::uint32_t done = 0;
    do {
        const std::uint32_t chunk = std::min(size - done, kReadChunk);
        frames += 2 + data_frames(chunk);
        done += chunk;
    } while (done < size);
    return frames;
}

}  // namespace unithid::bench
