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
#include <memory>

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

// Standard output, through the console seam: the eleven's lines, byte for
// byte as printed (a path with a control character in it included).
class StdoutRoute final : public MessageRoute {
public:
    int print(const char* format, std::va_list args) noexcept override;
};

// How a handle's lines and every reason show a control character (a
// newline or an escape in a path) so that they stay one line: as `ls -b`
// shows it, \n \t \r \a \b \f \v, else three octal digits (\033); a C1
// control in UTF-8 as its two bytes (\302\233). Everything else, a
// backslash and other UTF-8 included, is shown as it is. show_at writes
// the form of text[at] to `out` (room for kShownMax bytes), its length to
// `shown`, and returns how many bytes of `text` it stands for (1, or 2 for a
// C1 control).
inline constexpr std::size_t kShownMax = 8;
std::size_t show_at(const char* text, std::size_t length, std::size_t at, char* out, std::size_t& shown) noexcept;

// A printf-style text formatted whole, for the lines and the reasons: in
// the caller's `small` buffer when it fits, else in a buffer of its own
// size, or cut to what `small` holds when no memory can be had for that.
// needed() is vsnprintf's count; on a bad format (negative) the text is "".
class Formatted {
public:
    Formatted(char* small, std::size_t small_size, const char* format, std::va_list args) noexcept;
    const char* text() const noexcept { return text_; }
    std::size_t length() const noexcept { return length_; }
    int needed() const noexcept { return needed_; }

private:
    std::unique_ptr<char[]> large_;
    const char* text_;
    std::size_t length_ = 0;
    int needed_ = 0;
};

// Assembles the text of a call into lines for a host's sink: one call of
// the sink per complete line, without its line end, however long the line
// is. A line end is the '\n' that ends a printed format; any other control
// character in the text (from a path) is shown escaped (show_at). What is
// left at the end of the call comes as a line of its own (finish). A null
// sink drops the lines. The line grows on the heap past its inline room;
// only when no memory can be had for that does a long line come in pieces.
class LineRoute final : public MessageRoute {
public:
    LineRoute(unithid_lines_fn sink, void* user) : sink_(sink), user_(user) {}
    ~LineRoute();
    LineRoute(const LineRoute&) = delete;
    LineRoute& operator=(const LineRoute&) = delete;
    int print(const char* format, std::va_list args) noexcept override;
    void finish() noexcept;

private:
    void text(const char* text, std::size_t length) noexcept;
    // Room for `more` bytes after what the line holds; false when no more
    // memory could be had (the line then goes out as a piece).
    bool room(std::size_t more) noexcept;
    void emit() noexcept;

    unithid_lines_fn sink_;
    void* user_;
    char inline_[512];
    char* line_ = inline_;
    std::size_t capacity_ = sizeof inline_;
    std::size_t used_ = 0;
};

}  // namespace unithid
