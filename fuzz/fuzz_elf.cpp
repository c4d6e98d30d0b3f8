// SPDX-License-Identifier: MIT
// Fuzz target: unitctl's ELF reader. Whatever the file, it either says why
// not or gives segments in address order, none empty, none touching
// another, all below 4 GiB; never a read outside the file (AddressSanitizer
// watches a copy of exactly its size). Segments may share the file's bytes,
// so together they may hold more than the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/unitctl/image_format.h"

using namespace unitctl;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    const ParsedImage parsed = parse_elf(file);
    if (parsed.error) {
        require(parsed.segments.empty() && !parsed.error->message.empty());
        return 0;
    }
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < parsed.segments.size(); ++i) {
        const Segment& s = parsed.segments[i];
        require(!s.data.empty());
        require(i == 0 || s.address > end);
        end = std::uint64_t{s.address} + s.data.size();
        require(end <= 0x100000000ull);
    }
    return 0;
}
