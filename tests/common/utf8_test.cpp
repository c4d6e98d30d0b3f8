// SPDX-License-Identifier: MIT
// The wide-string conversion shared by the library, the simulated unit and
// unitctl.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using unithid::common::utf8_to_wide;
using unithid::common::wide_to_utf8;

TEST(Utf8, WideStringsBecomeUtf8AndBack) {
    struct Row {
        std::wstring wide;
        std::string utf8;
    };
    const Row rows[] = {
        {L"", ""},
        {L"SIM-0001", "SIM-0001"},
        {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair where wchar_t is 16 bits
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.utf8);
        EXPECT_EQ(wide_to_utf8(row.wide.c_str()), row.utf8);
        EXPECT_EQ(utf8_to_wide(row.utf8), row.wide);
    }
    EXPECT_EQ(wide_to_utf8(nullptr), "");
}

TEST(Utf8, WhatIsNotACodePointBecomesTheReplacementCharacter) {
    const std::wstring lone_surrogate(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(wide_to_utf8(lone_surrogate.c_str()), "\xef\xbf\xbd");
    struct Row {
        std::string utf8;
        std::wstring wide;
    };
    const Row rows[] = {
        {"\xff", L"\uFFFD"},                   // no sequence starts so
        {"\x80" "a", L"\uFFFDa"},              // a lone continuation byte
        {"\xc3", L"\uFFFD"},                   // cut short at the end
        {"\xc3" "a", L"\uFFFDa"},              // cut short by an ASCII byte
        {"\xc0\xaf", L"\uFFFD\uFFFD"},         // overlong
        {"\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},  // overlong, three bytes
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.utf8));
        EXPECT_EQ(utf8_to_wide(row.utf8), row.wide);
    }
}

}  // namespace
