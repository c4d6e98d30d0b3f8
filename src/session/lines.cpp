// SPDX-License-Identifier: MIT
#include "session/lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/console.h"

namespace unithid {
namespace {

// A plain pointer: nothing to destroy when a thread ends or the library is
// unloaded.
thread_local MessageRoute* current_route = nullptr;

// The letter of the escapes that have one, for the bytes 7 to 13.
constexpr char kLetters[] = "abtnvfr";

std::size_t octal(unsigned char byte, char* out) {
    out[0] = '\\';
    out[1] = static_cast<char>('0' + ((byte >> 6) & 7));
    out[2] = static_cast<char>('0' + ((byte >> 3) & 7));
    out[3] = static_cast<char>('0' + (byte & 7));
    return 4;
}

}  // namespace

std::size_t show_at(const char* text, std::size_t length, std::size_t at, char* out, std::size_t& shown) noexcept {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 7 && byte <= 13) {
        out[0] = '\\';
        out[1] = kLetters[byte - 7];
        shown = 2;
        return 1;
    }
    if (byte < 0x20 || byte == 0x7F) {
        shown = octal(byte, out);
        return 1;
    }
    const auto next = static_cast<unsigned char>(at + 1 < length ? text[at + 1] : '\0');
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080 to U+009F
        shown = octal(byte, out);
        shown += octal(next, out + shown);
        return 2;
    }
    out[0] = text[at];
    shown = 1;
    return 1;
}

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

LineRoute::~LineRoute() {
    if (line_ != inline_) std::free(line_);
}

Formatted::Formatted(char* small, std::size_t small_size, const char* format, std::va_list args) noexcept
    : text_(small) {
    std::va_list again;
    va_copy(again, args);
    needed_ = std::vsnprintf(small, small_size, format, args);
    if (needed_ < 0) {
        small[0] = '\0';
    } else {
        length_ = static_cast<std::size_t>(needed_);
        if (length_ >= small_size) {
            large_.reset(new (std::nothrow) char[length_ + 1]);
            if (large_) {
                std::vsnprintf(large_.get(), length_ + 1, format, again);
                text_ = large_.get();
            } else {
                length_ = small_size - 1;
            }
        }
    }
    va_end(again);
}

int LineRoute::print(const char* format, std::va_list args) noexcept {
    if (sink_ == nullptr) return std::vsnprintf(nullptr, 0, format, args);
    char small[256];
    const Formatted message(small, sizeof small, format, args);
    if (message.needed() < 0) return message.needed();
    const char* const formatted = message.text();
    const std::size_t length = message.length();
    // The one line end of a message is the last byte of its format; a line
    // end that came from an argument is part of the line.
    const std::size_t format_length = std::strlen(format);
    const bool ends_line = format_length > 0 && format[format_length - 1] == '\n' && length > 0 &&
                           formatted[length - 1] == '\n';
    text(formatted, ends_line ? length - 1 : length);
    if (ends_line) emit();
    return message.needed();
}

void LineRoute::text(const char* text, std::size_t length) noexcept {
    char shown[kShownMax];
    for (std::size_t at = 0; at < length;) {
        std::size_t size = 0;
        at += show_at(text, length, at, shown, size);
        if (!room(size)) emit();  // no memory for more: this piece goes out now
        std::memcpy(line_ + used_, shown, size);
        used_ += size;
    }
}

bool LineRoute::room(std::size_t more) noexcept {
    if (used_ + more < capacity_) return true;  // one byte stays for the terminating 0
    std::size_t grown = capacity_;
    while (used_ + more >= grown) grown *= 2;
    auto* const bigger = static_cast<char*>(std::malloc(grown));
    if (bigger == nullptr) return false;
    std::memcpy(bigger, line_, used_);
    if (line_ != inline_) std::free(line_);
    line_ = bigger;
    capacity_ = grown;
    return true;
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
