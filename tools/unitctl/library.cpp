// SPDX-License-Identifier: MIT
#include "tools/unitctl/library.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/unitctl/os.h"

#ifndef UNITCTL_VERSION
// The fallback when the build passes no version: major_of turns it into 0, so only a library that
// reports 0 or 0.something is accepted then.
#define UNITCTL_VERSION "0"
#endif

namespace unitctl {
namespace {

// Where to look for a library given by name: beside the tool, in the library
// directory of the tool's installation, then wherever the loader looks
// (LD_LIBRARY_PATH, the tool's run path, which in a build tree names the
// build's library directories, and the system's directories).
std::vector<std::string> candidates(const std::string& name) {
    std::vector<std::string> found;
    const std::string dir = os::own_directory();
    if (!dir.empty()) {
        const std::string beside = dir + os::path_separator() + name;
        // Only files that exist are listed here, while the bare name goes last without a check, so
        // the list is never empty.
        if (os::exists(beside)) found.push_back(beside);
#ifdef UNITHID_INSTALL_LIBDIR_FROM_BINDIR
        // The library directory is given relative to the tool's own, so it is resolved first; a
        // directory that does not exist yields nothing and is skipped.
        if (auto libdir = os::real_path(dir + os::path_separator() + UNITHID_INSTALL_LIBDIR_FROM_BINDIR)) {
            const std::string installed = *libdir + os::path_separator() + name;
            // When both directories are the same, the file is not tried twice.
            if (installed != beside && os::exists(installed)) found.push_back(installed);
        }
#endif
    }
    found.push_back(name);  // the loader's own search
    return found;
}

// A function of the library's own: a name found only in a library it
// depends on (as the C library's `connect` once was) does not count.
template <typename F>
bool resolve(const Library& lib, F& fn, const char* name, std::string& error) {
    void* sym = os::find_symbol(lib.handle, name);
    const std::string from = sym != nullptr ? os::symbol_file(sym) : std::string();
    // An owner that cannot be determined is accepted; only a known, different file is refused. The
    // comparison needs lib.file to be the path the loader opened, which load_library sets before
    // resolving.
    if (sym == nullptr || (!from.empty() && !os::same_file(from, lib.file))) {
        error = lib.file + ": no function " + name + " (not a unithid library with the handle interface)";
        return false;
    }
    static_assert(sizeof(fn) == sizeof(sym), "function and data pointers differ in size");
    // The bits are copied because C++ does not guarantee a cast from a data pointer to a function
    // pointer. On failure fn is left as it was, null.
    std::memcpy(&fn, &sym, sizeof fn);
    return true;
}

bool resolve_images(Library& l, std::string& e) {
    return resolve(l, l.load_image, "unithid_load_image", e) && resolve(l, l.verify_image, "unithid_verify_image", e) &&
           resolve(l, l.dump_image, "unithid_dump_image", e) && resolve(l, l.dump_image_to, "unithid_dump_image_to", e) &&
           resolve(l, l.check_image, "unithid_check_image", e) && resolve(l, l.image_line, "unithid_image_line", e) &&
           resolve(l, l.image_difference, "unithid_image_difference", e);
}

bool resolve_all(Library& l, std::string& e) {
    return resolve(l, l.library_version, "unithid_version", e) && resolve(l, l.list, "unithid_list", e) &&
           resolve(l, l.open, "unithid_open", e) && resolve(l, l.close, "unithid_close", e) &&
           resolve(l, l.reason, "unithid_reason", e) && resolve(l, l.result_name, "unithid_result_name", e) &&
           resolve(l, l.set_lines, "unithid_set_lines", e) &&
           resolve(l, l.set_progress, "unithid_set_progress", e) && resolve(l, l.cancel, "unithid_cancel", e) &&
           resolve(l, l.reset_unit, "unithid_reset_unit", e) &&
           resolve(l, l.refresh_parameters, "unithid_refresh_parameters", e) &&
           resolve(l, l.rtc_update, "unithid_rtc_update", e) &&
           resolve(l, l.send_message, "unithid_send_message", e) &&
           resolve(l, l.read_message, "unithid_read_message", e) &&
           resolve(l, l.catch_radio_id, "unithid_catch_radio_id", e) &&
           resolve(l, l.write_memory, "unithid_write_memory", e) &&
           resolve(l, l.read_memory, "unithid_read_memory", e) &&
           resolve(l, l.read_to_file, "unithid_read_to_file", e) && resolve_images(l, e);
}

// The functions of later versions: missing ones stay null.
template <typename F>
void resolve_later(const Library& lib, F& fn, const char* name) {
    std::string ignored;
    if (!resolve(lib, fn, name, ignored)) fn = nullptr;
}

void resolve_later_ones(Library& l) {
    resolve_later(l, l.list_units, "unithid_list_units");
    resolve_later(l, l.get_info, "unithid_get_info");
    resolve_later(l, l.set_waits, "unithid_set_waits");
    resolve_later(l, l.set_retries, "unithid_set_retries");
    resolve_later(l, l.set_trace, "unithid_set_trace");
    resolve_later(l, l.watch_open, "unithid_watch_open");
    resolve_later(l, l.watch_next, "unithid_watch_next");
    resolve_later(l, l.watch_cancel, "unithid_watch_cancel");
    resolve_later(l, l.watch_close, "unithid_watch_close");
}

// atoi stops at the first non-digit, so "2.10.3" gives 2. Null, an empty string or "v2" gives -1;
// testing the first character also rules out the spaces and signs atoi would skip.
int major_of(const char* version) {
    if (version == nullptr || *version < '0' || *version > '9') return -1;
    return std::atoi(version);
}

}  // namespace

int tool_major_version() { return major_of(UNITCTL_VERSION); }

std::string Library::needs(bool present, const char* what, const char* function) const {
    if (present) return {};
    return std::string(what) + " needs unithid 1.3 or later (" + function + "); " + file + " is unithid " + version;
}

std::optional<Library> load_library(const std::string& path, bool sim, std::string& error) {
    Library lib;
    const std::vector<std::string> tries =
        !path.empty() ? std::vector<std::string>{path}
                      : candidates(sim ? os::sim_library_name() : os::real_library_name());
    for (const auto& t : tries) {
        lib.handle = os::load_library(t, error);
        if (lib.handle != nullptr) {
            lib.file = t;
            break;
        }
    }
    if (lib.handle == nullptr) {
        error = "cannot load the library: " + error;
        return std::nullopt;
    }
    const std::string where = os::library_file(lib.handle);
    if (!where.empty()) lib.file = where;
    if (!resolve_all(lib, error)) return std::nullopt;
    resolve_later_ones(lib);
    const char* version = lib.library_version();
    lib.version = version != nullptr ? version : "";
    if (major_of(version) != tool_major_version()) {
        error = lib.file + ": unithid " + (lib.version.empty() ? "of no version" : lib.version) +
                ", but this unitctl needs unithid " + std::to_string(tool_major_version()) + ".x";
        return std::nullopt;
    }
    return lib;
}

}  // namespace unitctl
