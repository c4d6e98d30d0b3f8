// SPDX-License-Identifier: MIT
// Intel HEX, S-record and ELF: what a file's records put where, each way a
// line can be wrong (named by its line), the quirks of text files from other
// tools, and what the writers write reading back to the same segments.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "image/parsed.h"

namespace unithid::testing {
namespace {

using image::Format;
using image::format_from_extension;
using image::srec_address_bytes_for;

// The failing half of a scan result, kept apart so that a test can ask whether a parse failed and
// then read why. Lines of text count from 1.
struct ImageError {
    std::size_t line;
    std::string message;
};

// A parse as a reader of the whole file sees it.
struct Whole {
    // In ascending address order with touching runs joined, so tests may index them whatever order
    // the records came in. Empty when error is set.
    std::vector<Segment> segments;
    std::optional<ImageError> error;
    std::vector<std::string> warnings;
};

// Keeps the default base of 0, so the addresses seen are those the records give. On a failed
// survey, parse returns before it fills any segment, which is why error and segments are not set
// together; warnings are copied either way.
Whole whole(std::string_view text, Format format) {
    Parsed p = parse(text, format);
    Whole out{p.segments, std::nullopt, p.result.warnings};
    if (!p.result.ok()) out.error = ImageError{p.result.line, p.result.message};
    return out;
}
Whole parse_ihex(std::string_view text) { return whole(text, Format::ihex); }
Whole parse_srec(std::string_view text) { return whole(text, Format::srec); }
bool looks_like(Format format, std::string_view text) {
    // The length comes from the view, not from a terminator, so content with zero bytes can be
    // tested if the caller gives its size.
    return image::format_of_content(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == format;
}
std::string write_ihex(const std::vector<Segment>& segments) { return write_text(Format::ihex, segments); }
// The minimum is in address bytes: 2 permits S1 records, 3 asks for at least S2, 4 for S3. Higher
// addresses widen the records whatever is asked.
std::string write_srec(const std::vector<Segment>& segments, int min = 2) {
    return write_text(Format::srec, segments, min);
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(ImageFormat, ChosenByNameOrExtension) {
    EXPECT_EQ(format_from_extension("fw.hex"), Format::ihex);
    EXPECT_EQ(format_from_extension("dir.s19/FW.IHEX"), Format::ihex);
    for (const char* p : {"a.srec", "a.s19", "a.S28", "a.s37"}) EXPECT_EQ(format_from_extension(p), Format::srec) << p;
    // The last extension of the last path component decides: a dot in a directory name does not
    // count, a name that is nothing but ".hex" has no extension, and "a.hex.bin" goes by ".bin".
    // Unknown endings fall back to raw.
    for (const char* p : {"a.bin", "a", ".hex", "dir.hex/a", "a.hex.bin"}) EXPECT_EQ(format_from_extension(p), Format::raw) << p;
    for (const char* p : {"fw.elf", "fw.AXF"}) EXPECT_EQ(format_from_extension(p), Format::elf) << p;
    EXPECT_EQ(srec_address_bytes_for("x.s37"), 4);
    EXPECT_EQ(srec_address_bytes_for("x.s28"), 3);
    // This extension names no width, so it gets the smallest, 2; .s28 and .s37 ask for 3 and 4.
    EXPECT_EQ(srec_address_bytes_for("x.srec"), 2);
}

TEST(IntelHex, RecordsLandAtTheirOwnAddresses) {
    // Data at 0x0010, then under linear base 0x0800 0000 at 0xFFFE (two bytes
    // that run on into the next 64 KiB), then under segment base 0x1000*16 at
    // offset 0xFFFF (wraps within the segment), start records ignored, CRLF.
    const char* text =
        ":03001000010203E7\r\n"
        ":020000040800F2\r\n"
        ":04FFFE00A1A2A3A475\r\n"
        ":0400000508000000EF\r\n"
        ":020000021000EC\r\n"
        ":02FFFF00B1B29D\r\n"
        ":00000001FF\r\n";
    const auto parsed = parse_ihex(text);
    // The streamed text is evaluated only if the assertion fails, so error is dereferenced only
    // when it holds a value.
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
    // Three data records give four segments. The last one starts at 0x10000 + 0xFFFF = 0x1FFFF,
    // and its second byte wraps to offset 0, address 0x10000, which is not next to the first. The
    // linear record does not wrap: 0x0800FFFE runs on to 0x08010001 as one segment.
    ASSERT_EQ(parsed.segments.size(), 4u);
    EXPECT_EQ(parsed.segments[0].address, 0x10u);
    EXPECT_EQ(parsed.segments[0].data, bytes({1, 2, 3}));
    EXPECT_EQ(parsed.segments[1].address, 0x10000u);  // segment base: 0xB2 wrapped to offset 0
    EXPECT_EQ(parsed.segments[1].data, bytes({0xB2}));
    EXPECT_EQ(parsed.segments[2].address, 0x1FFFFu);
    EXPECT_EQ(parsed.segments[2].data, bytes({0xB1}));
    EXPECT_EQ(parsed.segments[3].address, 0x0800FFFEu);
    EXPECT_EQ(parsed.segments[3].data, bytes({0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST(IntelHex, AdjacentRecordsJoinInAddressOrder) {
    // The higher record comes first and a blank line stands before the end record: bytes 3, 4 at 2
    // and bytes 1, 2 at 0 must come out as one segment from 0.
    const auto parsed = parse_ihex(":020002000304F5\n:020000000102FB\n\n:00000001FF\n");
    ASSERT_FALSE(parsed.error);
    ASSERT_EQ(parsed.segments.size(), 1u);
    EXPECT_EQ(parsed.segments[0].address, 0u);
    EXPECT_EQ(parsed.segments[0].data, bytes({1, 2, 3, 4}));
}

// One malformed text, the line that must be blamed and a part of the message. The name becomes
// part of the test's name, so it must be unique within its list and made of letters, digits or
// underscores. The text is read up to its first zero byte, so a row cannot hold one.
struct BadText {
    const char* name;
    const char* text;
    std::size_t line;
    const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadText;
// without it a failure would print the struct's raw bytes.
void PrintTo(const BadText& row, std::ostream* os) { *os << row.name; }

// Each format has a fixture of its own, because a parameterized suite runs its tests on every row
// instantiated for it, and S-record rows mean nothing to the HEX parser.
class IntelHexBad : public ::testing::TestWithParam<BadText> {};

TEST_P(IntelHexBad, IsRefusedWithItsLine) {
    const auto& c = GetParam();
    const auto parsed = parse_ihex(c.text);
    // Must be an ASSERT: the lines below dereference error.
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->line, c.line);
    EXPECT_NE(parsed.error->message.find(c.says), std::string::npos) << parsed.error->message;
    EXPECT_TRUE(parsed.segments.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IntelHexBad,
    ::testing::Values(
        BadText{"NoColon", ":0100000000FF\n0100000000FF\n:00000001FF\n", 2, "':'"},
        BadText{"NotHex", ":01000000G0FF\n:00000001FF\n", 1, "hex digits"},
        BadText{"OddDigits", ":0100000000F\n:00000001FF\n", 1, "hex digits"},
        BadText{"CountTooBig", ":0200000000FE\n:00000001FF\n", 1, "byte count 2"},
        BadText{"Checksum", ":0100000000FE\n:00000001FF\n", 1, "checksum wrong: the record says 0xFE, its bytes give 0xFF"},
        BadText{"PastTheTop", ":02000004FFFFFC\n:02FFFF000102FD\n:00000001FF\n", 2, "past address 0xFFFFFFFF"},
        BadText{"Empty", "", 1, "no records"},
        BadText{"CrOnly", ":0100000000FF\r:00000001FF\r", 1, "CR alone"},
        BadText{"UnknownType", ":00000006FA\n:00000001FF\n", 1, "type 6"},
        BadText{"ExtendedWithThreeBytes", ":03000004000000F9\n:00000001FF\n", 1, "type 4"},
        BadText{"NoEnd", ":0100000000FF\n", 2, "end-of-file"},
        BadText{"AfterEnd", ":00000001FF\n:0100000000FF\n", 2, "after the end"},
        BadText{"Binary", "\x7f" "ELF\x01\x01", 1, "':'"},
        BadText{"Overlap", ":020000000102FB\n:0100010009F5\n:00000001FF\n", 2, "overlap"}),
    [](const auto& row) { return std::string(row.param.name); });

// The count byte covers address, data and checksum: S1 with 05 is 2 + 2 + 1. The checksum is the
// ones' complement of the sum: 05+00+10+AA+BB = 0x17A, low byte 0x7A, giving 0x85. The S5 count of
// 3 takes in the S1, S2 and S3 records but not the header.
TEST(SRecord, RecordsLandAtTheirOwnAddresses) {
    // Header, S1 at 0x0010, S2 at 0x012345, S3 at 0xFFFFFFFE, count 3, S7.
    const char* text =
        "S00600004844521B\n"
        "S1050010AABB85\n"
        "S2050123450190\n"
        "S307FFFFFFFE0102FA\n"
        "S5030003F9\n"
        "S70500000000FA\n";
    const auto parsed = parse_srec(text);
    ASSERT_FALSE(parsed.error) << parsed.error->line << ": " << parsed.error->message;
    ASSERT_EQ(parsed.segments.size(), 3u);
    EXPECT_EQ(parsed.segments[0].address, 0x10u);
    EXPECT_EQ(parsed.segments[0].data, bytes({0xAA, 0xBB}));
    EXPECT_EQ(parsed.segments[1].address, 0x012345u);
    EXPECT_EQ(parsed.segments[1].data, bytes({0x01}));
    // Its two bytes end exactly at 0xFFFFFFFF, the last address, which must still be accepted.
    EXPECT_EQ(parsed.segments[2].address, 0xFFFFFFFEu);
    EXPECT_EQ(parsed.segments[2].data, bytes({1, 2}));
    // S3 data that would run past 0xFFFFFFFF are refused.
    EXPECT_TRUE(parse_srec("S308FFFFFFFE01020304F2\nS70500000000FA\n").error);
}

class SRecordBad : public ::testing::TestWithParam<BadText> {};

TEST_P(SRecordBad, IsRefusedWithItsLine) {
    const auto& c = GetParam();
    const auto parsed = parse_srec(c.text);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->line, c.line);
    EXPECT_NE(parsed.error->message.find(c.says), std::string::npos) << parsed.error->message;
}

// ShortForAddress has a count of 3, which leaves 2 address bytes after the checksum where S3 needs
// 4. CountRecordDisagrees states 2 after a single data record. In Overlap the first record fills
// 0x10 and 0x11 and the second writes 0x11 again, so the later line is blamed.
INSTANTIATE_TEST_SUITE_P(
    Lines, SRecordBad,
    ::testing::Values(
        BadText{"NotS", "S1050010AABB85\nX1050010AABB85\nS9030000FC\n", 2, "'S'"},
        BadText{"Reserved", "S4030000FC\nS9030000FC\n", 1, "S4"},
        BadText{"Checksum", "S1050010AABB84\nS9030000FC\n", 1, "checksum wrong: the record says 0x84, its bytes give 0x85"},
        BadText{"CrOnly", "S1050010AABB85\rS9030000FC\r", 1, "CR alone"},
        BadText{"CountWrong", "S1060010AABB85\nS9030000FC\n", 1, "byte count 6"},
        BadText{"ShortForAddress", "S3030000FC\nS9030000FC\n", 1, "too short"},
        BadText{"CountRecordDisagrees", "S1050010AABB85\nS5030002FA\nS9030000FC\n", 2, "count record"},
        BadText{"AfterTermination", "S9030000FC\nS1050010AABB85\n", 2, "after the termination"},
        BadText{"Overlap", "S1050010AABB85\nS1040011CC1E\nS9030000FC\n", 2, "overlap"}),
    [](const auto& row) { return std::string(row.param.name); });

// What other tools leave in text files, read as srec_cat reads them: a final
// ^Z is no record, an S-record file may end without a termination record
// (what srec_cat writes by default) and an empty one holds nothing; a UTF-8
// byte-order mark is skipped (srec_cat drops the line it starts), with a
// warning.
TEST(ImageFormat, TextQuirksOfOtherToolsAreRead) {
    struct Row {
        const char* name;
        bool hex;
        const char* text;
        std::size_t segments, warnings;
    };
    // The BOM rows expect one segment, which shows that the line behind the mark is kept. An empty
    // S-record text earns a warning, while an empty HEX text is an error, as the Empty row above
    // has it.
    for (const Row& r : {Row{"hex ^Z", true, ":0100100001EE\r\n:00000001FF\r\n\x1A", 1, 0},
                         Row{"srec ^Z", false, "S1050010AABB85\r\nS9030000FC\r\n\x1A", 1, 0},
                         Row{"hex BOM", true, "\xEF\xBB\xBF:0100100001EE\n:00000001FF\n", 1, 1},
                         Row{"srec BOM", false, "\xEF\xBB\xBFS1050010AABB85\nS9030000FC\n", 1, 1},
                         Row{"srec no termination", false, "S00600004844521B\nS1050010AABB85\n", 1, 1},
                         Row{"srec empty", false, "", 0, 1}}) {
        SCOPED_TRACE(r.name);
        const auto parsed = r.hex ? parse_ihex(r.text) : parse_srec(r.text);
        ASSERT_FALSE(parsed.error) << parsed.error->message;
        EXPECT_EQ(parsed.segments.size(), r.segments);
        EXPECT_EQ(parsed.warnings.size(), r.warnings);
    }
    // With at(0), a missing warning throws and fails the test instead of reading past the end of
    // the vector.
    EXPECT_NE(parse_srec("S1050010AABB85\n").warnings.at(0).find("no termination record"), std::string::npos);
}

TEST(ImageFormat, LooksLikeSpotsTextOfEachFormat) {
    EXPECT_TRUE(looks_like(Format::ihex, "\n:03001000010203E7\nrest is not checked"));
    // The right checksum would be 0xE7. Detection goes by the shape of the first record, so that a
    // damaged file is still parsed as HEX and its fault reported.
    EXPECT_TRUE(looks_like(Format::ihex, ":0300100001020309\n"));  // damaged, but HEX
    EXPECT_FALSE(looks_like(Format::ihex, ":-) a note\n"));
    EXPECT_TRUE(looks_like(Format::srec, "S00600004844521B\n"));
    // The explicit length of 4 matters: as a plain literal the text would end at its leading zero
    // byte and be empty.
    EXPECT_FALSE(looks_like(Format::srec, std::string("\0\1\2\3", 4)));
    EXPECT_TRUE(looks_like(Format::elf, "\x7F" "ELF\x01\x01\x01"));
    EXPECT_FALSE(looks_like(Format::elf, ":00000001FF\n"));
}

// Segments across a 64 KiB boundary, at the top of the address space and at
// 0, written and read back: the same segments, for both formats.
TEST(ImageFormat, WrittenTextReadsBackToTheSameSegments) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Segment> segments;
    // The segments must stay ascending and apart, since reading back sorts and joins them and the
    // loop below compares by index. The second has 11 bytes below 0x10000 and 29 from there on;
    // the last ends at 0xFFFFFFFF, so its end address, 0x100000000, does not fit 32 bits.
    for (auto [address, size] : {std::pair<std::uint32_t, std::size_t>{0, 1}, {0xFFF5, 40}, {0x12345678, 1000},
                                 {0xFFFFFF00, 256}}) {
        Segment s{address, std::vector<std::uint8_t>(size)};
        for (auto& b : s.data) b = static_cast<std::uint8_t>(random());
        segments.push_back(s);
    }
    const std::string hex = write_ihex(segments);
    // The end record is 11 characters and its newline makes 12, so nothing may follow it.
    EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");
    const auto from_hex = parse_ihex(hex);
    ASSERT_FALSE(from_hex.error) << from_hex.error->line << ": " << from_hex.error->message;
    ASSERT_EQ(from_hex.segments.size(), segments.size());
    // Left at the minimum of 2, so the S3 records come from the highest address, 0xFFFFFFFF, and
    // S7 is the termination that goes with them.
    const std::string srec = write_srec(segments);
    EXPECT_NE(srec.find("\nS3"), std::string::npos);  // 32-bit addresses needed
    EXPECT_NE(srec.find("\nS7"), std::string::npos);
    const auto from_srec = parse_srec(srec);
    ASSERT_FALSE(from_srec.error) << from_srec.error->line << ": " << from_srec.error->message;
    ASSERT_EQ(from_srec.segments.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(from_hex.segments[i].address, segments[i].address);
        EXPECT_EQ(from_hex.segments[i].data, segments[i].data);
        EXPECT_EQ(from_srec.segments[i].address, segments[i].address);
        EXPECT_EQ(from_srec.segments[i].data, segments[i].data);
    }
}

TEST(SRecord, AddressWidthFollowsTheHighestAddressAndTheAskedMinimum) {
    const std::vector<Segment> low{{0x100, {1, 2}}};
    // The whole output: an empty header, the data record, a count of 1 and the S9 termination. The
    // data checksum is 05+01+00+01+02 = 0x09, complemented to 0xF6.
    EXPECT_EQ(write_srec(low), "S0030000FC\nS10501000102F6\nS5030001FB\nS9030000FC\n");
    // The same two bytes with a 3-byte address: the count grows from 05 to 06 and the address
    // reads 000100.
    EXPECT_NE(write_srec(low, 3).find("S206000100010"), std::string::npos);
    // 0x10000 is the first address that 2 bytes cannot hold, so the record widens though the
    // minimum is 2.
    EXPECT_NE(write_srec({{0x10000, {1}}}).find("\nS2"), std::string::npos);
    EXPECT_EQ(write_ihex({}), ":00000001FF\n");
}

}  // namespace
}  // namespace unithid::testing
