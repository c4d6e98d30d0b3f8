// SPDX-License-Identifier: MIT
// ELF images: PT_LOAD segments by their physical addresses, in 32 and 64
// bit and both byte orders, and each way a file can be refused.
#include <gtest/gtest.h>

#include <string>

#include "image/parsed.h"

namespace unithid::testing {
namespace {

// Names the format outright, so that a file without the ELF magic still reaches the ELF parser and
// is refused there with its reason.
Parsed parse_elf(const std::string& file) { return parse(file, image::Format::elf); }

// One program header to build. A `type` of 1 is PT_LOAD, the type whose bytes are to be loaded; 4
// is PT_NOTE.
struct Header {
    std::uint32_t type;
    std::uint64_t paddr, vaddr;
    std::string bytes;         // what the file holds for it
    // Because 0 stands for the default, a header with file bytes cannot be given a memory size of
    // 0 here.
    std::uint64_t memsz = 0;   // 0: as many as bytes
    // With an offset given, `bytes` still sets the file size in the header, but the bytes
    // themselves are not put into the file.
    std::int64_t offset = -1;  // -1: where the bytes are put
};

// An ELF file of the class and byte order: the header, the program headers
// after it, then each header's bytes.
class ElfBuilder {
public:
    // `wide` chooses the 64-bit class and `big` big-endian order; between them they decide the
    // place, width and byte order of the fields written below.
    ElfBuilder(bool wide, bool big) : wide_(wide), big_(big) {}

    // Starts from zeros for the ELF header and all program headers, then fills in the fields these
    // tests need. The rest (machine, entry point, section headers) stays 0.
    std::string build(const std::vector<Header>& headers) const {
        const std::size_t ehsize = wide_ ? 64 : 52, phentsize = wide_ ? 56 : 32;
        std::string out(ehsize + phentsize * headers.size(), '\0');
        out.replace(0, 4, "\x7F" "ELF");
        out[4] = wide_ ? 2 : 1;
        out[5] = big_ ? 2 : 1;
        out[6] = 1;
        // The program headers follow the ELF header directly, so their offset equals its size: 52
        // or 64. The two lines below give the size of one entry and the number of entries.
        put(out, wide_ ? 32 : 28, wide_ ? 8 : 4, ehsize);
        put(out, wide_ ? 54 : 42, 2, phentsize);
        put(out, wide_ ? 56 : 44, 2, headers.size());
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const Header& h = headers[i];
            const std::size_t at = ehsize + i * phentsize;
            // By default the bytes go at the present end of the file, which grows with each
            // header: with two 32-bit headers the first bytes lie at 52 + 2 * 32 = 116. The offset
            // must be taken before the bytes are appended below.
            const std::uint64_t offset = h.offset >= 0 ? static_cast<std::uint64_t>(h.offset) : out.size();
            const int w = wide_ ? 8 : 4;
            put(out, at, 4, h.type);
            // The two classes differ in more than width: the 64-bit header has its flags at 4,
            // between type and offset, which moves the offset to 8. The flags are left 0 in both.
            put(out, at + (wide_ ? 8 : 4), w, offset);
            put(out, at + (wide_ ? 16 : 8), w, h.vaddr);
            put(out, at + (wide_ ? 24 : 12), w, h.paddr);
            put(out, at + (wide_ ? 32 : 16), w, h.bytes.size());
            put(out, at + (wide_ ? 40 : 20), w, h.memsz ? h.memsz : h.bytes.size());
            if (h.offset < 0) out += h.bytes;
        }
        return out;
    }

private:
    void put(std::string& s, std::size_t at, int size, std::uint64_t v) const {
        for (int i = 0; i < size; ++i) {
            // The shift picks the byte of `v` that belongs at place i. For the two-byte value
            // 0x0034, big-endian shifts by 8 and then 0 and stores 00 34; little-endian shifts by
            // 0 and then 8 and stores 34 00.
            const int shift = 8 * (big_ ? size - 1 - i : i);
            s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> shift);
        }
    }
    bool wide_, big_;
};

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Elf, LoadSegmentsLandAtTheirPhysicalAddressesInEveryClassAndOrder) {
    // Four segments far apart, given out of order, each run elsewhere than
    // it is loaded; a segment of no file bytes (.bss), a note and the part
    // of a segment beyond its file bytes are not written.
    const std::vector<Header> headers = {
        {1, 0x80000000, 0x20000000, "high"},   {1, 0x00000100, 0x08000100, "low", 64},
        {4, 0x00005000, 0x00005000, "note"},   {1, 0x00040000, 0x00040000, "", 4096},
        {1, 0xFFFFFFFC, 0x00000000, "top!"},   {1, 0x00010000, 0x00010000, "mid"}};
    for (bool wide : {false, true}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(wide ? "64" : "32") + (big ? " big-endian" : " little-endian"));
            const auto parsed = parse_elf(ElfBuilder(wide, big).build(headers));
            ASSERT_TRUE(parsed.result.ok()) << parsed.result.message;
            // Six headers leave four segments, as the note and the segment without file bytes drop
            // out. The count is asserted because the loop below indexes by it.
            ASSERT_EQ(parsed.segments.size(), 4u);
            const std::vector<std::pair<std::uint32_t, std::string>> want = {
                {0x100, "low"}, {0x10000, "mid"}, {0x80000000, "high"}, {0xFFFFFFFC, "top!"}};
            // The segments are expected in ascending order of address, not in the order of the
            // headers. "top!" fills 0xFFFFFFFC to 0xFFFFFFFF, the last four addresses there are,
            // and must still be accepted.
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(parsed.segments[i].address, want[i].first) << i;
                EXPECT_EQ(parsed.segments[i].data, bytes_of(want[i].second)) << i;
            }
        }
    }
}

