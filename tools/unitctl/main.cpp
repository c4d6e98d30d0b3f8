// SPDX-License-Identifier: MIT
// unitctl: the unit from the command line. It loads the library at run time
// by its handle interface's names, as a host application does. Every
// argument and a dump's target are checked before the library is loaded,
// and every image file by the library before the unit is opened, so bad
// input never reaches the unit. Each run opens the unit (or, with --all,
// each unit on a thread of its own), runs one command (a row of the table
// in command.h) and closes it.
//
// Exit status (command.h): 0 success; 1 a call failed (its result and the
// library's reason are shown) or standard output could not be written; 2
// bad usage; 3 no unit; 4 verification found a difference; 5 an image file
// is not valid or cannot be read; 6 the library could not be loaded; 130
// cancelled by Ctrl-C.
#include <cerrno>
#include <cstdio>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/run.h"

int main(int argc, char** argv) {
    using namespace unitctl;
    if (!os::prepare_process()) return kFailed;
    cancel::install();
    int status = run_command_line(argc, argv);
    // Whatever went to standard output must have arrived: a write error
    // there (a full disk, a reader that left) is a failure of its own.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (!flushed || std::ferror(stdout) != 0) {
        if (!stdout_failure_was_told())
            std::fprintf(stderr, "unitctl: standard output: write error%s%s\n", error != 0 ? ": " : "",
                         error != 0 ? os::error_text(error).c_str() : "");
        if (status == kOk) status = kFailed;
    }
    return status;
}
