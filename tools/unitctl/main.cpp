// SPDX-License-Identifier: MIT
// unitctl: the unit from the command line. It loads the library at run time
// by its handle interface's names, as a host application does. Every
// argument, every image file and a dump's target are checked before the
// library is loaded, so bad input never reaches the unit. Each run opens
// the unit, runs one command (a row of the table in command.h) and closes it.
//
// Exit status: 0 success; 1 the library could not be loaded, a call failed
// (its result and the library's reason are shown), an image file is not
// valid, verification found a difference, or standard output could not be
// written; 2 bad usage; 130 cancelled by Ctrl-C.
#include <cerrno>
#include <cstdio>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/cli.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/unit.h"

namespace {

using namespace unitctl;

// The steps around a command's run, as its traits ask.
int execute(Context& c) {
    const Command& cmd = c.command;
    int status = cmd.prepare != nullptr ? cmd.prepare(c) : kOk;
    if (status == kOk) status = c.interrupted();
    if (status == kOk && (cmd.traits & kLoadsLibrary) != 0) {
        std::string error;
        c.library = load_library(c.options.library, c.options.sim, error);
        if (!c.library) status = c.fail(error);
    }
    if (status == kOk && (cmd.traits & kOpensUnit) == kOpensUnit) status = open_unit(c);
    if (status == kOk) status = cmd.run(c);
    close_unit(c);
    if (c.options.json && (cmd.traits & kOwnJson) == 0) c.print_json(status);
    return status;
}

int run_main(int argc, char** argv) {
    Invocation inv;
    try {
        inv = parse_command_line(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "unitctl: %s\n", e.message.c_str());
        return kUsage;
    }
    if (inv.help) {
        print_help(inv.help_for, inv.options.json);
        return kOk;
    }
    if (inv.command == nullptr) return print_version(inv.options);
    Context context(inv.options, *inv.command);
    return execute(context);
}

}  // namespace

int main(int argc, char** argv) {
    if (!os::prepare_process()) return kFailed;
    cancel::install();
    int status = run_main(argc, argv);
    // Whatever went to standard output must have arrived: a write error
    // there (a full disk, a reader that left) is a failure of its own.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (!flushed || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "unitctl: standard output: write error%s%s\n", error != 0 ? ": " : "",
                     error != 0 ? os::error_text(error).c_str() : "");
        if (status == kOk) status = kFailed;
    }
    return status;
}
