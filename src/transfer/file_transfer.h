// SPDX-License-Identifier: MIT
// File transfer: memory image files (the raw bytes of a region, no header)
// to and from the unit's memory. It reaches the unit only through the two
// memory operations of UnitMemory, so it knows nothing of reports or
// devices and runs as well against a scripted memory.
#pragma once

#include <cstdint>

namespace unithid {

// The unit's memory as file transfer uses it. Results as the memory
// transfer gives them: 0 done, anything else the failure to pass on.
class UnitMemory {
public:
    virtual ~UnitMemory() = default;
    // Writes one part of at most 4096 bytes that never crosses a page.
    virtual std::int32_t write_part(const std::uint8_t* data, std::uint32_t address,
                                    std::uint16_t length) = 0;
    // Reads one chunk of at most 65535 bytes.
    virtual std::int32_t read_chunk(std::uint8_t* buffer, std::uint32_t address,
                                    std::uint16_t size) = 0;
};

// Reads `size` bytes at `address` into the file `path`, which is replaced
// only once the whole region has arrived intact: 0 done, -1 the file could
// not be opened or written, else the failed chunk's result.
std::int32_t read_to_file(UnitMemory& memory, const char* path, std::uint32_t address,
                          std::uint32_t size);

// Writes the whole file `path` to the unit's memory at `address`: 0 done,
// -1 the file could not be opened or read, else the failed part's result.
std::int32_t write_from_file(UnitMemory& memory, const char* path, std::uint32_t address);

}  // namespace unithid
