// SPDX-License-Identifier: MIT
// The number parser shared by the simulated unit's settings, the uhid unit
// and unitctl.
#include "common/parse_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using unithid::common::NumberError;
using unithid::common::parse_number;

// One call of the parser and what it has to give back. `max` is itself still accepted (10 with max
// 10 passes, 11 does not), and a refused text must come back with `value` 0, so each row with an
// error carries a 0 there.
struct Row {
    std::string text;
    std::uint64_t max;
    NumberError error;
    std::uint64_t value;
};

TEST(ParseNumber, AcceptsDecimalAndHexWithinTheLimitAndNothingElse) {
    // The rows sit on both sides of each limit: UINT64_MAX passes, while one more no longer fits
    // 64 bits and has to come back as out_of_range rather than wrap round to a successful 0.
    const Row rows[] = {
        {"0", 10, NumberError::none, 0},
        {"10", 10, NumberError::none, 10},
        {"0x1F80", 0xFFFFFFFF, NumberError::none, 0x1F80},
        {"0XffFFffFF", 0xFFFFFFFF, NumberError::none, 0xFFFFFFFF},
        {"18446744073709551615", UINT64_MAX, NumberError::none, UINT64_MAX},
        {"011", 100, NumberError::none, 11},  // decimal, not octal
        {"11", 10, NumberError::out_of_range, 0},
        {"0x100000000", 0xFFFFFFFF, NumberError::out_of_range, 0},
        {"18446744073709551616", UINT64_MAX, NumberError::out_of_range, 0},
        {"-1", UINT64_MAX, NumberError::not_a_number, 0},  // never a huge number
        {"0x-1", UINT64_MAX, NumberError::not_a_number, 0},
        {"+1", UINT64_MAX, NumberError::not_a_number, 0},
        {"", UINT64_MAX, NumberError::not_a_number, 0},
        {"0x", UINT64_MAX, NumberError::not_a_number, 0},
        {" 1", UINT64_MAX, NumberError::not_a_number, 0},
        {"1 ", UINT64_MAX, NumberError::not_a_number, 0},
        {"12abc", UINT64_MAX, NumberError::not_a_number, 0},
        {"0x1g", UINT64_MAX, NumberError::not_a_number, 0},
        {"1e3", UINT64_MAX, NumberError::not_a_number, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("'" + row.text + "' max " + std::to_string(row.max));
        const auto parsed = parse_number(row.text, row.max);
        EXPECT_EQ(parsed.error, row.error);
        EXPECT_EQ(parsed.value, row.value);
        // The result's truth value must follow the error and not the number: the first row parses
        // to 0 and still has to be true.
        EXPECT_EQ(static_cast<bool>(parsed), row.error == NumberError::none);
    }
}

}  // namespace
