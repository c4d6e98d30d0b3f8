// SPDX-License-Identifier: MIT
// File transfer: memory image files (the raw bytes of a region, no header)
// to and from the unit's memory, and the same transfers from and into a
// host's buffer. It reaches the unit only through the two memory operations
// of UnitMemory, so it knows nothing of reports or devices and runs as well
// against a scripted memory.
#pragma once

#include <cstdint>
#include <limits>

namespace unithid {

// What a transfer returns when its UnitMemory stopped it (go_on or begin
// said no, or an operation returned it). The eleven's memories never stop
// a transfer, so they never see it.
inline constexpr std::int32_t kTransferStopped = std::numeric_limits<std::int32_t>::min();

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

    // What a memory may add (the handle interface's does; the defaults
    // change nothing):
    // Before anything is sent: the region the transfer will move; false
    // stops it.
    virtual bool begin(std::uint32_t /*address*/, std::uint64_t /*total*/) { return true; }
    // Before each part of a write: false stops it there, between pages.
    virtual bool go_on() { return true; }
    // A file operation failed (`what`: "open", "read", "write"), told at
    // once, while the system's error still says why.
    virtual void file_failed(const char* /*what*/, const char* /*path*/) {}
};

// Reads `size` bytes at `address` into the file `path`, which is replaced
// only once the whole region has arrived intact: 0 done, -1 the file could
// not be opened or written, else the failed chunk's result.
std::int32_t read_to_file(UnitMemory& memory, const char* path, std::uint32_t address,
                          std::uint32_t size);

// Writes the whole file `path` to the unit's memory at `address`: 0 done,
// -1 the file could not be opened or read, else the failed part's result.
std::int32_t write_from_file(UnitMemory& memory, const char* path, std::uint32_t address);

// Writes `length` bytes of `data` at `address`, in parts that never cross a
// page, with write_from_file's lines: 0 done, else the failed part's result.
std::int32_t write_from_buffer(UnitMemory& memory, const std::uint8_t* data,
                               std::uint32_t length, std::uint32_t address);

// Reads `size` bytes at `address` into `data` (null only for 0 bytes), with
// read_to_file's lines:
// 0 done, else the failed chunk's result (`data` then holds what came).
std::int32_t read_to_buffer(UnitMemory& memory, std::uint8_t* data, std::uint32_t address,
                            std::uint32_t size);

}  // namespace unithid
