// SPDX-License-Identifier: MIT
// Images to and from a unit's memory, the layer alone over a scripted
// memory: what a load sends (the parts a buffer's write sends, nothing for
// an image at fault), verify, cancel, progress over the whole image, and
// dumps streamed a chunk at a time.
#include "image/image_transfer.h"

#include <gtest/gtest.h>

#include <random>

#include "image/parsed.h"
#include "support/scripted_memory.h"

namespace unithid::testing {
namespace {

using image::Format;
using image::ImageResult;

// A scripted memory that keeps what it is written, reads back what it holds
// (else the scripted bytes), counts progress and cancels on request.
class Memory final : public UnitMemory {
public:
    Outcome write_part(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) override {
        const Outcome o = scripted.write_part(data, address, length);
        if (o.ok())
            for (std::uint16_t i = 0; i < length; ++i) held[address + i] = data[i];
        return o;
    }
    Outcome read_chunk(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size, Arrivals& a) override {
        const Outcome o = scripted.read_chunk(buffer, address, size, a);
        for (std::uint16_t i = 0; o.ok() && i < size; ++i) {
            const auto at = held.find(address + i);
            if (at != held.end()) buffer[i] = at->second;
        }
        return o;
    }
    bool go_on() override { return cancel_after < 0 || scripted.calls().size() < static_cast<std::size_t>(cancel_after); }
    void progress(std::uint64_t done, std::uint64_t total) override { seen.emplace_back(done, total); }

