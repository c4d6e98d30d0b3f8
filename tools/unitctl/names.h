// SPDX-License-Identifier: MIT
// File names and other outside text as the tool shows them in a line: a
// newline, an escape sequence or other control character, or a byte that is
// not UTF-8, would break the line or drive the terminal, so each such byte
// is shown as \xNN. Whole UTF-8 characters are shown as they are. For
// --json, a name that is not UTF-8 goes out as its bytes in hex beside the
// string (whose JSON form has U+FFFD for them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace unitctl {

// The length of the whole, shortest-form UTF-8 character at `text[i]`
// (a byte of 0x80 or more), or 0 when there is none.
inline std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || c < 0xC2 || c > 0xF4 || i + n > text.size()) return 0;
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

inline std::string printable(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c >= 0x80 ? utf8_length(text, i) : (c < 0x20 || c == 0x7F ? 0 : 1);
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
            ++i;
        }
    }
    return out;
}

// Whether `text` is UTF-8 throughout.
inline bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 1;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

inline std::string hex_bytes(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) out += {digits[c >> 4], digits[c & 0xF]};
    return out;
}

}  // namespace unitctl
