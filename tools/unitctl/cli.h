// SPDX-License-Identifier: MIT
// The command line: the options every command takes, each command's own
// from its row of the table, CLI11's messages in the tool's words, and the
// help (as text, or as JSON for `help --json`).
#pragma once

#include <memory>
#include <vector>

#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"

namespace unitctl {

// What one command line asks for.
struct Invocation {
    Options options;
    const Command* command = nullptr;  // null: --version alone
    std::unique_ptr<Job> job;          // the command's, bound to this command line
    bool help = false;                 // --help: the help of help_for, or the tool's
    const Command* help_for = nullptr;
};

// Throws UsageError.
Invocation parse_command_line(int argc, char** argv);

// The options every command takes, as help shows them.
std::vector<OptionHelp> global_options();

// The tool's help, or one command's; as text, or one JSON object.
void print_help(const Command* command, bool json);

// --version: the tool's version and the library's.
int print_version(const Options& options);

}  // namespace unitctl
