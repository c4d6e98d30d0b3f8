// SPDX-License-Identifier: MIT
// The formats against two tools of their own, srec_cat (srecord) and
// objcopy (binutils), from the library: for the same bytes at the same
// address the library writes the very data records each tool writes (16
// bytes a record), and the same extended linear address records as
// srec_cat; what either tool writes, the library reads back to the bytes
// it was given, and an ELF file's PT_LOAD bytes land where objcopy puts its
// sections (their load addresses, not their run addresses). The records
// the tools choose otherwise are left out of the comparison: a header
// (S0), a count or start record (S5, S7 to S9; HEX 03 and 05), srec_cat's
// extended address of 0 at the start, and objcopy's segment addresses
// (HEX 02) below 1 MiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "image/parsed.h"
#include "support/files.h"

namespace unithid::testing {
namespace {

using image::Format;

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The data and address records of a text image, the records each tool
// chooses for itself left out.
std::vector<std::string> records(const std::string& text, bool keep_hex_addresses) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 9) continue;
        if (line[0] == 'S' && (line[1] < '1' || line[1] > '3')) continue;
        if (line[0] == ':') {
            const std::string type = line.substr(7, 2);
            if (type != "00" && !(keep_hex_addresses && type == "04")) continue;
            if (line == ":020000040000FA") continue;
        }
        out.push_back(line);
    }
    return out;
}

class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"srec_cat", "objcopy", "ld"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed (srecord, binutils)";
    }
    std::string run(const std::string& command) {
        ASSERT_RESULT_ = std::system(command.c_str());
        return text_of(dir / "out");
    }
    std::string text_of(const std::string& path) {
        const Bytes b = read_file(path);
        return std::string(b.begin(), b.end());
    }
    std::string bin(std::size_t n, unsigned seed) {
        std::mt19937 random(seed);
        Bytes data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        write_file(dir / "in.bin", data);
        return std::string(data.begin(), data.end());
    }

    TempDir dir{"differential"};
    int ASSERT_RESULT_ = 0;
};

struct Region {
    std::uint32_t address;
    std::size_t size;
};

const Region kRegions[] = {{0, 1}, {0x0FF0, 9000}, {0xFFF0, 70000}, {0x00FFFFF0, 40}, {0x12345678, 1000}};

TEST_F(Differential, TheLibraryWritesTheRecordsBothToolsWrite) {
    for (const Region& r : kRegions) {
        SCOPED_TRACE(r.address);
        const std::string data = bin(r.size, r.address);
        const std::vector<Segment> segment{{r.address, Bytes(data.begin(), data.end())}};
        const std::string in = dir / "in.bin", out = dir / "out", at = std::to_string(r.address);
        for (Format format : {Format::ihex, Format::srec}) {
            SCOPED_TRACE(image::format_title(format));
            const std::string ours = write_text(format, segment);
            // srec_cat's S-records as wide as the highest address needs, as the
            // library's (srec_cat's own default is each record's width).
            const std::uint64_t top = std::uint64_t{r.address} + r.size - 1;
            const std::string width = top > 0xFFFFFF ? "4" : top > 0xFFFF ? "3" : "2";
            const std::string kind = format == Format::ihex ? "-intel" : "-motorola -address-length=" + width;
            const std::string srec_cat = run("srec_cat " + in + " -binary -offset " + at + " -o " + out + " " + kind +
                                             " -output_block_size=16 -disable=exec_start_address");
            ASSERT_EQ(ASSERT_RESULT_, 0);
            EXPECT_EQ(records(ours, true), records(srec_cat, true));
            const std::string objcopy = run(std::string("objcopy -I binary -O ") +
                                            (format == Format::ihex ? "ihex" : "srec --srec-len=16") +
                                            " --change-addresses " + at + " " + in + " " + out);
            ASSERT_EQ(ASSERT_RESULT_, 0);
            EXPECT_EQ(records(ours, false), records(objcopy, false));
            // And what each tool wrote reads back to the bytes.
            for (const std::string& theirs : {srec_cat, objcopy}) {
                const Parsed back = parse(theirs, format);
                ASSERT_TRUE(back.result.ok()) << back.result.message;
                ASSERT_EQ(back.segments.size(), 1u);
                EXPECT_EQ(back.segments[0].address, r.address);
                EXPECT_EQ(std::string(back.segments[0].data.begin(), back.segments[0].data.end()), data);
            }
        }
    }
}

// An ELF file whose .data runs at 0x30000000 but is loaded at 0x20001000:
// its bytes land at the load address, as objcopy's HEX of it puts them.
TEST_F(Differential, AnElfFilesBytesLandWhereObjcopyPutsThem) {
    const std::string data = bin(5000, 9);
    const std::string script = "SECTIONS { .data 0x30000000 : AT(0x20001000) { *(.data) } }\n";
    write_file(dir / "link.ld", Bytes(script.begin(), script.end()));
    const std::string elf = dir / "fw.elf";
    run("ld -m elf_i386 --oformat elf32-i386 -b binary -T " + (dir / "link.ld") + " -e 0 " + (dir / "in.bin") + " -o " + elf);
    ASSERT_EQ(ASSERT_RESULT_, 0);
    run("objcopy -O ihex " + elf + " " + (dir / "out"));
    ASSERT_EQ(ASSERT_RESULT_, 0);
    const Parsed from_objcopy = parse(text_of(dir / "out"), Format::ihex);
    const Parsed from_elf = parse(text_of(elf), Format::elf);
    ASSERT_TRUE(from_objcopy.result.ok()) << from_objcopy.result.message;
    ASSERT_TRUE(from_elf.result.ok()) << from_elf.result.message;
    ASSERT_EQ(from_objcopy.segments.size(), 1u);
    EXPECT_EQ(from_objcopy.segments[0].address, 0x20001000u);
    EXPECT_EQ(std::string(from_objcopy.segments[0].data.begin(), from_objcopy.segments[0].data.end()), data);
    // The ELF segment holds .data at the same address (and may hold more
    // around it: the headers a linker puts in the first page).
    bool found = false;
    for (const auto& s : from_elf.segments) {
        if (s.address > 0x20001000u || s.address + s.data.size() < 0x20001000u + data.size()) continue;
        const auto from = s.data.begin() + (0x20001000u - s.address);
        found = std::string(from, from + static_cast<std::ptrdiff_t>(data.size())) == data;
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace unithid::testing