TEST(Elf, TouchingSegmentsJoin) {
    // The later half comes first in the file: 0x1000 + 4 = 0x1004, so the two touch without a gap
    // and must become one segment in address order.
    const auto parsed = parse_elf(ElfBuilder(false, false).build({{1, 0x1004, 0, "5678"}, {1, 0x1000, 0, "1234"}}));
    ASSERT_TRUE(parsed.result.ok());
    ASSERT_EQ(parsed.segments.size(), 1u);
    EXPECT_EQ(parsed.segments[0].data, bytes_of("12345678"));
}

TEST(Elf, BadFilesAreRefusedWithTheReason) {
    const ElfBuilder le32(false, false), be64(true, true);
    // The file is 52 + 32 + 4 = 88 bytes long. Cut to 86, it lacks two bytes that its program
    // header still claims.
    std::string cut = le32.build({{1, 0x1000, 0, "data"}});
    cut.resize(cut.size() - 2);
    std::string wrong_class = le32.build({});
    wrong_class[4] = 3;
    struct Row {
        const char* name;
        std::string file;
        const char* says;
    };
    // Some rows turn on their numbers. The file cut to 60 bytes keeps 8 of the 32 bytes of its
    // program header. The address 0x100000000 needs the 64-bit class, since a 32-bit field cannot
    // hold it. Three bytes at 0xFFFFFFFE run one past the top.
    for (const Row& r : {Row{"not ELF", "MZ\x90", "not an ELF file"},
                         Row{"short header", std::string("\x7F" "ELF\x01\x01\x01", 7), "cut short"},
                         Row{"class", wrong_class, "class 3"},
                         Row{"bytes cut off", cut, "outside the file"},
                         Row{"headers outside", le32.build({{1, 0, 0, "x", 0, 0}}).substr(0, 60), "program header 0"},
                         Row{"offset outside", le32.build({{1, 0x1000, 0, "xy", 0, 1 << 20}}), "outside the file"},
                         Row{"above 4 GiB", be64.build({{1, 0x100000000ull, 0, "x"}}), "past address 0xFFFFFFFF"},
                         Row{"runs past the top", be64.build({{1, 0xFFFFFFFE, 0, "xyz"}}), "past address 0xFFFFFFFF"},
                         Row{"overlap", le32.build({{1, 0x1000, 0, "abcdef"}, {1, 0x1002, 0, "zz"}}), "overlaps"},
                         Row{"more in file than in memory", le32.build({{1, 0x1000, 0, "abcd", 2}}), "more bytes"}}) {
        SCOPED_TRACE(r.name);
        const auto parsed = parse_elf(r.file);
        ASSERT_FALSE(parsed.result.ok());
        EXPECT_NE(parsed.result.message.find(r.says), std::string::npos) << parsed.result.message;
        // A refusal gives no segments at all, even where an earlier one was good by itself, as in
        // the overlap row.
        EXPECT_TRUE(parsed.segments.empty());
    }
}

}  // namespace
}  // namespace unithid::testing
