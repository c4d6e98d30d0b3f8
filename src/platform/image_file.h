// SPDX-License-Identifier: MIT
// The image file seam: memory image files on disk, the one kind of file the
// library writes or reads. POSIX: image_file_posix.cpp; Windows:
// image_file_windows.cpp. Each keeps its state (handles, names in its own
// encoding) in a State of its own, defined in its file.
//
// What the library relies on:
//   - ImageWriter::open refuses at once what can never be written (no such
//     directory, no permission, a directory, a name too long for its file
//     system), before any transfer starts.
//   - Nothing on disk changes before commit(); commit() replaces the target
//     whole, or returns false and leaves it as it was.
//   - A writer destroyed or discarded without commit() leaves no file behind.
//   - A target that is not a regular file (a device, a FIFO) is written in
//     place; a FIFO that nobody reads is refused at open.
//   - A target whose name the writer could not replace (another user's
//     file in a sticky directory), or that opening the path as given would
//     refuse (a link the kernel protects), is refused at open.
//   - ImageReader reads a whole regular file shorter than 4 GiB; one that
//     states a size of 0 (a pseudo-file) is read as a stream to its end.
//
// Memory image files on disk. ImageWriter writes a new image beside its
// target and puts it in place only on commit(): an image that is abandoned,
// or a process killed mid-transfer, leaves the target as it was and no file
// behind (the new image is an unnamed O_TMPFILE until the moment it is put in
// place, where the platform allows). A temporary file that a kill leaves all
// the same (in that moment, or where there is no O_TMPFILE) is removed by a
// later image for the same target once it is an hour old. ImageReader reads
// a whole regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace unithid {

// Why an image file step failed: a system call failed (its error code), or
// the library refused the file itself, with no system error behind it.
struct FileProblem {
    enum class Kind : std::uint8_t {
        none,
        system,       // `system_error` says why
        directory,    // a directory where a file is needed
        not_regular,  // a FIFO, a device or a socket where a regular file is needed
        too_large,    // a file of 4 GiB or more
        shorter,      // a file that held fewer bytes than it stated
    };
    Kind kind = Kind::none;
    int system_error = 0;  // errno, or the Windows error code; 0 for a refusal
};

class ImageWriter {
public:
    ImageWriter();
    ~ImageWriter();
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // Prepares to replace `path`; false when it cannot be written at all
    // (no such directory, no permission, a directory, a target whose name
    // could not be replaced). Nothing on disk changes yet.
    bool open(const char* path);
    // Appends bytes to the new image; false on any write error.
    bool write(const std::uint8_t* data, std::size_t length);
    // Flushes the new image and puts it in place of the target; false when
    // that fails, and the target then keeps its earlier content.
    bool commit();
    // Abandons the new image: the target keeps its earlier content and no
    // file is left. Also what the destructor does without a commit.
    void discard();
    // Why the last open, write or commit failed.
    const FileProblem& problem() const { return problem_; }

private:
    // Each platform's own (its handles and names), in its own file.
    struct State;

    bool prepare(const char* path);
    // The three steps of prepare.
    bool classify_target(const char* path);
    bool make_temporary();
    void carry_over_attributes();
    bool put_in_place();
    bool append(const std::uint8_t* data, std::size_t length);

    std::unique_ptr<State> state_;
    FileProblem problem_;
};

class ImageReader {
public:
    ImageReader();
    ~ImageReader();
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    // Opens a regular file shorter than 4 GiB; false otherwise, and
    // problem() says why (a directory, not a regular file, too large, or
    // the system's error).
    bool open(const char* path);
    std::uint32_t length() const;
    // Reads the whole file into `buffer` of length() bytes; false on an
    // error or a file that held less than it stated.
    bool read_all(std::uint8_t* buffer);
    void close();
    const FileProblem& problem() const { return problem_; }

private:
    struct State;

    bool read_as_stream();
    // Records why a step failed and returns false.
    bool refuse(FileProblem::Kind kind);
    bool system_failure();

    std::unique_ptr<State> state_;
    FileProblem problem_;
};

}  // namespace unithid
