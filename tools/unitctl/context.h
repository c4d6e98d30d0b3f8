// SPDX-License-Identifier: MIT
// One run of the tool: the options, the command, the library and the unit
// once they are there, where lines and progress go, and what the run
// prints: the tool's own lines, its failures (with the failed call's lines
// and reason), and the JSON object of --json.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/unitctl/command.h"
#include "tools/unitctl/json.h"
#include "tools/unitctl/library.h"
#include "tools/unitctl/lines.h"
#include "tools/unitctl/progress_display.h"
#include "unithid.h"

namespace unitctl {

// The options every command takes.
struct Options {
    bool sim = false, json = false, quiet = false, verbose = false, version = false;
    std::string library;  // empty: by name, the simulated one with `sim`
    std::string hidapi;   // empty: the system's
    std::string unit;     // --unit, or UNITHID_UNIT; empty: the only unit
    std::vector<std::string> units;  // every --unit given
    bool all = false;     // --all: every unit attached
    // Whether the command runs on several units at once (fleet.h).
    bool several() const { return all || units.size() > 1; }
    // --wait[=SECONDS]: how long to wait for the unit to be on the bus
    // before it is opened (kWaitForever: until it is); nothing: no wait.
    std::optional<std::uint32_t> wait_ms;
    std::optional<std::uint32_t> retries;           // --retries N
    std::optional<std::uint32_t> reply_timeout_ms;  // --reply-timeout MS
    std::string trace;                              // --trace FILE; "-": standard error
};

constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

// Where a context's own lines go when it is one of several units' runs
// (fleet.h): to that unit's row and record, never straight to a stream.
class Voice {
public:
    // A line of the tool's own (standard output's), or of an error
    // (standard error's), with its line end.
    virtual void out(const std::string& text) = 0;
    virtual void err(const std::string& text) = 0;

protected:
    ~Voice() = default;
};

// One unit of several, as its run's context knows it.
struct FleetUnit {
    std::string path, serial;
    std::size_t index = 0;  // 1, 2, ... in the order the units are listed
    Voice* voice = nullptr;
};

// That a failure to write standard output was said already, so that the
// end of the run (main.cpp) does not say it again.
void told_stdout_failure();
bool stdout_failure_was_told();

class Context {
public:
    Context(const Options& options, const Command& command);
    // One unit's context among several: its lines held, no bar of its own,
    // what it says to the fleet's voice.
    Context(const Options& options, const Command& command, const FleetUnit& member);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const Options& options;
    const Command& command;
    std::optional<Library> library;
    unithid_unit* unit = nullptr;
    Lines lines;
    ProgressDisplay progress;
    JsonObject fields;  // the command's members of the JSON object
    // What a cancel has done so far, for its line ("after 88.0 KiB of ...");
    // empty: nothing to say beyond the cancel itself.
    std::function<std::string()> cancel_detail;
    // The tool's own lines go to standard error when standard output
    // carries data (dump to "-").
    bool say_on_stderr = false;
    // Set when this is one unit's run among several.
    const FleetUnit* member = nullptr;

    // A line of the tool's own on standard output: say() not under --json
    // or --quiet, value() (what the command read) not under --json.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void value(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // A failure of the tool's own: one line on standard error, and its
    // exit status (kFailed unless said).
    int fail(const std::string& message, int status = kFailed);
    // A library call's result: kOk for 0; for a cancel, the cancel's line and
    // 130; otherwise the call's held lines, then its failure with the
    // result's name and the library's reason, and its status: kDiffers for
    // UNITHID_E_DIFFERS, kBadImage for UNITHID_E_IMAGE, else kFailed. `what`
    // names the part of the command that failed.
    int check(const char* function, std::int32_t result, const std::string& what = {});
    // Between calls: after a Ctrl-C, the cancel's line and 130, else kOk.
    int interrupted();
    // After a command's values went out: a standard output that could not
    // be written is a failure, said once (kFailed), else kOk.
    int output_failed();
    // Before each call: the previous one's lines go.
    void begin_call() { lines.begin_call(); }

    // --trace: the file the unit's trace goes to, and its sink
    // (unithid_set_trace), with this context as its user.
    bool open_trace();
    void close_trace();
    static void UNITHID_CALL trace_line(void* user, const char* line);

    const std::string& hidapi() const;
    int status() const { return status_; }
    const std::string& error() const { return error_; }
    // The command's JSON object for `status`, and printed on standard output.
    JsonObject json(int status) const;
    void print_json(int status);

private:
    int cancelled();
    void show_held_lines();
    // A line to standard output (or error), or to the fleet's voice.
    void put(bool error, const std::string& text);

    int status_ = kOk;
    std::string error_, function_;
    std::optional<std::int32_t> result_;
    JsonObject failure_;
    std::FILE* trace_ = nullptr;
};

}  // namespace unitctl
