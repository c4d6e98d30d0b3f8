// SPDX-License-Identifier: MIT
// The unit library, loaded at run time by its handle interface's exported
// names (unithid_*), as a host application does: the real library by
// default, the simulated one with --sim, or any file with --library. A file
// that lacks one of the names, takes them from another library, or says it
// is not a unithid of this major version is refused, and named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "unithid.h"

namespace unitctl {

struct Library {
    void* handle = nullptr;
    std::string file;     // the file the loader opened
    std::string version;  // what unithid_version says
    decltype(&::unithid_list) list = nullptr;
    decltype(&::unithid_open) open = nullptr;
    decltype(&::unithid_close) close = nullptr;
    decltype(&::unithid_reason) reason = nullptr;
    decltype(&::unithid_result_name) result_name = nullptr;
    decltype(&::unithid_set_lines) set_lines = nullptr;
    decltype(&::unithid_set_progress) set_progress = nullptr;
    decltype(&::unithid_cancel) cancel = nullptr;
    decltype(&::unithid_reset_unit) reset_unit = nullptr;
    decltype(&::unithid_refresh_parameters) refresh_parameters = nullptr;
    decltype(&::unithid_rtc_update) rtc_update = nullptr;
    decltype(&::unithid_send_message) send_message = nullptr;
    decltype(&::unithid_read_message) read_message = nullptr;
    decltype(&::unithid_catch_radio_id) catch_radio_id = nullptr;
    decltype(&::unithid_write_memory) write_memory = nullptr;
    decltype(&::unithid_read_memory) read_memory = nullptr;
    decltype(&::unithid_read_to_file) read_to_file = nullptr;
    decltype(&::unithid_load_image) load_image = nullptr;
    decltype(&::unithid_verify_image) verify_image = nullptr;
    decltype(&::unithid_dump_image) dump_image = nullptr;
    decltype(&::unithid_dump_image_to) dump_image_to = nullptr;
    decltype(&::unithid_check_image) check_image = nullptr;
    decltype(&::unithid_image_line) image_line = nullptr;
    decltype(&::unithid_image_difference) image_difference = nullptr;
    decltype(&::unithid_version) library_version = nullptr;
    // Since unithid 1.3; null in a library before it, whose commands and
    // options that need them say so (needs()).
    decltype(&::unithid_list_units) list_units = nullptr;
    decltype(&::unithid_get_info) get_info = nullptr;
    decltype(&::unithid_set_waits) set_waits = nullptr;
    decltype(&::unithid_set_retries) set_retries = nullptr;
    decltype(&::unithid_set_trace) set_trace = nullptr;
    decltype(&::unithid_watch_open) watch_open = nullptr;
    decltype(&::unithid_watch_next) watch_next = nullptr;
    decltype(&::unithid_watch_cancel) watch_cancel = nullptr;
    decltype(&::unithid_watch_close) watch_close = nullptr;

    // Why `what` cannot be done with this library, which lacks `function`
    // ("--retries needs unithid 1.3 or later; ... is 1.2.0"), or "" when
    // `present`.
    std::string needs(bool present, const char* what, const char* function) const;
};

// Which library to load: `path` when given, else the simulated or the real
// one by name. Nothing on failure, with one line in `error` that names the
// file (or the name the loader was asked for).
std::optional<Library> load_library(const std::string& path, bool sim, std::string& error);

// The tool's own major version, which the library's must match.
int tool_major_version();

}  // namespace unitctl
