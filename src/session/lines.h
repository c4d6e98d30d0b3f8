// SPDX-License-Identifier: MIT
// The unit's lines: where print_message (platform/console.h), the one way
// every layer of the library prints, sends its text: the per-thread route.
// A call on a unit routes its thread's lines for the length of the call:
// the eleven's unit to standard output (the same bytes, in the same pieces,
// as the console seam prints them), a handle's unit to its line sink, one
// whole line per call of the sink. Outside every call (a layer's own tests)
// the lines go to standard output.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/console.h"
#include "unithid.h"

namespace unithid {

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
