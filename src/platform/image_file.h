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
//     place; a FIFO that nobody reads is refused at open. in_place() says
//     so, and written() how many bytes went out: what its reader has.
//   - A target whose name the writer could not replace (another user's
//     file in a sticky directory, a file mounted over its name), or that
//     opening the path as given would refuse (a link the kernel protects),
//     is refused at open.
//   - A replaced file keeps what it was besides its content: on POSIX its
//     mode, set-ID bits, group (where the caller may set it), owner (where
//     root replaces it), ACL and extended attributes; on Windows its
//     attributes, creation time, access rights and alternate data streams.
//   - Every failed step leaves a FileProblem of its own: the system's error
//     read at the moment the system call failed, or the library's own
//     refusal with no system error behind it, never a stale error code.
//
// Memory image files on disk. ImageWriter writes a new image beside its
// target and puts it in place only on commit(): an image that is abandoned,
// or a process killed mid-transfer, leaves the target as it was and no file
// behind (the new image is an unnamed O_TMPFILE until the moment it is put in
// place, where the platform allows). A temporary file that a kill leaves all
// the same (in that moment, or where there is no O_TMPFILE) is removed by a
// later image for the same target once it is an hour old. Images are read
// through platform/image_stream.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace unithid {

// Why an image file step failed: a system call failed (its error code), or
// the library refused the file itself. A refusal carries the system's error
// only where it says what the system would have answered (noted below).
struct FileProblem {
    enum class Kind : std::uint8_t {
        none,
        system,       // `system_error` says why
        directory,    // a directory where a file is needed
        not_regular,  // a FIFO, a device or a socket where a regular file is needed
        too_large,    // a file of 4 GiB or more
        shorter,      // a file that held fewer bytes than it stated: `stated`, `held`
        mount_point,  // a file mounted over its name (a bind mount): never replaced
        no_reader,    // a FIFO that nobody reads (`system_error`: ENXIO)
        beside,       // no new file could be made in its directory: `system_error`
        sticky,       // another user's file in a sticky directory (`system_error`: EPERM)
        changed,      // the file at the path changed while it was being opened
        no_memory,    // no memory could be had for a step
    };
    Kind kind = Kind::none;
    int system_error = 0;  // errno, or the Windows error code; 0 for a refusal
    std::uint64_t stated = 0;  // shorter: the size the file states
    std::uint64_t held = 0;    // shorter: the bytes it held

    static FileProblem refusal(Kind kind, int error = 0) { return {kind, error, 0, 0}; }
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
    // Whether the target is written in place (a device, a FIFO), and how
    // many bytes have gone out to it so far.
    bool in_place() const;
    std::uint64_t written() const { return written_; }

private:
    // Each platform's own (its handles and names), in its own file.
    struct State;

    bool prepare(const char* path);
    // The three steps of prepare.
    bool classify_target(const char* path);
    // POSIX: the second half of classify_target, the directory that
    // receives the image bound to the target's name in it.
    bool bind_directory(const char* path);
    bool make_temporary();
    // At open (where a failure refuses the target) and again at commit,
    // after the writes (which clear what they clear: set-ID bits, file
    // capabilities).
    bool carry_over_attributes(bool at_commit);
    bool put_in_place();
    // Adds what went out to written_, also on a failure part-way.
    bool append(const std::uint8_t* data, std::size_t length);
    // Record why a step failed and return false: the system's error of the
    // call that just failed, or a refusal of the library's own.
    bool system_failure();
    bool refuse(FileProblem::Kind kind, int error = 0);

    std::unique_ptr<State> state_;
    FileProblem problem_;
    std::uint64_t written_ = 0;
};

}  // namespace unithid
