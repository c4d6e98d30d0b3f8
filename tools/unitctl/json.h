// SPDX-License-Identifier: MIT
// Just enough JSON to write unitctl's one object per command: strings
// (escaped, and valid UTF-8 whatever bytes a path holds), numbers, booleans,
// null, and objects and arrays built from these.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace unitctl {

// `text` as a JSON string. Bytes that are not UTF-8 become U+FFFD.
inline std::string json_quote(std::string_view text) {
    std::string out = "\"";
    // The loop header has no increment: each branch advances i by the bytes it consumed.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            static const char* named[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, "\\b",    "\\t",    "\\n",    nullptr, "\\f",    "\\r"};
            if (c < 14 && named[c] != nullptr) {
                out += named[c];
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A whole, shortest-form UTF-8 sequence is copied; anything else is one U+FFFD a byte.
            std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            // C0 and C1 could only start overlong forms, and bytes above F4 only values past
            // U+10FFFF. The length test keeps the loop below from reading beyond the text.
            bool ok = n != 0 && c <= 0xF4 && c >= 0xC2 && i + n <= text.size();
            // The mask keeps the lead byte's payload bits. For E2 82 AC, n is 3 and the mask 0x0F,
            // so cp goes from 2 to 0x82 to 0x20AC.
            std::uint32_t cp = ok ? (c & (0x7F >> n)) : 0;
            for (std::size_t k = 1; ok && k < n; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                ok = (b & 0xC0) == 0x80;
                cp = cp << 6 | (b & 0x3F);
            }
            // Rejects what the lead byte alone cannot show: overlong forms such as E0 80 80,
            // values above U+10FFFF, and surrogates.
            ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
                 !(cp >= 0xD800 && cp <= 0xDFFF);
            if (ok) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                out += "\xEF\xBF\xBD";
                // Only one byte is skipped, so a sound character after a broken lead byte is kept:
                // C3 followed by A gives U+FFFD and then A.
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

class JsonObject {
public:
    // `json` goes in unchecked, so it must already be a valid JSON value. Keys are not compared,
    // and adding one twice writes it twice.
    JsonObject& raw(std::string_view key, const std::string& json) {
        if (!body_.empty()) body_ += ',';
        body_ += json_quote(key);
        body_ += ':';
        body_ += json;
        return *this;
    }
    JsonObject& add(std::string_view key, std::string_view value) { return raw(key, json_quote(value)); }
    // Without this overload a string literal would convert to bool and be written as true.
    JsonObject& add(std::string_view key, const char* value) { return raw(key, json_quote(value)); }
    JsonObject& add(std::string_view key, const std::string& value) { return raw(key, json_quote(value)); }
    JsonObject& add(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    // An exact match for each integer type; a plain int would otherwise be ambiguous between bool
    // and double.
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    JsonObject& add(std::string_view key, T value) {
        return raw(key, std::to_string(value));
    }
    JsonObject& add(std::string_view key, double value) {
        // JSON has no form for infinity or NaN.
        if (!std::isfinite(value)) return raw(key, "null");
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f", value);
        return raw(key, buf);
    }
    JsonObject& null(std::string_view key) { return raw(key, "null"); }
    // The text is copied now, so later additions to `value` do not show up here.
    JsonObject& add(std::string_view key, const JsonObject& value) { return raw(key, value.str()); }
    JsonObject& add(std::string_view key, const std::vector<JsonObject>& values) {
        std::string json = "[";
        for (std::size_t i = 0; i < values.size(); ++i) json += (i ? "," : "") + values[i].str();
        return raw(key, json + "]");
    }
    // The members of `other` after these.
    JsonObject& merge(const JsonObject& other) {
        // Joined directly rather than through raw, because the other body already holds whole
        // members with their keys.
        if (!other.body_.empty()) body_ += (body_.empty() ? "" : ",") + other.body_;
        return *this;
    }
    std::string str() const { return "{" + body_ + "}"; }

private:
    // The members joined by commas, without the outer braces; being empty is what tells that no
    // comma is needed yet.
    std::string body_;
};

}  // namespace unitctl
