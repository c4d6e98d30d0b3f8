// SPDX-License-Identifier: MIT
// The commands. Each is one row of named fields, in the list of its group
// (commands_info.cpp, commands_control.cpp, commands_memory.cpp, help.cpp):
//
//   row("dump").summary("copy ... into FILE").details("...").traits(kOpensUnit).job<Dump>()
//
// Its job type holds what one command line gives the command: its
// constructor declares the command's options and operands to CLI11 and binds
// them to its members (CLI11's subcommand pattern), and take(), prepare()
// and run() use them. A job is made afresh for each command line, so no run
// leaves anything for the next. The synopsis, the operands and the options
// that help shows are read from that same declaration. Adding a command is
// one row in its group's list and its job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace unitctl {

class Context;
struct Options;

// Exit statuses, so that a script can tell failures apart (the manual
// page lists them): success; a failure (a library call, a file the tool
// writes, standard output), said on standard error; bad usage; no unit, or
// not the one chosen; a verification that found a difference; an image
// that is not valid or cannot be read; a library that cannot be loaded.
// A cancel is cancel::kExitStatus (130).
constexpr int kOk = 0, kFailed = 1, kUsage = 2, kNoUnit = 3, kDiffers = 4, kBadImage = 5, kNoLibrary = 6;

// What the tool does around a command's run, in this order: prepare (the
// command's own checks of its input, before anything is loaded), load the
// library, open the unit, run, close the unit.
enum Trait : unsigned {
    kNone = 0,
    kLoadsLibrary = 1u << 0,
    kOpensUnit = 1u << 1 | kLoadsLibrary,
    kOwnJson = 1u << 2,  // prints its own JSON object (help), not the run's
    kEveryUnit = 1u << 3,  // may run on several units at once (--all, --unit repeated)
};

// The operands of one command line, in their order.
using Operands = std::vector<std::string>;

// One command line's run of a command: what its constructor bound to the
// command line, and the steps that use it.
class Job {
public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    virtual ~Job() = default;

    // Takes the operands (all the required ones are there, and no more
    // than declared but of a repeated last) and the options CLI11 has set,
    // in view of the options every command takes; throws UsageError. Called once, while the command line is
    // parsed: the CLI11 options that the constructor declared are there
    // until it returns, and only until then.
    virtual void take(const Options& options, const Operands& operands);
    // The command's checks of its input, before the library is loaded.
    virtual int prepare(Context& context);
    // Its checks that need the library (an image checked whole), before
    // any unit is opened.
    virtual int check(Context& context);
    // On several units at once, run() is called on each unit's thread with
    // that unit's context: it keeps what it changes in that context, not in
    // the job.
    virtual int run(Context& context) = 0;
};

// A row of the table.
struct Command {
    const char* name = "";
    const char* summary = "";  // one line
    const char* details = "";  // more lines of help, or ""
    unsigned traits = kNone;
    // Declares the command's options and operands on `command` and returns
    // the job they are bound to. Every row has one (Row::job, Row::runs).
    std::function<std::unique_ptr<Job>(CLI::App& command)> setup;
};

// A row, filled field by field: row("reset").summary(...).traits(...).runs(run_reset).
class Row {
public:
    explicit Row(const char* name) { command_.name = name; }
    Row& summary(const char* text) {
        command_.summary = text;
        return *this;
    }
    Row& details(const char* text) {
        command_.details = text;
        return *this;
    }
    Row& traits(unsigned flags) {
        command_.traits = flags;
        return *this;
    }
    // The command's job: J, made from the command's CLI11 command.
    template <typename J>
    Row& job() {
        command_.setup = [](CLI::App& command) -> std::unique_ptr<Job> { return std::make_unique<J>(command); };
        return *this;
    }
    // A command of no options or operands: its run alone.
    Row& runs(int (*run)(Context& context));
    operator Command() const { return command_; }

private:
    Command command_;
};
inline Row row(const char* name) { return Row(name); }

// Every command, in the order help lists them: the registry.
const std::vector<Command>& commands();
const Command* find_command(const std::string& name);

// The rows of each group, in their order.
namespace info {
std::vector<Command> rows();  // connect, info, list
}
namespace control {
std::vector<Command> rows();  // reset ... radio-id
}
namespace memory {
std::vector<Command> rows();  // read ... verify
}
namespace bus {
std::vector<Command> rows();  // wait, watch
}
namespace help {
std::vector<Command> rows();  // help
}

// --- A command's operands and options, as its set-up declares them. ---

// Declares an operand of `command`, after those declared before it. CLI11
// gathers the words; how many a command takes is checked by the parser
// (words after "--" reach the command after CLI11 is done), and help shows
// them from this declaration.
enum class Arity { required, optional, repeated };  // repeated: one or more, last
void add_operand(CLI::App& command, const char* name, Arity arity = Arity::required);

struct OperandHelp {
    std::string name;
    bool required = true, repeats = false;
};
struct OptionHelp {
    std::string name;   // "--quiet": its long name, else its short one
    std::string names;  // "-q, --quiet"
    std::string value;  // what it takes ("SECONDS"), "" for a flag
    std::string description;
};
// The operands and options declared on `command`, in their order.
std::vector<OperandHelp> operands_of(const CLI::App& command);
std::vector<OptionHelp> options_of(const CLI::App& command);

// One command as help shows it, from its set-up.
struct CommandHelp {
    std::string synopsis;  // "dump [--format FORMAT] ADDRESS SIZE FILE"
    std::vector<OperandHelp> operands;
    std::vector<OptionHelp> options;
};
CommandHelp describe(const Command& command);

// Bad usage: one line, exit status 2.
struct UsageError {
    std::string message;
};

// Operands as numbers: decimal or 0x hexadecimal, no greater than `max`.
std::uint64_t parse_number(const char* what, const std::string& text, std::uint64_t max, bool hex);
std::uint32_t parse_u32(const char* what, const std::string& text);
// Seconds with up to three decimals ("2", "0.5"), as milliseconds.
std::uint32_t parse_seconds(const char* what, const std::string& text);

}  // namespace unitctl
