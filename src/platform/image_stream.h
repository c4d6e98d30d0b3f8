// SPDX-License-Identifier: MIT
// The image stream seam: an image file read in pieces, from its start, again
// from its start, or from any offset, so that an image of any size is read
// with a buffer of a few pages (src/image/, and write_from_file's two
// passes). POSIX: image_stream_posix.cpp; Windows: image_stream_windows.cpp.
//
// What the library relies on:
//   - open() takes a regular file only: a directory, a FIFO, a device or a
//     terminal is refused at once (never waited on), with its FileProblem;
//     a file that cannot be opened gives the system's error.
//   - size() is what the file system states (0 for a pseudo-file that has
//     content all the same; read() reads that content to its end).
//   - read() and seek() never translate bytes; offsets are 64-bit.
//   - Other openers are not restricted, as with the image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/image_file.h"

namespace unithid {

class ImageStream {
public:
    ImageStream();
    ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    // Opens a regular file for reading; false with problem() saying why.
    bool open(const char* path);
    std::uint64_t size() const { return size_; }
    // Up to `length` bytes from the current position into `buffer`; `got`
    // is 0 at the end of the file. False on a read error.
    bool read(std::uint8_t* buffer, std::size_t length, std::size_t& got);
    // Moves to `offset` from the start. False on an error.
    bool seek(std::uint64_t offset);
    void close();
    const FileProblem& problem() const { return problem_; }

private:
    struct State;

    bool refuse(FileProblem::Kind kind);
    bool system_failure();

    std::unique_ptr<State> state_;
    std::uint64_t size_ = 0;
    FileProblem problem_;
};

}  // namespace unithid
