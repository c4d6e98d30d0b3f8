// SPDX-License-Identifier: MIT
// The table of commands. Each command is one row: its name and help, the
// set-up of its own options (bound to a struct of the command's own, as in
// CLI11's subcommand pattern), what it does with its operands, the steps it
// runs, and its traits as data. Adding a command is one row and its
// functions, in the file of its group (commands_control.cpp,
// commands_memory.cpp, commands_info.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace unitctl {

class Context;
struct Options;

// What the tool does around a command's run, in this order: prepare (the
// command's own checks of its input, before anything is loaded), load the
// library, open the unit, run, close the unit.
enum Trait : unsigned {
    kNone = 0,
    kLoadsLibrary = 1u << 0,
    kOpensUnit = 1u << 1 | kLoadsLibrary,
    kOwnJson = 1u << 2,  // prints its own JSON object (help), not the run's
};

struct Command {
    const char* name;
    const char* synopsis;  // "dump [--format FORMAT] ADDRESS SIZE FILE"
    const char* summary;   // one line
    const char* details;   // more lines of help, or ""
    const char* operands;  // their names, blank-separated: "ADDRESS SIZE FILE"
    std::size_t required;  // how many of them must be given (the rest are optional)
    bool repeats_last;     // the last operand may be given any number of times
    unsigned traits;
    // Binds the command's options to its own struct.
    void (*setup)(CLI::App& command);
    // Takes the operands (and the options CLI11 has set) into that struct,
    // in view of the options every command takes; throws UsageError. Null:
    // nothing to take.
    void (*take)(const CLI::App& command, const Options& options, const std::vector<std::string>& operands);
    // Checks the command's input before the library is loaded. Null: none.
    int (*prepare)(Context& context);
    int (*run)(Context& context);
};

// Every command, in the order help lists them.
const std::vector<const Command*>& commands();
const Command* find_command(const std::string& name);

// The rows, one file for each group.
namespace control {
extern const Command kConnect, kReset, kRefresh, kRtc, kSend, kReadMessage, kRadioId;
}
namespace memory {
extern const Command kRead, kWrite, kDump, kLoad, kVerify;
}
namespace info {
extern const Command kInfo, kList, kHelp;
}

// Bad usage: one line, exit status 2.
struct UsageError {
    std::string message;
};

// Operands as numbers: decimal or 0x hexadecimal, no greater than `max`.
std::uint64_t parse_number(const char* what, const std::string& text, std::uint64_t max, bool hex);
std::uint32_t parse_u32(const char* what, const std::string& text);

}  // namespace unitctl
