// SPDX-License-Identifier: MIT
// Ctrl-C. The first cancels the library call under way (unithid_cancel, which
// only sets a flag and so may be called from the signal handler) and sets
// the tool's own flag, which the commands check between calls: a cancel
// reaches only a call under way. The tool then says what was done, removes
// its temporary file and exits with 130. A second Ctrl-C ends the process
// at once, after removing that file.
// A station (patient()) takes one press more: the first only ends its wait
// for the next unit (stopping()), so that the loads under way finish; the
// second cancels them (requested()); a third ends the process at once.
#pragma once

#include <string>

#include "unithid.h"

namespace unitctl::cancel {

constexpr int kExitStatus = 130;

// Starts taking Ctrl-C.
void install();
// The library's unithid_cancel, and the units whose calls a Ctrl-C
// cancels: one (set_unit; null: none open), or each of several open at
// once (add_unit, remove_unit; up to kMaxUnits).
constexpr int kMaxUnits = 64;
void set_unit(unithid_unit* unit, void (*cancel)(unithid_unit*));
void add_unit(unithid_unit* unit, void (*cancel)(unithid_unit*));
void remove_unit(unithid_unit* unit);
// The watch whose wait a Ctrl-C ends (null: none), and the library's
// unithid_watch_cancel.
void set_watch(unithid_watch* watch, void (*cancel)(unithid_watch*));
// Whether Ctrl-C was pressed: the calls under way are cancelled.
bool requested();
// A station's Ctrl-C (above): set before install().
void patient();
// Whether Ctrl-C was pressed at all (for a station: stop taking units).
bool stopping();

// The one temporary file of the tool's (a target's replacement being
// written), removed by a second Ctrl-C; forget() once it is gone or renamed.
void keep_temporary(const std::string& path);
void forget_temporary();

}  // namespace unitctl::cancel
