// SPDX-License-Identifier: MIT
#include "session/lines.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/console.h"

namespace unithid {
namespace {

// A plain pointer: nothing to destroy when a thread ends or the library is
// unloaded.
thread_local MessageRoute* current_route = nullptr;

}  // namespace

MessageRoute* route_messages(MessageRoute* route) noexcept {
    MessageRoute* const previous = current_route;
    current_route = route;
    return previous;
}

int print_message(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int written = current_route != nullptr ? current_route->print(format, args)
                                                 : platform::print_to_stdout(format, args);
    va_end(args);
    return written;
}

int StdoutRoute::print(const char* format, std::va_list args) noexcept {
    return platform::print_to_stdout(format, args);
}

int LineRoute::print(const char* format, std::va_list args) noexcept {
    char small[256];
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    if (needed < 0) {
        va_end(again);
        return needed;
    }
    const auto length = static_cast<std::size_t>(needed);
    if (length < sizeof small) {
        va_end(again);
        text(small, length);
        return needed;
    }
    // A long path in a message: formatted again in a buffer of its size, or
    // cut to what fits when no memory can be had for it.
    std::unique_ptr<char[]> large(new (std::nothrow) char[length + 1]);
    if (large) {
        std::vsnprintf(large.get(), length + 1, format, again);
        text(large.get(), length);
    } else {
        text(small, sizeof small - 1);
    }
    va_end(again);
    return needed;
}

void LineRoute::text(const char* text, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            emit();
            continue;
        }
        if (used_ == sizeof line_ - 1) emit();
        line_[used_++] = text[i];
    }
}

void LineRoute::finish() noexcept {
    if (used_ > 0) emit();
}

void LineRoute::emit() noexcept {
    line_[used_] = '\0';
    used_ = 0;
    if (sink_ != nullptr) sink_(user_, line_);
}

}  // namespace unithid
