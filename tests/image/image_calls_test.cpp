// SPDX-License-Identifier: MIT
// The image calls of the handle interface against the simulated unit: an
// image from a path and from a buffer, in every format, dumped back byte
// for byte; an image at fault refused with its file, line and record and
// nothing sent; a dump's target replaced only whole; a check without a
// unit; verify's difference as values.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/parsed.h"
#include "support/files.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {

class ImageCalls : public HandleTest {
protected:
    // The base fixture is set up first, as open() works on what it prepares.
    void SetUp() override {
        HandleTest::SetUp();
        open();
    }
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        write_file(path, Bytes(content.begin(), content.end()));
        return path;
    }
    static std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
    // Counts what lies in the test's directory, so that a file left beside a dump's target shows
    // up as one too many.
    std::size_t entries() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path().empty() ? 0 : 1;
        return n;
    }

    // A fixture is built anew for each test, so entries() counts only what the running test put
    // here.
    TempDir dir{"image_calls"};
};

// Two segments with a gap between them: 9000 bytes from 0x0FF0 to 0x3317, and 300 from 0x20000,
// which lies beyond what a 16-bit record address reaches.
std::vector<Segment> firmware() {
    std::vector<Segment> s{{0x0FF0, {}}, {0x00020000, {}}};
    for (int i = 0; i < 9000; ++i) s[0].data.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    for (int i = 0; i < 300; ++i) s[1].data.push_back(static_cast<std::uint8_t>(i ^ 0x5A));
    return s;
}

// Loaded from a path and from a buffer, then dumped in its own format: the
// very text that was loaded, and the unit's memory as the image says.
TEST_F(ImageCalls, EachTextFormatLoadsAndDumpsBackByteForByte) {
    for (auto [format, name] : {std::pair<image::Format, const char*>{image::Format::ihex, "fw.hex"},
                                {image::Format::srec, "fw.s37"}}) {
        SCOPED_TRACE(name);
        // Only the first segment is used, because a dump takes one address and one size and so
        // could not give back the gap between two.
        std::vector<Segment> whole{{0x0FF0, {}}};
        whole[0].data = firmware()[0].data;
        const std::string text = write_text(format, whole, format == image::Format::srec ? 4 : 2);
        const std::string path = file(name, text);
        ASSERT_EQ(unithid_load_image(u, path.c_str(), UNITHID_IMAGE_AUTO, 0, UNITHID_VERIFY), UNITHID_OK) << reason();
        EXPECT_EQ(unit_memory(0x0FF0, 9000), whole[0].data);
        // The base 0x10000 is added to the image's own addresses, so this copy lands at 0x0FF0 +
        // 0x10000 = 0x10FF0 and leaves the first one in place for the dump below. A buffer has no
        // name, so the format has to be found from the content.
        ASSERT_EQ(unithid_load_image_data(u, text.data(), static_cast<std::uint32_t>(text.size()), UNITHID_IMAGE_AUTO,
                                          0x10000, 0),
                  UNITHID_OK)
            << reason();
        EXPECT_EQ(unit_memory(0x10FF0, 9000), whole[0].data);
        // The prefix keeps the extension (backfw.hex), from which the dump takes its format.
        const std::string back = dir / (std::string("back") + name);
        ASSERT_EQ(unithid_dump_image(u, back.c_str(), UNITHID_IMAGE_AUTO, 0x0FF0, 9000), UNITHID_OK) << reason();
        EXPECT_EQ(text_of(read_file(back)), text);
    }
    // The last progress told must be the full total.
    EXPECT_EQ(heard.progress.back().first, heard.progress.back().second);
}

