// SPDX-License-Identifier: MIT
// Fuzz target: unitctl's Intel HEX and S-record readers. The first byte
// picks the format, the rest is the file. Whatever the text, the reader
// either names a line or gives segments in address order, none empty, none
// touching another, all below 4 GiB; and what it gives, written out again,
// reads back to the same segments.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/unitctl/image_format.h"

using namespace unitctl;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void check_segments(const std::vector<Segment>& segments) {
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        require(!s.data.empty());
        require(i == 0 || s.address > end);  // in order, with a gap
        end = std::uint64_t{s.address} + s.data.size();
        require(end <= 0x100000000ull);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool hex = (data[0] & 1) == 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const ParsedImage parsed = hex ? parse_ihex(text) : parse_srec(text);
    if (parsed.error) {
        require(parsed.segments.empty());
        require(!parsed.error->message.empty());
        return 0;
    }
    check_segments(parsed.segments);
    const std::string again = hex ? write_ihex(parsed.segments) : write_srec(parsed.segments, 2 + data[0] % 3);
    const ParsedImage back = hex ? parse_ihex(again) : parse_srec(again);
    require(!back.error && back.warnings.empty());
    require(back.segments.size() == parsed.segments.size());
    for (std::size_t i = 0; i < back.segments.size(); ++i) {
        require(back.segments[i].address == parsed.segments[i].address);
        require(back.segments[i].data == parsed.segments[i].data);
    }
    return 0;
}
