// SPDX-License-Identifier: MIT
// Fuzz target: the library's ELF reader (src/image/elf_scan.cpp). Whatever
// the file, it either says why not or gives segments in address order, none
// empty, none touching another, all below 4 GiB, with the bytes it hands on
// all from within the file (AddressSanitizer watches a copy of exactly its
// size). Segments may share the file's bytes, so together they may hold
// more than the file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/image_scan.h"

using namespace unithid::image;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    MemorySource source(file.data(), file.size());
    std::vector<Segment> segments;
    const ScanResult got = survey(source, Format::elf, 0, segments);
    if (!got.ok()) {
        require(segments.empty() && !got.message.empty());
        return 0;
    }
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        require(segments[i].size > 0);
        require(i == 0 || segments[i].address > end);
        end = std::uint64_t{segments[i].address} + segments[i].size;
        require(end <= 0x100000000ull);
    }
    return 0;
}
