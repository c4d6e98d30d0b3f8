// SPDX-License-Identifier: MIT
// Writing images as text, streamed: the bytes of contiguous runs in, Intel
// HEX or S-record lines out, through a buffer of a few pages to an Output
// (an image file, a host's writer). The lines are those srec_cat and
// objcopy write for the same bytes:
//   - Intel HEX: 16 data bytes a record, never across a 64 KiB block, an
//     extended linear address record (type 04) before the first record of
//     each block but block 0, and the end-of-file record :00000001FF.
//   - S-record: an S0 header of no data, 16 data bytes a record, S1, S2 or
//     S3 by the highest address (no narrower than asked), a count record
//     (S5, or S6 past 65535 records) and the matching termination record
//     (S9, S8, S7) with start address 0.
// Every line ends in LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/image_scan.h"

namespace unithid::image {

class Output {
public:
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;

protected:
    ~Output() = default;
};

class TextWriter {
public:
    // `top`: the highest address that will be written (the S-record width
    // follows it); `min_address_bytes`: 2, 3 or 4 (S-records only).
    TextWriter(Format format, Output& out, std::uint64_t top, int min_address_bytes = 2);
    // Bytes at `address`; a run that does not follow on from the last
    // starts a record of its own. False when the output failed.
    bool put(std::uint64_t address, const std::uint8_t* data, std::size_t size);
    // The closing records, and everything still buffered out.
    bool finish();

private:
    void flush_record();
    bool drain(bool all);
    void hex_line(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t size);
    void srec_line(int type, std::uint32_t address, int address_bytes, const std::uint8_t* data, std::size_t size);

    Format format_;
    Output& out_;
    int width_ = 2;
    std::string text_;
    std::uint64_t record_ = 0;  // the address of the record being filled
    std::uint8_t fill_[16];
    std::size_t filled_ = 0;
    std::uint32_t upper_ = 0;   // HEX: the extended linear address in force
    std::uint64_t records_ = 0;  // S-record: data records written
    bool failed_ = false;
};

}  // namespace unithid::image
