// SPDX-License-Identifier: MIT
// The console seam: the library's one way to standard output, below every
// layer that prints. Each line the library prints is one or more calls of
// print_message; a host that reads the library's output relies on the bytes,
// so an implementation adds nothing (no prefix, no line end) and loses or
// reorders nothing. POSIX (console_posix.cpp): the C library's stdout, as
// buffered as the host left it, never flushed here. Windows
// (console_windows.cpp): flushed after each message, since the host may
// write its own output through another C runtime. The seam also keeps the
// standard streams for what they are (reserve_standard_streams).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace unithid {

// Where print_message's text goes on one thread instead of standard output:
// a call of the handle interface routes its thread's messages to its unit's
// line sink for the length of the call. The text comes as print_message
// formatted it, in the same pieces; nothing is added or lost.
class MessageRoute {
public:
    virtual void text(const char* text, std::size_t length) noexcept = 0;

protected:
    ~MessageRoute() = default;
};

// Sends this thread's messages to `route` (null: standard output again) and
// returns the route it replaces.
MessageRoute* route_messages(MessageRoute* route) noexcept;

// printf to standard output; the result is vprintf's. The formats are
// checked as the printf that prints them takes them: with mingw-w64 that is
// its C99 one (gnu_printf), which the plain "printf" check would take for
// the system runtime's (no %zu, a double for %Lf).
int print_message(const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

namespace platform {

// What print_message does without a route: the formatted text to standard
// output; the result is vprintf's. (console_posix.cpp, console_windows.cpp)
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

// Called just before the device is opened and before an image file is
// opened. On POSIX it makes sure that descriptors 0, 1 and 2 are open (a
// closed one is filled with /dev/null, and stays so), so that neither the
// device nor an image file can land on standard output and receive the
// library's printed lines. Where the device and image files are handles,
// never C-runtime descriptors (Windows), it does nothing.
void reserve_standard_streams();

}  // namespace platform

}  // namespace unithid
