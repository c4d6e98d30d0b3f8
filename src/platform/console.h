// SPDX-License-Identifier: MIT
// The console seam: the library's lines, standard output and the system's
// errors, as the library reaches them. print_to_stdout is where the
// eleven's lines end (the line route, session/lines.h, decides what goes
// there); a host that reads the library's output relies on the bytes, so an
// implementation adds nothing (no prefix, no line end) and loses or
// reorders nothing. POSIX (console_posix.cpp): the C library's stdout, as
// buffered as the host left it, never flushed here. Windows
// (console_windows.cpp): flushed after each message, since the host may
// write its own output through another C runtime. The seam also keeps the
// standard streams for what they are (reserve_standard_streams).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace unithid {

// printf for the library's lines: every layer prints through it. Where the
// text goes is the session's (session/lines.h: the line route of the call
// under way, else standard output); the result is vprintf's. The formats
// are checked as the printf that prints them takes them: with mingw-w64
// that is its C99 one (gnu_printf), which the plain "printf" check would
// take for the system runtime's (no %zu, a double for %Lf).
int print_message(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

namespace platform {

// The formatted text to standard output; the result is vprintf's.
int print_to_stdout(const char* format, std::va_list args);

// The error of the last system call that failed on this thread: errno, or
// Windows' last error. Read it straight after the failure: any later call
// may change it.
int last_error_code() noexcept;
// The system's text for `code` (an error of last_error_code), into `out`
// of `size` bytes, one line.
void error_text(int code, char* out, std::size_t size) noexcept;
// The system's text for the error of the last system call that failed.
inline void last_error_text(char* out, std::size_t size) noexcept { error_text(last_error_code(), out, size); }

// The value of the environment variable `name` that the library takes from
// its host (UNITHID_TRACE), or null: always null in a process that runs with
// privileges its user does not have (set-user-ID or set-group-ID), so that
// such a user cannot make it write where the process may and they may not.
const char* host_setting(const char* name) noexcept;

// Opens `path` for the library's trace of the wire (UNITHID_TRACE):
// appended to, made when missing, not inherited by the host's children;
// null when it cannot be (the error in last_error_code()).
std::FILE* open_trace_file(const char* path) noexcept;

// Called just before the device is opened and before an image file is
// opened. On POSIX it makes sure that descriptors 0, 1 and 2 are open (a
// closed one is filled with /dev/null, and stays so), so that neither the
// device nor an image file can land on standard output and receive the
// library's printed lines. Where the device and image files are handles,
// never C-runtime descriptors (Windows), it does nothing.
void reserve_standard_streams();

}  // namespace platform

}  // namespace unithid
