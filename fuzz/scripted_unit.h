/* SPDX-License-Identifier: MIT */
// A unit whose every answer the fuzzer chooses. The fuzz input is one byte
// stream, read front to back as the library works: the target takes its
// operations and their arguments from it, and the hidapi calls below take
// the outcome of each write and the content, length and timing of each
// input report, or a read error, from the same stream. When the stream runs
// out, writes succeed and nothing more comes in, so every wait ends in its
// timeout. The clock is virtual and only moves when a read waits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unithid::fuzz {

// Starts a run on `data`: the device can be opened, the clock starts at a
// time the first four bytes choose (so that the tick counter may wrap).
void begin(const std::uint8_t* data, std::size_t size);

// The library prints to standard output; a fuzzing run has no use for it,
// but replaying one input with UNITHID_FUZZ_SHOW set shows it. For each
// target's LLVMFuzzerInitialize.
void silence_output_unless_shown();

// The next byte of the stream, or `otherwise` when it has run out.
std::uint8_t take(std::uint8_t otherwise = 0);
std::uint16_t take16();  // high byte first
std::uint32_t take32();  // high byte first
bool exhausted();

// Whether the next hid_open or hid_set_nonblocking fails.
void set_open_fails(bool fails);
void set_nonblocking_fails(bool fails);
// The local time the host reads, or none.
void set_local_time_fails(bool fails);

// The virtual clock, in milliseconds.
std::uint64_t now_ms();

// The longest a wait for one report can take: the wait limit, the poll
// that found it passed, and the poll that brings the report.
constexpr std::uint64_t report_wait_bound(std::uint64_t limit_ms) { return limit_ms + 200; }

// Device handles open right now: 0 or 1 after every operation.
int open_handles();

// What each target defines; the entry points are fuzz_entry.cpp's, shared
// by every target: set_up_target once before the first input, run_target
// for each input once the run has begun on it (and no handle may be open
// when it returns).
void set_up_target();
void run_target();

}  // namespace unithid::fuzz