TEST_F(ImageCalls, AnImageAtFaultIsNamedByFileLineAndRecordAndNothingIsSent) {
    // The third record is the bad one: its bytes 04 00 18 00 09 0A 0B FF add up to 0x139, and the
    // checksum that brings the low byte 0x39 to 0 is 0xC7, not the 00 it ends in.
    const std::string path = file("bad.hex", ":0400100001020304E2\n:0400140005060708CE\n:04001800090A0BFF00\n:00000001FF\n");
    // Forgets what opening the unit sent, so that the checks for empty outputs speak of the loads
    // alone.
    unit().clear_records();
    EXPECT_EQ(unithid_load_image(u, path.c_str(), UNITHID_IMAGE_AUTO, 0, 0), UNITHID_E_IMAGE);
    EXPECT_EQ(reason(), path + ": line 3: checksum wrong: the record says 0x00, its bytes give 0xC7 (Intel HEX; the "
                               "record reads ':04001800090A0BFF00')");
    EXPECT_EQ(unithid_image_line(u), 3u);
    // Two good records come before the bad one, so this holds only if the whole image is checked
    // before the first byte is sent.
    EXPECT_TRUE(unit().outputs().empty());
    // Text that a path's extension would send as raw bytes is refused unasked.
    const std::string txt = file("fw.txt", ":0400100001020304E2\n:00000001FF\n");
    EXPECT_EQ(unithid_load_image(u, txt.c_str(), UNITHID_IMAGE_AUTO, 0, 0), UNITHID_E_IMAGE);
    EXPECT_NE(reason().find("looks like Intel HEX text"), std::string::npos) << reason();
    // No single line is at fault here, and the 3 of the load before must not linger.
    EXPECT_EQ(unithid_image_line(u), 0u);
    EXPECT_TRUE(unit().outputs().empty());
    // Naming the raw format outright settles the doubt: the same text is now sent as plain bytes.
    EXPECT_EQ(unithid_load_image(u, txt.c_str(), UNITHID_IMAGE_RAW, 0x100, 0), UNITHID_OK) << reason();
    // A file that cannot be opened is a file error, not an image error, and keeps the system's
    // error number beside the reason.
    EXPECT_EQ(unithid_load_image(u, (dir / "missing.hex").c_str(), UNITHID_IMAGE_AUTO, 0, 0), UNITHID_E_FILE);
    EXPECT_NE(reason().find("cannot open " + dir / "missing.hex" + ": "), std::string::npos) << reason();
    EXPECT_NE(unithid_system_error(u), 0);
}

TEST_F(ImageCalls, VerifyGivesTheFirstDifferenceAsValues) {
    const std::string text = write_text(image::Format::srec, firmware());
    const auto size = static_cast<std::uint32_t>(text.size());
    ASSERT_EQ(unithid_load_image_data(u, text.data(), size, UNITHID_IMAGE_SREC, 0, 0), UNITHID_OK) << reason();
    ASSERT_EQ(unithid_verify_image_data(u, text.data(), size, UNITHID_IMAGE_AUTO, 0), UNITHID_OK) << reason();
    // Flipping one bit makes sure the byte differs from the image: 17 ^ 0x5A is 0x4B, so the unit
    // gets 0x4A. Index 17 of the second segment is address 0x20000 + 0x11 = 0x20011, so verify has
    // to get through the whole first segment before it meets the difference.
    const std::uint8_t changed = static_cast<std::uint8_t>(firmware()[1].data[17] ^ 1);
    // Changes the simulated memory directly, without a call through the handle.
    unit().memory().write(0x20011, &changed, 1);
    EXPECT_EQ(unithid_verify_image_data(u, text.data(), size, UNITHID_IMAGE_AUTO, 0), UNITHID_E_DIFFERS);
    std::uint32_t at = 0;
    std::uint8_t unit_byte = 0, image_byte = 0;
    ASSERT_EQ(unithid_image_difference(u, &at, &unit_byte, &image_byte), 1);
    EXPECT_EQ(at, 0x20011u);
    EXPECT_EQ(unit_byte, changed);
    EXPECT_EQ(image_byte, firmware()[1].data[17]);
    EXPECT_EQ(unithid_result_name(UNITHID_E_DIFFERS), std::string("UNITHID_E_DIFFERS"));
}

