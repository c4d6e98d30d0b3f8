// SPDX-License-Identifier: MIT
// print_message: to this thread's message route when a call has set one,
// else to standard output through the platform's console.
#include "platform/console.h"

#include <cstdio>
#include <memory>
#include <new>

namespace unithid {
namespace {

// A plain pointer: nothing to destroy when a thread ends or the library is
// unloaded.
thread_local MessageRoute* current_route = nullptr;

int print_routed(MessageRoute& route, const char* format, std::va_list args) {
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
        route.text(small, length);
        return needed;
    }
    // A long path in a message: formatted again in a buffer of its size, or
    // cut to what fits when no memory can be had for it.
    std::unique_ptr<char[]> large(new (std::nothrow) char[length + 1]);
    if (large) {
        std::vsnprintf(large.get(), length + 1, format, again);
        route.text(large.get(), length);
    } else {
        route.text(small, sizeof small - 1);
    }
    va_end(again);
    return needed;
}

}  // namespace

MessageRoute* route_messages(MessageRoute* route) noexcept {
    MessageRoute* const previous = current_route;
    current_route = route;
    return previous;
}

int print_message(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int written = current_route != nullptr ? print_routed(*current_route, format, args)
                                                 : platform::print_to_stdout(format, args);
    va_end(args);
    return written;
}

}  // namespace unithid
