// SPDX-License-Identifier: MIT
// Image files as unitctl reads and writes them: raw binary (the library's
// own memory image file), Intel HEX, Motorola S-record and (read only) ELF.
// A HEX, S-record or ELF file carries its own addresses; it is read into
// segments, each a run of contiguous addresses, in address order. Reading
// checks every record (characters, length, checksum, type, order of the
// end record) and says which line is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unitctl {

enum class ImageFormat { raw, ihex, srec, elf };

const char* format_name(ImageFormat format);
// "raw" (or "bin", "binary"), "ihex" (or "hex"), "srec" (or "s19", "s28", "s37"), "elf".
std::optional<ImageFormat> format_from_name(std::string_view name);
// By the file's extension, in any case: .hex and .ihex are Intel HEX; .srec,
// .s19, .s28 and .s37 are S-records; .elf and .axf are ELF; anything else is raw.
ImageFormat format_from_extension(std::string_view path);

struct Segment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

struct ImageError {
    std::size_t line = 0;  // 1-based; 0 for an ELF file, which has no lines
    std::string message;
};

struct ParsedImage {
    std::vector<Segment> segments;  // in address order, none empty, none touching another
    std::optional<ImageError> error;
    std::vector<std::string> warnings;  // what was read but is not as it should be
};

ParsedImage parse_ihex(std::string_view text);
ParsedImage parse_srec(std::string_view text);
ParsedImage parse_elf(std::string_view data);
bool is_elf(std::string_view data);

// Whether the first non-blank line of `text` is a sound record of the
// format: a file that is in fact HEX or S-record text.
bool looks_like(ImageFormat format, std::string_view text);

// Text of the segments (address order, none overlapping): Intel HEX with
// 16 data bytes a record and extended linear address records; S-records
// with 16 data bytes a record, S1, S2 or S3 by the highest address but no
// narrower than `min_address_bytes` (2, 3 or 4), a count record and the
// matching termination record.
std::string write_ihex(const std::vector<Segment>& segments);
std::string write_srec(const std::vector<Segment>& segments, int min_address_bytes = 2);
// The narrowest S-record address an extension asks for: 3 for .s28, 4 for .s37, else 2.
int srec_address_bytes_for(std::string_view path);

}  // namespace unitctl