// Every dump format keeps the image file's guarantees: a failed or cancelled
// dump leaves the earlier file as it was and nothing beside it.
TEST_F(ImageCalls, AFailedOrCancelledDumpLeavesTheTargetAsItWas) {
    for (const char* name : {"keep.hex", "keep.srec", "keep.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = file(name, "earlier");
        unit().drop_reply(3);
        EXPECT_EQ(unithid_dump_image(u, path.c_str(), UNITHID_IMAGE_AUTO, 0, 200000), UNITHID_E_TIMEOUT);
        // 70000 lies well inside the 200000 bytes, so the cancel comes when part of the dump has
        // already been made.
        heard.cancel_at = 70000;
        EXPECT_EQ(unithid_dump_image(u, path.c_str(), UNITHID_IMAGE_AUTO, 0, 200000), UNITHID_CANCELLED);
        EXPECT_NE(reason().find(path + " is as it was"), std::string::npos) << reason();
        // Must go back to 0, or the next format's first dump could end by this cancel instead of
        // by its lost reply.
        heard.cancel_at = 0;
        EXPECT_EQ(text_of(read_file(path)), "earlier");
    }
    // One file for each of the three names, and no partial file beside them.
    EXPECT_EQ(entries(), 3u);
}

// A writer that gives up once it holds more than 100000 bytes; a result other than 0 stops the
// dump. The size is tested before appending, so the text may pass the limit by one piece, and the
// call after that refuses.
int collect(void* user, const void* data, std::uint32_t size) {
    auto* out = static_cast<std::string*>(user);
    if (out->size() > 100000) return 1;
    out->append(static_cast<const char*>(data), size);
    return 0;
}

TEST_F(ImageCalls, ADumpGoesToTheHostsWriterAsItIsMade) {
    std::string out;
    ASSERT_EQ(unithid_dump_image_to(u, collect, &out, UNITHID_IMAGE_IHEX, 0xFFF8, 16), UNITHID_OK) << reason();
    // The 16 bytes cross 0x10000, where a record's 16-bit address runs out: 8 bytes at 0xFFF8, an
    // extended linear address record for the upper half 0x0001, then 8 bytes at 0x0000.
    EXPECT_EQ(out, ":08FFF800000000000000000001\n:020000040001F9\n:080000000000000000000000F8\n:00000001FF\n");
    out.clear();
    EXPECT_EQ(unithid_dump_image_to(u, collect, &out, UNITHID_IMAGE_RAW, 0, 300000), UNITHID_E_FILE);
    // ELF can be loaded but not dumped. `out` is still over the writer's limit, so a call to the
    // writer would end in UNITHID_E_FILE; the argument error shows that the format is refused
    // before that.
    EXPECT_EQ(unithid_dump_image_to(u, collect, &out, UNITHID_IMAGE_ELF, 0, 16), UNITHID_E_ARGUMENT);
}

struct Checked {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> segments;
    std::vector<std::string> lines;
};

TEST(CheckImage, GivesSegmentsAndWarningsWithoutAUnit) {
    // The first two records touch (0x10 + 2 = 0x12) and count as one segment of 4 bytes; the third
    // stands apart at 0x100. With the base 0x1000 they are reported at 0x1010 and 0x1100. No S7,
    // S8 or S9 record ends the text, which earns a warning and not a refusal.
    const std::string srec = "S1050010AABB85\nS1050012CCDD3F\nS1040100EE0C\n";
    Checked c;
    // The callbacks capture nothing, so that they convert to plain function pointers; what they
    // collect goes through `user`, which is `c`.
    const auto segment = [](void* user, std::uint32_t a, std::uint64_t n) {
        static_cast<Checked*>(user)->segments.emplace_back(a, n);
    };
    const auto line = [](void* user, const char* l) { static_cast<Checked*>(user)->lines.emplace_back(l); };
    ASSERT_EQ(unithid_check_image_data(srec.data(), static_cast<std::uint32_t>(srec.size()), UNITHID_IMAGE_AUTO,
                                       0x1000, 0, segment, line, nullptr, &c),
              UNITHID_OK)
        << unithid_reason(nullptr);
    EXPECT_EQ(c.segments, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x1010, 4}, {0x1100, 1}}));
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_NE(c.lines[0].find("no termination record"), std::string::npos) << c.lines[0];
    const std::string overlap = ":020000000102FB\n:0100010009F5\n:00000001FF\n";
    EXPECT_EQ(unithid_check_image_data(overlap.data(), static_cast<std::uint32_t>(overlap.size()), UNITHID_IMAGE_IHEX,
                                       0, 0, nullptr, nullptr, nullptr, nullptr),
              UNITHID_E_IMAGE);
    // Without a unit there is no handle to ask, so the line and the reason of the failed check are
    // read with a null one.
    EXPECT_EQ(unithid_image_line(nullptr), 2u);
    EXPECT_NE(std::string(unithid_reason(nullptr)).find("overlap those of line 1"), std::string::npos);
}

}  // namespace
}  // namespace unithid::testing
