// SPDX-License-Identifier: MIT
// Images to and from the unit's memory, over the two operations of
// UnitMemory (transfer/file_transfer.h), as file transfer is: it knows
// nothing of reports or devices.
//
// A load reads its image twice: a first pass checks it whole and gathers
// its segments (so that an image at fault is refused before the unit is
// addressed, and progress knows its total), a second sends its data as
// they are read, a page at a time, in parts that never cross a 4096-byte
// page; with verify a third reads each run back and compares it. A dump
// reads the region a chunk at a time and writes it as it comes, through
// the image file (replaced only once whole) or a host's output. Whatever
// the image's size, no more of it is held than a few buffers of one chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_scan.h"
#include "image/image_text.h"
#include "transfer/file_transfer.h"

namespace unithid::image {

struct ImageResult {
    enum class End : std::uint8_t {
        done,
        bad_image,    // the image is not valid: `scan` says where and why
        file_failed,  // a file step failed: `step`, `problem`
        unit_failed,  // an exchange with the unit failed: `unit`
        cancelled,    // between pages of a write, or at a report of a read
        differs,      // verify: the unit's memory is not the image's
        no_memory,
    };
    End end = End::done;
    ScanResult scan;             // the first pass's: the fault, the warnings
    FileStep step = FileStep::none;
    FileProblem problem;
    Outcome unit;
    std::uint64_t total = 0;     // the bytes to move (written, then read back)
    std::uint64_t moved = 0;     // moved before the end
    std::uint64_t bytes = 0;     // the image's data bytes
    std::size_t segments = 0;
    bool writing = false;        // a failure or cancel while writing (else reading)
    std::uint32_t at = 0;        // unit_failed, differs: the address of the run or the byte
    std::uint8_t unit_byte = 0, image_byte = 0;  // differs
    bool ok() const { return end == End::done; }
};

// The first pass alone: checks the image and gives its segments. `go_on`
// (may be null) is asked before each read: false cancels the check.
ImageResult check_image(Source& source, Format format, std::uint32_t base, std::vector<Segment>& segments,
                        Watched::GoOn go_on = nullptr, void* user = nullptr);

// Loads the image: checked, then sent; with `verify` read back and compared.
ImageResult load_image(UnitMemory& memory, Source& source, Format format, std::uint32_t base, bool verify);
// Compares the unit's memory with the image; writes nothing.
ImageResult verify_image(UnitMemory& memory, Source& source, Format format, std::uint32_t base);

// Reads `size` bytes at `address` into `out` as an image of `format` (raw,
// ihex or srec; S-records no narrower than `min_address_bytes`).
ImageResult dump_image(UnitMemory& memory, Output& out, Format format, std::uint32_t address, std::uint32_t size,
                       int min_address_bytes);
// The same into the image file at `path`, which is replaced only once the
// whole image is written and flushed; one that cannot be written is
// refused before the unit is addressed.
ImageResult dump_to_file(UnitMemory& memory, const char* path, Format format, std::uint32_t address,
                         std::uint32_t size);

}  // namespace unithid::image
