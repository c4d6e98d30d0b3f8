// SPDX-License-Identifier: MIT
// What unitctl needs from the operating system, in one place: setting up the
// process's standard streams, Ctrl-C, loading libraries by name, terminals,
// files beside a target, and opening a device node to see why it cannot be
// opened.
// os_posix.cpp implements it for Linux (and other POSIX systems),
// os_windows.cpp for Windows; nothing else in the tool is system-specific.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace unitctl::os {

// --- The process. ---

// Readies the tool's own output, before it opens any file: standard output
// and standard error, where closed, go to the null device, so that no file
// the tool opens (an image, a dump's target, both before the library is
// loaded) becomes the stream its lines are written to, and what it writes
// to a closed stream is dropped instead of failing the run; SIGPIPE is ignored, so
// that a reader that left turns writes into errors instead of ending the
// process; standard output is line-buffered (unbuffered on Windows), so
// that each line leaves as it is printed. Standard input is left as it is:
// the tool reads it only for FILE '-' (a closed one is then a read error),
// and the library keeps its own files and the device off descriptors 0 to
// 2 itself, when it opens them. False when a stream could not be opened.
bool prepare_process();

// Calls `on_interrupt` from the signal handler (or, on Windows, the console's
// control handler thread) at each Ctrl-C; it may do only what a signal
// handler may.
void on_interrupt(void (*handler)());
// Ends the process at once with `status`, without running destructors or
// flushing streams; safe in a signal handler. `message` (may be null) goes
// to standard error first.
[[noreturn]] void exit_now(const char* message, int status);
// Removes a file; safe in a signal handler.
void remove_now(const char* path);
// Puts descriptor 0 or 1 into binary mode (Windows), for image data.
void binary_mode(int fd);

// Whether `fd` (1 or 2) is a terminal, and its width in columns (0: unknown).
bool is_terminal(int fd);
int terminal_width(int fd);

// Writes all of `data` to descriptor `fd`. False on an error, with errno set.
bool write_all(int fd, const char* data, std::size_t size);

// What, written to a terminal, returns to the start of the line and clears
// it, whatever the terminal's width is now.
std::string clear_line(int fd);
// Whether the terminal at `fd` moves its cursor up and clears below it as
// asked (ANSI sequences): where it does, several rows are redrawn in place.
bool cursor_moves(int fd);

// The text of a system error number.
std::string error_text(int error);
// The calendar time of `seconds` in UTC.
std::tm utc(std::time_t seconds);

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
// The file the loader opened for `library`; the file a symbol lies in;
// whether two paths name one file.
std::string library_file(void* library);
std::string symbol_file(void* symbol);
bool same_file(const std::string& a, const std::string& b);
// The version of a loaded library file ("1.0.0"), when the file says it.
std::string library_version(const std::string& file);

// The directory the running executable is in ("" when unknown); a path
// with links and ".." resolved; whether a path exists.
std::string own_directory();
std::optional<std::string> real_path(const std::string& path);
bool exists(const std::string& path);
char path_separator();

// --- Files. ---

// Whether `path`, its links followed, is there and is not a regular file
// (a FIFO, a device node, a directory): a target written in place, an
// input the tool copies before the library reads it.
bool is_special_file(const std::string& path);
bool is_directory(const std::string& path);
// Whether `path` is the file standard output is (/dev/stdout, say).
bool is_standard_output(const std::string& path);
// Opens a special file for writing, as a target; a FIFO without a reader is
// refused at once (ENXIO) instead of waiting for one. -1 with errno set.
int open_special(const std::string& path);

// --- Inputs that are no regular file (standard input, a FIFO, a terminal). ---

// Opens `path` ("-": standard input, in binary mode) to be read as a
// stream; a FIFO is opened without waiting for a writer. -1 with errno set.
int open_stream(const std::string& path);
// Waits up to `ms` milliseconds for `fd` to have data or its end; false
// when the time ran out first (so that Ctrl-C is heeded between waits).
bool wait_readable(int fd, int ms);
// Up to `size` bytes from `fd`: their number, 0 at the end, -1 with errno
// set (EAGAIN: nothing yet, EINTR: a signal).
long read_some(int fd, void* buffer, std::size_t size);
void close_fd(int fd);
// A new temporary file for a copy of such a stream, opened for writing
// (its descriptor, or -1 with errno set): `path` is the name by which the
// library opens it, `remove` the name to remove once done ("" when it has
// none: an unnamed file, gone with its descriptor).
int make_spool(std::string& path, std::string& remove);

// --- The unit's device node. ---

// Tries to open a device node for reading and writing, as hidapi does, and
// closes it again. Empty when it opens; otherwise the reason, with
// `denied` set when the user lacks the permission.
std::string try_open_node(const std::string& path, bool& denied);

}  // namespace unitctl::os