    ScriptedMemory scripted;
    std::map<std::uint32_t, std::uint8_t> held;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    long cancel_after = -1;  // a cancel once this many calls were made; -1: never
};

image::MemorySource source_of(const std::string& text) {
    return image::MemorySource(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

TEST(LoadImage, RawSendsTheVeryPartsOfABuffersWrite) {
    const std::string data = random_bytes(10000, 1);
    Memory buffer_write, image_load;
    (void)write_from_buffer(buffer_write, reinterpret_cast<const std::uint8_t*>(data.data()), 10000, 0x1F00,
                            PastTheEnd::refused);
    auto source = source_of(data);
    const ImageResult r = image::load_image(image_load, source, Format::raw, 0x1F00, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(image_load.scripted.calls(), buffer_write.scripted.calls());
    EXPECT_EQ(image_load.held, buffer_write.held);
    EXPECT_EQ(image_load.seen.back(), std::make_pair(std::uint64_t{10000}, std::uint64_t{10000}));
}

// Records out of address order, two runs in one page: each run goes in its
// own parts, none across a page, and memory ends as the image says.
TEST(LoadImage, TextRunsGoInFileOrderInPagesOfTheirOwn) {
    std::vector<Segment> segments{{0x2EF8, {}}, {0x1000, {}}};
    for (std::size_t i = 0; i < 40; ++i) segments[0].data.push_back(static_cast<std::uint8_t>(i));
    for (std::size_t i = 0; i < 5000; ++i) segments[1].data.push_back(static_cast<std::uint8_t>(i * 3));
    const std::string hex = write_text(Format::ihex, segments);
    Memory memory;
    auto source = source_of(hex);
    const ImageResult r = image::load_image(memory, source, Format::ihex, 0x100, true);
    ASSERT_TRUE(r.ok()) << r.scan.message;
    using C = ScriptedMemory::Call;
    const std::vector<C> writes = {{true, 0x2FF8, 8}, {true, 0x3000, 32}, {true, 0x1100, 3840}, {true, 0x2000, 1160}};
    std::vector<C> got;
    for (const auto& c : memory.scripted.calls())
        if (c.write) got.push_back(c);
    EXPECT_EQ(got, writes);
    EXPECT_EQ(r.bytes, 5040u);
    EXPECT_EQ(memory.seen.back(), std::make_pair(std::uint64_t{10080}, std::uint64_t{10080}));
    for (std::size_t i = 1; i < memory.seen.size(); ++i) EXPECT_LE(memory.seen[i - 1].first, memory.seen[i].first);
    for (std::size_t i = 0; i < 5000; ++i) EXPECT_EQ(memory.held[0x1100 + static_cast<std::uint32_t>(i)], segments[1].data[i]);
}

// Whatever is wrong with an image, wherever it is, nothing is sent.
TEST(LoadImage, AnImageAtFaultAddressesNothing) {
    struct Row {
        const char* name;
        Format format;
        std::string text;
        std::uint32_t base;
        std::size_t line;
    };
    const std::string good = ":0400100001020304E2\n";
    for (const Row& r : {Row{"last line's checksum", Format::ihex, good + ":0400140005060708CE\n:00000001FE\n", 0, 3},
                         Row{"overlap", Format::ihex, good + good + ":00000001FF\n", 0, 2},
                         Row{"no end record", Format::ihex, good, 0, 2},
                         Row{"moved past the top", Format::ihex, good + ":00000001FF\n", 0xFFFFFFF0, 1},
                         Row{"srec count", Format::srec, "S1050010AABB85\nS5030002FA\n", 0, 2},
                         Row{"raw past the top", Format::raw, "abcd", 0xFFFFFFFE, 0},
                         Row{"elf", Format::elf, "\x7F" "ELF", 0, 0}}) {
        SCOPED_TRACE(r.name);
        Memory memory;
        auto source = source_of(r.text);
        const ImageResult result = image::load_image(memory, source, r.format, r.base, false);
        EXPECT_EQ(result.end, ImageResult::End::bad_image);
        EXPECT_EQ(result.scan.line, r.line) << result.scan.message;
        EXPECT_TRUE(memory.scripted.calls().empty());
    }
}

TEST(LoadImage, VerifyNamesTheFirstByteThatDiffers) {
    const std::string data = random_bytes(70000, 2);
    Memory memory;
    auto source = source_of(data);
    ASSERT_TRUE(image::load_image(memory, source, Format::raw, 0x400, false).ok());
    memory.held[0x400 + 66000] ^= 0x5A;
    const ImageResult r = image::verify_image(memory, source, Format::raw, 0x400);
    ASSERT_EQ(r.end, ImageResult::End::differs);
    EXPECT_EQ(r.at, 0x400u + 66000);
    EXPECT_EQ(r.unit_byte, static_cast<std::uint8_t>(data[66000] ^ 0x5A));
    EXPECT_EQ(r.image_byte, static_cast<std::uint8_t>(data[66000]));
    // Two reads: the first 65535 bytes agree.
    EXPECT_EQ(memory.scripted.calls().back(), (ScriptedMemory::Call{false, 0x400 + 65535, 70000 - 65535}));
}

TEST(LoadImage, ACancelStopsBetweenPagesAndAFailureNamesItsRun) {
    const std::string data = random_bytes(20000, 3);
    Memory cancelled;
    cancelled.cancel_after = 2;
    auto source = source_of(data);
    ImageResult r = image::load_image(cancelled, source, Format::raw, 0, false);
    EXPECT_EQ(r.end, ImageResult::End::cancelled);
    EXPECT_EQ(r.moved, 8192u);
    EXPECT_EQ(cancelled.scripted.calls().size(), 2u);
    Memory failing;
    failing.scripted.fail_call(3, Outcome::fail(Ending::timed_out, "the acknowledgement", 1000));
    r = image::load_image(failing, source, Format::raw, 0, false);
    EXPECT_EQ(r.end, ImageResult::End::unit_failed);
    EXPECT_EQ(r.at, 3u * 4096);
    EXPECT_EQ(r.moved, 3u * 4096);
}

// A dump is the text of the same bytes whole, whatever the chunks: across
// a 64 KiB block and more than one memory read.
TEST(DumpImage, StreamsTheTextOfTheWholeRegion) {
    for (Format format : {Format::ihex, Format::srec, Format::raw}) {
        SCOPED_TRACE(image::format_title(format));
        Memory memory;
        TextOut out;
        const ImageResult r = image::dump_image(memory, out, format, 0xFFF0, 140000, 2);
        ASSERT_TRUE(r.ok());
        Segment whole{0xFFF0, {}};
        for (std::uint32_t i = 0; i < 140000; ++i) whole.data.push_back(ScriptedMemory::byte_at(0xFFF0 + i));
        if (format == Format::raw) EXPECT_EQ(out.text, std::string(whole.data.begin(), whole.data.end()));
        else EXPECT_EQ(out.text, write_text(format, {whole}));
        EXPECT_EQ(memory.scripted.calls().size(), 3u);
    }
}

}  // namespace
}  // namespace unithid::testing
