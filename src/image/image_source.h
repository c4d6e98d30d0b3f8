// SPDX-License-Identifier: MIT
// Where an image is read from: a file (through the image stream seam) or a
// host's buffer. Both can be read again from the start and from any offset,
// so that an image is checked whole in a first pass before the unit is
// addressed, and sent in a second, with no more of it in memory than a
// buffer of a few pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image_file.h"
#include "platform/image_stream.h"

namespace unithid::image {

class Source {
public:
    virtual ~Source() = default;
    // Up to `length` bytes from the current position; `got` 0 at the end.
    // False on a read error, problem() saying why.
    virtual bool read(std::uint8_t* buffer, std::size_t length, std::size_t& got) = 0;
    virtual bool seek(std::uint64_t offset) = 0;
    // The size the source states (a pseudo-file states 0).
    virtual std::uint64_t size() const = 0;
    virtual const FileProblem& problem() const = 0;
    // How reasons name the image: its path, or "the image in memory".
    virtual const char* name() const = 0;
    // The path, for extension rules; null for a buffer.
    virtual const char* path() const { return nullptr; }
};

class MemorySource final : public Source {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override;
    bool seek(std::uint64_t offset) override;
    std::uint64_t size() const override { return size_; }
    const FileProblem& problem() const override { return problem_; }
    const char* name() const override { return "the image in memory"; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    FileProblem problem_;
};

class FileSource final : public Source {
public:
    explicit FileSource(const char* path) : path_(path) {}
    // False (problem() says why) when the file cannot be opened for reading.
    bool open() { return stream_.open(path_); }
    bool read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override {
        return stream_.read(buffer, length, got);
    }
    bool seek(std::uint64_t offset) override { return stream_.seek(offset); }
    std::uint64_t size() const override { return stream_.size(); }
    const FileProblem& problem() const override { return stream_.problem(); }
    const char* name() const override { return path_; }
    const char* path() const override { return path_; }

private:
    const char* path_;
    ImageStream stream_;
};

// A source whose every read first asks whether to go on (false: a cancel),
// told how far the reading has got: the first pass of a load can be
// cancelled, and a check tell its progress.
class Watched final : public Source {
public:
    using GoOn = bool (*)(void* user, std::uint64_t done, std::uint64_t total);
    Watched(Source& inner, GoOn go_on, void* user) : inner_(inner), go_on_(go_on), user_(user) {}
    bool read(std::uint8_t* buffer, std::size_t length, std::size_t& got) override {
        if (go_on_ != nullptr && !go_on_(user_, done_, inner_.size())) {
            stopped_ = true;
            got = 0;
            return false;
        }
        const bool ok = inner_.read(buffer, length, got);
        done_ += got;
        return ok;
    }
    bool seek(std::uint64_t offset) override {
        done_ = offset;
        return inner_.seek(offset);
    }
    std::uint64_t size() const override { return inner_.size(); }
    const FileProblem& problem() const override { return inner_.problem(); }
    const char* name() const override { return inner_.name(); }
    const char* path() const override { return inner_.path(); }
    bool stopped() const { return stopped_; }

private:
    Source& inner_;
    GoOn go_on_;
    void* user_;
    std::uint64_t done_ = 0;
    bool stopped_ = false;
};

}  // namespace unithid::image
