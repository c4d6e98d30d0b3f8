// SPDX-License-Identifier: MIT
// The one number parser of the simulated unit's settings, the uhid unit and
// unitctl (not of the library, which parses nothing). A number is decimal or
// 0x-hexadecimal: no sign, no blanks, nothing after it, and no greater than
// the caller's limit.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace unithid::common {

enum class NumberError { none, not_a_number, out_of_range };

struct ParsedNumber {
    std::uint64_t value = 0;
    NumberError error = NumberError::not_a_number;
    explicit operator bool() const { return error == NumberError::none; }
};

inline ParsedNumber parse_number(std::string_view text, std::uint64_t max = UINT64_MAX) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would take a leading '-' only for a signed type and never a
    // '+' or blanks; an empty text, or one with anything after the digits, is
    // not a number.
    ParsedNumber parsed;
    if (text.empty()) return parsed;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, parsed.value, base);
    if (stop != end || ec == std::errc::invalid_argument) {
        parsed.value = 0;
        return parsed;
    }
    if (ec == std::errc::result_out_of_range || parsed.value > max) {
        parsed.value = 0;
        parsed.error = NumberError::out_of_range;
        return parsed;
    }
    parsed.error = NumberError::none;
    return parsed;
}

}  // namespace unithid::common
