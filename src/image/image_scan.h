// SPDX-License-Identifier: MIT
// Reading images: raw binary (the memory image file), Intel HEX, Motorola
// S-record and ELF (the bytes in the file of each PT_LOAD segment, at its
// physical address). A scan reads the source once from its start and hands
// each run of data it finds, in the file's order, to a sink with its
// address and line; it checks every record (characters, length, checksum,
// type, the order of the end record) and stops at the first fault with its
// line. Nothing of the image is kept but the line being read: the caller's
// sink decides what to do with the data (collect the segment table, send
// the bytes, compare them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_source.h"

namespace unithid::image {

enum class Format : std::uint8_t { raw, ihex, srec, elf };

// "raw", "Intel HEX", "S-record", "ELF".
const char* format_title(Format format);
// By the path's extension, in any case: .hex and .ihex are Intel HEX; .srec,
// .s19, .s28 and .s37 are S-records; .elf and .axf are ELF; anything else
// (and no path) is raw.
Format format_from_extension(const char* path);
// The narrowest S-record address a path's extension asks for: 3 bytes for
// .s28, 4 for .s37, else 2.
int srec_address_bytes_for(const char* path);
// What the first bytes of a file (up to 1 KiB) are: ELF by its magic, HEX
// or S-record by a first line that reads as one of their records (sound or
// damaged); raw otherwise.
Format format_of_content(const std::uint8_t* data, std::size_t size);

// Where a scan's data go: `size` bytes at `address` (already moved by the
// base), from line `line` (0 for raw and ELF). False stops the scan.
class DataSink {
public:
    virtual bool data(std::uint32_t address, const std::uint8_t* bytes, std::size_t size, std::size_t line) = 0;

protected:
    ~DataSink() = default;
};

// How a scan ended.
struct ScanResult {
    enum class End : std::uint8_t { done, bad_image, file_failed, stopped };
    End end = End::done;
    std::size_t line = 0;       // bad_image: the line (0 where the format has none)
    std::string message;        // bad_image: what is wrong
    std::string record;         // bad_image: the start of the record at fault, if one is
    FileProblem problem;        // file_failed
    std::vector<std::string> warnings;  // read, but not as it should be
    std::uint64_t bytes = 0;    // the data bytes handed to the sink
    bool ok() const { return end == End::done; }
};

// Reads `source` from its start in `format`, every address moved by `base`;
// data that would pass 0xFFFFFFFF are a fault of the image.
ScanResult scan(Source& source, Format format, std::uint32_t base, DataSink& sink);

// The ELF scan (elf_scan.cpp), which reads the program headers first and
// then each segment's bytes where they are in the file.
ScanResult scan_elf(Source& source, std::uint32_t base, DataSink& sink);

// "0x0000ABCD".
std::string hex32(std::uint64_t value);

}  // namespace unithid::image

namespace unithid::image {

// A run of contiguous addresses in an image.
struct Segment {
    std::uint32_t address = 0;
    std::uint64_t size = 0;
};

// The first pass: scans the whole image and gathers its segments, in
// address order, touching runs joined; data for an address that an earlier
// record gave already are a fault, named by the later line and the earlier.
ScanResult survey(Source& source, Format format, std::uint32_t base, std::vector<Segment>& segments);

}  // namespace unithid::image
