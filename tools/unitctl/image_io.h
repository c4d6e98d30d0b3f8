// SPDX-License-Identifier: MIT
// The files of load, verify and dump, as the tool reads and writes them
// itself: an image read whole and checked before the library is loaded,
// and a dump's target opened before the unit is read, so that a target
// that cannot be written is known before the transfer. "-" is standard
// input or standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/unitctl/image_format.h"

namespace unitctl {

class Context;

// FILE's bytes ("-": standard input's); nothing, with `error` naming the
// file and the reason, when it cannot be read or holds more than 4 GiB.
std::optional<std::vector<std::uint8_t>> read_input(const std::string& path, std::string& error);

// What to load or verify: FILE in FORMAT (by --format, else its
// extension), its segments moved by ADDRESS. `text_check`: a raw file whose
// content is in fact HEX, S-record or ELF is refused (a load without
// --format). Every segment must lie below 4 GiB. kOk, or the failure shown.
struct ImageRequest {
    std::string file;
    ImageFormat format = ImageFormat::raw;
    bool format_given = false;
    std::uint32_t address = 0;
    bool address_given = false;
};
int read_image(Context& context, const ImageRequest& request, bool text_check, std::vector<Segment>& segments);

// A dump's target, opened before the unit is read: standard output, a FIFO
// or device written in place, or a regular file replaced by a new file
// written beside it and renamed over it once complete (the target is as it
// was until then, also after a failure or a cancel).
class Target {
public:
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target();

    bool open(const std::string& path, std::string& error);
    bool write(const void* data, std::size_t size, std::string& error);
    bool commit(std::string& error);
    bool is_stdout() const { return stdout_; }

private:
    void discard();

    std::string path_, temp_;
    std::FILE* file_ = nullptr;
    bool stdout_ = false;
};

// "0x0000ABCD".
std::string hex32(std::uint64_t value);

}  // namespace unitctl
