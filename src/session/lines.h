// SPDX-License-Identifier: MIT
// The unit's lines: print_message, the one way every layer of the library
// prints, and the per-thread route that decides where a call's lines go.
// A call on a unit routes its thread's lines for the length of the call:
// the eleven's unit to standard output (the same bytes, in the same pieces,
// as the console seam prints them), a handle's unit to its line sink, one
// whole line per call of the sink. Outside every call (a layer's own tests)
// the lines go to standard output.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "unithid.h"

namespace unithid {

// printf to the thread's route; the result is vprintf's. The formats are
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

// Where print_message's text goes on one thread.
class MessageRoute {
public:
    virtual int print(const char* format, std::va_list args) noexcept = 0;

protected:
    ~MessageRoute() = default;
};

// Sends this thread's lines to `route` (null: standard output) and returns
// the route it replaces.
MessageRoute* route_messages(MessageRoute* route) noexcept;

// Standard output, through the console seam: the eleven's lines.
class StdoutRoute final : public MessageRoute {
public:
    int print(const char* format, std::va_list args) noexcept override;
};

// Assembles the text of a call into lines for a host's sink: one call of
// the sink per complete line, without its line end; a line longer than the
// buffer comes in pieces, and what is left at the end of the call comes as
// a line of its own (finish). A null sink drops the lines.
class LineRoute final : public MessageRoute {
public:
    LineRoute(unithid_lines_fn sink, void* user) : sink_(sink), user_(user) {}
    int print(const char* format, std::va_list args) noexcept override;
    void finish() noexcept;

private:
    void text(const char* text, std::size_t length) noexcept;
    void emit() noexcept;

    unithid_lines_fn sink_;
    void* user_;
    char line_[1024];
    std::size_t used_ = 0;
};

}  // namespace unithid
