// SPDX-License-Identifier: MIT
// hidapi's wide strings (serial numbers, product names: UTF-32 on Linux,
// UTF-16 on Windows) as UTF-8 and back: the one conversion of the library,
// the simulated unit and unitctl. A code point that cannot be (a lone
// surrogate, a value past U+10FFFF, a byte sequence that is not UTF-8)
// becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>

namespace unithid::common {

inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `text` (may be null: "") as UTF-8.
inline std::string wide_to_utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        auto cp = static_cast<std::uint32_t>(*p);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        append_utf8(out, cp);
    }
    return out;
}

// UTF-8 `text` as a wide string: shortest-form sequences only; anything
// else is one U+FFFD a byte.
inline std::wstring utf8_to_wide(const std::string& text) {
    std::wstring out;
    const auto put = [&out](std::uint32_t cp) {
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // How many continuation bytes the lead byte announces, the bits it
        // gives, and the least code point a sequence of that length holds.
        std::size_t extra = 0;
        std::uint32_t cp = lead, least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07u, least = 0x10000;
        } else if (lead >= 0x80) {
            extra = 4;  // a continuation byte or a lead byte no sequence has
        }
        bool whole = extra < 4 && i + extra < text.size();
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            whole = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (!whole || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            put(0xFFFD);
            ++i;
            continue;
        }
        put(cp);
        i += extra + 1;
    }
    return out;
}

}  // namespace unithid::common
