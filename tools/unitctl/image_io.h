// SPDX-License-Identifier: MIT
// The files of load, verify and dump, as the tool hands them to the
// library, which reads and writes every image itself (src/image/). The
// library reads an image from a regular file, twice (it checks it whole
// before it sends): what is no regular file (standard input "-", a FIFO, a
// terminal) is first copied into a temporary file, a buffer at a time, so
// that no more of it is held in memory and a Ctrl-C is heeded while it is
// read. A dump into standard output, a FIFO or a device goes there through
// the library's writer call as it is made; into a file, the library writes
// it with its image file's guarantees.
#pragma once

#include <cstdint>
#include <string>

namespace unitctl {

class Context;

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Readies FILE ("-": standard input) for the library: kOk, or the
    // failure shown (kBadImage; a cancel's status after a Ctrl-C).
    int open(Context& context, const std::string& file);
    // The path to give the library, and how lines name the file.
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }

private:
    int copy(Context& context, int in, int out);

    std::string path_, name_, remove_;
    int spool_ = -1;
};

// A dump's target that the tool writes itself: standard output, a FIFO or
// a device, written in place. The library's writer call (unithid_write_fn)
// with the target as its user pointer.
class StreamTarget {
public:
    StreamTarget() = default;
    StreamTarget(const StreamTarget&) = delete;
    StreamTarget& operator=(const StreamTarget&) = delete;
    ~StreamTarget();

    // Whether the tool writes FILE itself, rather than the library.
    static bool wanted(const std::string& file);
    // Opens it before the unit is read (a FIFO without a reader is refused
    // at once); false with `error` naming it.
    bool open(const std::string& file, std::string& error);
    bool is_stdout() const { return fd_ == 1; }
    static int write(void* user, const void* data, std::uint32_t size);
    // After the dump: "" or what failed ("standard output: Broken pipe").
    std::string error() const;

private:
    int fd_ = -1;
    int errno_ = 0;
    std::string name_;
};

}  // namespace unitctl
