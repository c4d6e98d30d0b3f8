// SPDX-License-Identifier: MIT
// Fuzz target: the library's Intel HEX and S-record readers (src/image/).
// The first byte picks the format and how the text trickles in, the rest is
// the file. Whatever the text, the survey either names a fault or gives
// segments in address order, none empty, none touching another, all below
// 4 GiB; the same text read a few bytes at a time gives the same answer
// (the line buffer's edges); and what it gives, written out again, reads
// back to the same bytes at the same addresses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "image/image_scan.h"
#include "image/image_text.h"

using namespace unithid::image;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// The text a few bytes a read.
class Trickle final : public Source {
public:
    Trickle(const std::uint8_t* data, std::size_t size, std::size_t step) : inner_(data, size), step_(step) {}
    bool read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override {
        return inner_.read(buffer, length < step_ ? length : step_, got);
    }
    bool seek(std::uint64_t offset) override { return inner_.seek(offset); }
    std::uint64_t size() const override { return inner_.size(); }
    const unithid::FileProblem& problem() const override { return inner_.problem(); }
    const char* name() const override { return "trickle"; }

private:
    MemorySource inner_;
    std::size_t step_;
};

class Bytes final : public DataSink {
public:
    bool data(std::uint32_t address, const std::uint8_t* bytes, std::size_t size, std::size_t) override {
        for (std::size_t i = 0; i < size; ++i) at[address + static_cast<std::uint32_t>(i)] = bytes[i];
        return true;
    }
    std::map<std::uint32_t, std::uint8_t> at;
};

class Text final : public Output {
public:
    bool write(const std::uint8_t* data, std::size_t size) override {
        text.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string text;
};

void check_segments(const std::vector<Segment>& segments) {
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        require(segments[i].size > 0);
        require(i == 0 || segments[i].address > end);  // in order, with a gap
        end = std::uint64_t{segments[i].address} + segments[i].size;
        require(end <= 0x100000000ull);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Format format = (data[0] & 1) == 0 ? Format::ihex : Format::srec;
    MemorySource whole(data + 1, size - 1);
    Trickle trickle(data + 1, size - 1, 1 + (data[0] >> 1) % 7);
    std::vector<Segment> segments, trickled;
    const ScanResult got = survey(whole, format, 0, segments);
    const ScanResult again = survey(trickle, format, 0, trickled);
    require(got.end == again.end && got.line == again.line && got.message == again.message);
    require(segments.size() == trickled.size());
    if (!got.ok()) {
        require(!got.message.empty());
        return 0;
    }
    check_segments(segments);
    Bytes bytes;
    require(scan(whole, format, 0, bytes).ok());
    Text out;
    TextWriter writer(format, out, bytes.at.empty() ? 0 : bytes.at.rbegin()->first, 2 + data[0] % 3);
    for (const auto& [address, byte] : bytes.at) require(writer.put(address, &byte, 1));
    require(writer.finish());
    MemorySource back(reinterpret_cast<const std::uint8_t*>(out.text.data()), out.text.size());
    Bytes read_back;
    const ScanResult reread = scan(back, format, 0, read_back);
    require(reread.ok() && reread.warnings.empty());
    require(read_back.at == bytes.at);
    return 0;
}
