// SPDX-License-Identifier: MIT
// The trace of the wire: every report a unit's channel moves, as one line
// of hex with a time stamp and its direction, to the unit's trace sink
// (unithid_set_trace) and to the process's trace file (UNITHID_TRACE), for
// both faces. Neither set, a call installs nothing, and a report costs one
// test of a pointer in the channel.
//
// A line: the monotonic clock in seconds, where the file has it the unit's
// path, ">" for a report to the unit (report ID first) or "<" for one from
// it, its bytes in hex, and a note where it did not go as usual:
//
//   12.345678 /dev/hidraw3 > 00 02 00 01 00 00 10 00 00 00 00 00 FE 9A ...
//   12.347012 /dev/hidraw3 < 55 00 1C 2B 3D 4F 00 00 ...
//   12.450002 /dev/hidraw3 < 01 02 03 ... (dropped)      what a drain took
//   12.460000 /dev/hidraw3 > 00 04 55 ... (not written)
//   12.470000 /dev/hidraw3 < (read failed)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/report_channel.h"
#include "unithid.h"

namespace unithid {

class Tracer final : public ReportTrace {
public:
    // The unit's sink (may be null) and its path, for the process's file.
    Tracer(unithid_trace_fn sink, void* user, const std::string& path) noexcept;
    // Whether anything hears the trace: else the channel need not be told.
    bool active() const noexcept { return sink_ != nullptr || to_file_; }
    void report(Event event, const std::uint8_t* bytes, std::size_t length) noexcept override;

private:
    unithid_trace_fn sink_;
    void* user_;
    const std::string& path_;
    bool to_file_;
};

}  // namespace unithid
