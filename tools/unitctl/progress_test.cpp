// SPDX-License-Identifier: MIT
// The progress bar, at every width, and the JSON strings the tool writes.
#include "tools/unitctl/progress.h"

#include <gtest/gtest.h>

#include "tools/unitctl/json.h"

namespace unitctl {
namespace {

TEST(Progress, BarShowsDoneTotalRateAndTimeLeft) {
    const std::string bar = render_bar("load", 512 * 1024, 1024 * 1024, 8.0, 100);
    EXPECT_EQ(bar.rfind("load [", 0), 0u) << bar;
    EXPECT_NE(bar.find("  50%"), std::string::npos) << bar;
    EXPECT_NE(bar.find("512.0 KiB of 1.0 MiB"), std::string::npos) << bar;
    EXPECT_NE(bar.find("64.0 KiB/s"), std::string::npos) << bar;
    EXPECT_NE(bar.find("0:08 left"), std::string::npos) << bar;
    EXPECT_LE(bar.size(), 100u);
    EXPECT_NE(render_bar("dump", 0, 100, 0.0, 80).find("--:-- left"), std::string::npos);
    EXPECT_NE(render_bar("dump", 0, 0, 0.0, 80).find("100%"), std::string::npos);
}

TEST(Progress, NarrowTerminalsDropPartsButNeverWrap) {
    for (int width = 0; width <= 120; ++width) {
        const std::string bar = render_bar("verify", 300 * 1024, 1024 * 1024, 2.0, width);
        SCOPED_TRACE(width);
        EXPECT_LE(bar.size(), static_cast<std::size_t>(width)) << bar;
        if (width >= 11) {  // the label and the percentage stay
            EXPECT_EQ(bar.rfind("verify", 0), 0u) << bar;
            EXPECT_NE(bar.find(" 29%"), std::string::npos) << bar;
        }
    }
    EXPECT_EQ(render_bar("load", 1, 2, 1.0, 30), "load  50%  1 B of 2 B");  // the bar itself gave way first
}

TEST(Json, StringsAreEscapedAndValidUtf8) {
    EXPECT_EQ(json_quote("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
    EXPECT_EQ(json_quote("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
    // A stray byte, an overlong form and a surrogate are each replaced.
    EXPECT_EQ(json_quote("\xFF|\xC0\xAF|\xED\xA0\x80"),
              "\"\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    JsonObject o;
    o.add("n", std::uint32_t{4294967295u}).add("b", false).add("x", 1.0 / 0.0).add("s", "v");
    EXPECT_EQ(o.str(), "{\"n\":4294967295,\"b\":false,\"x\":null,\"s\":\"v\"}");
}

}  // namespace
}  // namespace unitctl
