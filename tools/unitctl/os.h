// SPDX-License-Identifier: MIT
// What unitctl needs from the operating system, in one place: setting up the
// process's standard streams, loading libraries by name, terminals, files
// beside a target, opening a device node to see why it cannot be opened, and
// taking the library's standard output away while one of its calls runs.
// os_posix.cpp implements it for Linux (and other POSIX systems),
// os_windows.cpp for Windows; nothing else in the tool is system-specific.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace unitctl::os {

// --- The process. ---

// Makes sure descriptors 0, 1 and 2 are open (on the null device where they
// are not), so that no file the process opens later becomes its standard
// output; ignores SIGPIPE, so that a reader that left turns writes into
// errors instead of ending the process; makes standard output line-buffered.
// False when a standard descriptor could not be opened.
bool prepare_process();

// Whether `fd` (1 or 2) is a terminal, and its width in columns (0: unknown).
bool is_terminal(int fd);
int terminal_width(int fd);

// Writes all of `data` to descriptor `fd`. False on an error, with errno set.
bool write_all(int fd, const char* data, std::size_t size);

// The text of a system error number.
std::string error_text(int error);

// --- Libraries. ---

// File names of the library, the simulated library and the hidapi library
// that enumerates the bus, as the system's loader is asked for them.
const char* real_library_name();
const char* sim_library_name();
const char* hidapi_library_name();

// Loads the library at `path` (a file, or a bare name for the loader's own
// search). Null on failure, with the loader's reason in `error`.
void* load_library(const std::string& path, std::string& error);
void* find_symbol(void* library, const char* name);
// The file the loader opened for `library`; `symbol` is one of its symbols.
std::string loaded_file(void* library, void* symbol);
// The version of a loaded library file ("1.0.0"), when the file says it.
std::string library_version(const std::string& file);

// The directory the running executable is in ("" when unknown); a path
// with links and ".." resolved; whether a path exists.
std::string own_directory();
std::optional<std::string> real_path(const std::string& path);
bool exists(const std::string& path);
char path_separator();

// --- Files. ---

// A new directory of this process's own under the system's temporary
// directory, for files only this process uses; "" on failure (`error` says
// why). remove_private_directory removes it with the files in it.
std::string make_private_directory(std::string& error);
void remove_private_directory(const std::string& dir);

// A new file beside `target`, in the same directory under a hidden name,
// opened for writing in binary mode; its name goes to `path`. Null on
// failure, with errno set.
std::FILE* create_beside(const std::string& target, std::string& path);
// Whether `path`, its links followed, is there and is not a regular file
// (a FIFO, a device node, a directory): a target written in place, never
// replaced by a rename.
bool is_special_file(const std::string& path);
// Renames `from` over `to` in one step, giving `from` the permissions a new
// file at `to` would get (or those of the file it replaces). False on
// failure, with errno set.
bool replace_file(const std::string& from, const std::string& to);

// --- The unit's device node. ---

// Tries to open a device node for reading and writing, as hidapi does, and
// closes it again. Empty when it opens; otherwise the reason, with
// `denied` set when the user lacks the permission.
std::string try_open_node(const std::string& path, bool& denied);

// --- The library's standard output. ---

// While a capture runs, descriptor 1 is the write end of a pipe and a
// reader thread hands everything written to it to `sink`, in order, as it
// comes. The tool's standard output itself stays reachable through
// original_stdout(). stop() flushes stdout, puts descriptor 1 back and
// returns once the sink has had everything.
class StdoutCapture {
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;
    StdoutCapture() = default;
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    ~StdoutCapture() { stop(); }

    // False (and no capture) when the pipe or the thread cannot be had.
    bool start(Sink sink);
    void stop();
    bool running() const { return running_; }
    int original_stdout() const { return saved_; }

private:
    bool running_ = false;
    int saved_ = -1;
    int read_end_ = -1;
    std::thread reader_;
};

// While it lives, descriptor 1 is a copy of descriptor 2: what the library
// prints goes to standard error (--json keeps standard output for JSON).
class StdoutToStderr {
public:
    StdoutToStderr();
    ~StdoutToStderr();
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

private:
    int saved_ = -1;
    bool keep_error_ = false;
};

}  // namespace unitctl::os
