// SPDX-License-Identifier: MIT
// One run of the tool, from its command line to its exit status: the
// command line read, and the steps around the command's run that its
// traits ask for. Nothing of one command line is kept for the next (a
// Ctrl-C, which is the process's, stays pressed), so that a test can run
// one after another in one process. main() adds the process's set-up
// (os::prepare_process, Ctrl-C) and the check that standard output arrived.
#pragma once

namespace unitctl {

int run_command_line(int argc, char** argv);

}  // namespace unitctl
