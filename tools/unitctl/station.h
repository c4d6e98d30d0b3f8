// SPDX-License-Identifier: MIT
// A station: units loaded as they are plugged in. It follows the bus
// (unithid_watch_*), and each unit that arrives is loaded on a thread of
// its own (fleet.h: the same runs, rows and records as --all), verified
// with --verify, given its own value with --patch, reported (a line, or one
// JSON object), logged (--log: one JSON line per unit) and then waited for
// to leave. A unit is loaded once per arrival: one that stays on the bus is
// not loaded again; one that leaves and comes back is. Ctrl-C stops taking
// units and lets those under way finish; a second cancels them
// (cancel.h's patient()).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace unitctl {

class Context;

// What --patch ADDRESS=LIST writes into each unit after its image.
struct PatchSpec {
    enum class Kind { none, list, counter, serial };
    Kind kind = Kind::none;
    std::uint32_t address = 0;
    std::string list;                             // the list's file
    std::vector<std::string> shown;               // each value as the list gives it
    std::vector<std::vector<std::uint8_t>> values;  // and its bytes
    std::uint32_t counter = 0;                    // counter:START
};

// --patch's text; throws UsageError. The list's file is read by
// read_patch_list.
PatchSpec parse_patch(const std::string& text);
// Reads the list's values: one a line (blank lines skipped, a CR before
// the line end dropped): a text written as its bytes, or hex:BYTES (hex
// digit pairs, blanks between them allowed). False, with `error`, for a
// file that cannot be read, a hex line that is not valid, no value at all,
// or a value that would run past 0xFFFFFFFF.
bool read_patch_list(PatchSpec& patch, std::string& error);

// The value for the unit of arrival `index` (1, 2, ...) and serial number
// `serial`: its bytes and how the log shows it; false with `error` when
// there is none (the list ran out, no serial number, a counter past its
// end).
bool patch_value(const PatchSpec& patch, std::size_t index, const std::string& serial,
                 std::vector<std::uint8_t>& bytes, std::string& shown, std::string& error);

// The image every unit gets, as load takes it.
struct StationImage {
    std::string path, name;  // the file the library reads; its name as the user gave it
    std::int32_t format = 0;
    std::uint32_t address = 0;
    std::uint64_t bytes = 0;
    std::string sha256;
};

struct StationSettings {
    StationImage image;
    bool verify = false;
    PatchSpec patch;
    std::string log;                    // "" for none
    std::optional<std::uint32_t> count;  // --count: stop after this many units
};

// The station's run, until Ctrl-C (or --count units). Its exit status: 0
// when every unit was loaded, 130 when a second Ctrl-C cancelled loads
// under way, else the failures' (as for --all).
int run_station(Context& context, const StationSettings& settings, std::FILE* log);

}  // namespace unitctl
