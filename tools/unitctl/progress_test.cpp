// SPDX-License-Identifier: MIT
// The progress bar's reading of the library's lines, its byte counts by the
// page and chunk rules, the bar itself, and the JSON strings it writes.
#include "tools/unitctl/progress.h"

#include <gtest/gtest.h>

#include "tools/unitctl/json.h"

namespace unitctl {
namespace {

TEST(Progress, OnlyTheLibrarysProgressLinesCount) {
    EXPECT_EQ(classify_line(">>> Sending part 12... Write data CRC correct."), ProgressLine::part_written);
    EXPECT_EQ(classify_line("Read data CRC correct."), ProgressLine::chunk_read);
    for (const char* other : {">>> Sending part 3... Write data CRC incorrect!",
                              ">>> Sending part 3... >>> pHID.send_bytearray returned error code: 2",
                              ">>> Sending part x... Write data CRC correct.", "hid_read call timed out",
                              ">>> Wrote 9000 bytes to device. (60.12 kB/s)", "Read data CRC incorrect!",
                              ">>> Sending part 1... Read data CRC correct.", ""})
        EXPECT_EQ(classify_line(other), ProgressLine::none) << other;
}

TEST(Progress, BytesFollowThePageAndChunkRules) {
    // 10000 bytes at 0x1F00: parts of 256, 4096, 4096, 1552.
    EXPECT_EQ(bytes_after_parts(0x1F00, 10000, 0), 0u);
    EXPECT_EQ(bytes_after_parts(0x1F00, 10000, 1), 256u);
    EXPECT_EQ(bytes_after_parts(0x1F00, 10000, 3), 8448u);
    EXPECT_EQ(bytes_after_parts(0x1F00, 10000, 4), 10000u);
    EXPECT_EQ(bytes_after_parts(0x2000, 100, 1), 100u);
    EXPECT_EQ(bytes_after_chunks(200000, 1), 65535u);
    EXPECT_EQ(bytes_after_chunks(200000, 4), 200000u);
}

TEST(Progress, BarShowsDoneTotalRateAndTimeLeft) {
    const std::string bar = render_bar("load", 512 * 1024, 1024 * 1024, 8.0, 100);
    EXPECT_EQ(bar.rfind("load [", 0), 0u) << bar;
    EXPECT_NE(bar.find("  50%"), std::string::npos) << bar;
    EXPECT_NE(bar.find("512.0 KiB of 1.0 MiB"), std::string::npos) << bar;
    EXPECT_NE(bar.find("65.5 kB/s"), std::string::npos) << bar;
    EXPECT_NE(bar.find("0:08 left"), std::string::npos) << bar;
    EXPECT_LE(bar.size(), 100u);
    EXPECT_NE(render_bar("dump", 0, 100, 0.0, 80).find("--:-- left"), std::string::npos);
    EXPECT_NE(render_bar("dump", 0, 0, 0.0, 80).find("100%"), std::string::npos);
    EXPECT_LE(render_bar("load", 1, 2, 1.0, 30).size(), 30u);  // narrow: the bar itself gives way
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
