// SPDX-License-Identifier: MIT
#include "tools/unitctl/run.h"

#include <cstdio>
#include <exception>
#include <new>

#include "tools/unitctl/cli.h"
#include "tools/unitctl/fleet.h"
#include "tools/unitctl/unit.h"

namespace unitctl {
namespace {

// The steps around a command's run, as its traits ask.
int execute(Context& c, Job& job) {
    const Command& cmd = c.command;
    int status = job.prepare(c);
    if (status == kOk) status = c.interrupted();
    if (status == kOk && (cmd.traits & kLoadsLibrary) != 0) {
        std::string error;
        c.library = load_library(c.options.library, c.options.sim, error);
        if (!c.library) status = c.fail(error, kNoLibrary);
    }
    if (status == kOk && c.library) status = job.check(c);
    if (status == kOk) status = c.interrupted();
    if (c.options.several()) {
        // Each unit's JSON object and the summary are the fleet's.
        if (status == kOk) return run_on_units(c, job);
        if (c.options.json) c.print_json(status);
        return status;
    }
    if (status == kOk && (cmd.traits & kOpensUnit) == kOpensUnit) status = open_unit(c);
    if (status == kOk) status = job.run(c);
    close_unit(c);
    if (c.options.json && (cmd.traits & kOwnJson) == 0) c.print_json(status);
    return status;
}

}  // namespace

int run_command_line(int argc, char** argv) {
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
    // Whatever a command cannot get (memory, above all) ends it with a line,
    // never with an uncaught exception.
    try {
        return execute(context, *inv.job);
    } catch (const std::bad_alloc&) {
        close_unit(context);
        return context.fail("out of memory");
    } catch (const std::exception& e) {
        close_unit(context);
        return context.fail(e.what());
    }
}

}  // namespace unitctl
