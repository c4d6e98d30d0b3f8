// SPDX-License-Identifier: MIT
#include "tools/unitctl/image_io.h"

#include <cerrno>
#include <cinttypes>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

// Turns an input file into address segments and puts output where the user asked for it. On the
// way in, read_image takes the whole file through read_input, then hands it to raw_image or to the
// parser of its format, and a failure is reported through the Context. On the way out, a Target is
// used in the order open, write, commit. A regular file is written under a temporary name that
// cancel is told of, and only commit moves it over the target. A Target destroyed before that
// discards what it wrote.
const char* format_title(ImageFormat f) {
    switch (f) {
        case ImageFormat::ihex: return "Intel HEX";
        case ImageFormat::srec: return "S-record";
        case ImageFormat::elf: return "ELF";
        case ImageFormat::raw: break;
    }
    return "raw";
}

// Must not be called for raw, which would fall through to the ELF parser; read_image branches off
// before.
ParsedImage parse(ImageFormat format, const std::vector<std::uint8_t>& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (format == ImageFormat::ihex) return parse_ihex(text);
    if (format == ImageFormat::srec) return parse_srec(text);
    return parse_elf(text);
}

// A raw image: the whole file at ADDRESS, refused when it would run past
// 0xFFFFFFFF or (unasked) when it is in fact another format.
int raw_image(Context& c, const ImageRequest& r, bool text_check, std::vector<std::uint8_t> data,
              std::vector<Segment>& segments) {
    // This view points into `data`, so it must not be used after the move at the end.
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (text_check && !r.format_given)
        for (ImageFormat f : {ImageFormat::ihex, ImageFormat::srec, ImageFormat::elf})
            if (looks_like(f, text))
                return c.fail(r.file + ": looks like " + format_title(f) + (f == ImageFormat::elf ? "" : " text") +
                              "; give --format " + format_name(f) + ", or --format raw to send it as it is");
    // Has to come before the range check: with address 0 and size 0 the sum minus 1 would wrap to
    // a huge value and refuse an empty file.
    if (data.empty()) return kOk;
    // Computed in 64 bits for the last byte, not the one after it: 256 bytes at 0xFFFFFF00 end at
    // 0xFFFFFFFF and pass, 257 do not.
    if (std::uint64_t{r.address} + data.size() - 1 > 0xFFFFFFFFull)
        return c.fail(r.file + ": " + std::to_string(data.size()) + " bytes at " + hex32(r.address) +
                      " run past 0xFFFFFFFF");
    segments.push_back(Segment{r.address, std::move(data)});
    return kOk;
}

}  // namespace

std::string hex32(std::uint64_t v) {
    // Eight digits are a minimum, so a larger value shows up to 16; with "0x" and the terminator
    // that is 19 characters.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX64, v);
    return buf;
}

std::optional<std::vector<std::uint8_t>> read_input(const std::string& path, std::string& error) {
    const bool std_in = path == "-";
    if (std_in) os::binary_mode(0);
    std::FILE* f = std_in ? stdin : std::fopen(path.c_str(), "rb");
    const std::string name = std_in ? "standard input" : path;
    if (f == nullptr) {
        error = name + ": " + os::error_text(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    std::size_t n = 0;
    std::uint64_t total = 0;  // counted apart: a 32-bit size_t cannot say "more"
    bool large = false;
    while (!large && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        total += n;
        large = total > 0xFFFFFFFFull;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart. errno is
    // saved next, since fclose may change it.
    const bool failed = std::ferror(f) != 0;
    const int e = errno;
    if (!std_in) std::fclose(f);
    if (large || failed) {
        error = name + ": " + (large ? std::string("larger than 4 GiB") : os::error_text(e));
        return std::nullopt;
    }
    return data;
}

int read_image(Context& c, const ImageRequest& r, bool text_check, std::vector<Segment>& segments) {
    std::string error;
    auto data = read_input(r.file, error);
    if (!data) return c.fail("cannot read " + error);
    if (r.format == ImageFormat::raw) return raw_image(c, r, text_check, std::move(*data), segments);
    ParsedImage parsed = parse(r.format, *data);
    if (parsed.error) {
        if (parsed.error->line > 0) c.fields.add("line", parsed.error->line);
        const std::string where = parsed.error->line > 0 ? ": line " + std::to_string(parsed.error->line) : "";
        return c.fail(r.file + where + ": " + parsed.error->message + " (" + format_title(r.format) + ")");
    }
    for (const auto& w : parsed.warnings) std::fprintf(stderr, "unitctl: warning: %s: %s\n", r.file.c_str(), w.c_str());
    for (auto& s : parsed.segments) {
        // The request's address is an offset here, added to the file's own. A segment at
        // 0x08000000 moved by 0xF8000000 would start at 0x100000000; the 64-bit sum keeps that
        // visible where 32 bits would wrap to 0.
        const std::uint64_t start = std::uint64_t{s.address} + r.address;
        if (start + s.data.size() - 1 > 0xFFFFFFFFull)
            return c.fail(r.file + ": the segment at " + hex32(s.address) + " (" + std::to_string(s.data.size()) +
                          " bytes) moved by " + hex32(r.address) + " runs past 0xFFFFFFFF");
        s.address = static_cast<std::uint32_t>(start);
    }
    // Assigned only once every segment has passed, so a failure leaves the caller's vector as it
    // was.
    segments = std::move(parsed.segments);
    return kOk;
}

Target::~Target() { discard(); }

// May run more than once: after a commit or an earlier discard both members are empty and nothing
// happens. The file is closed before it is removed, as some platforms require, and standard output
// is left open.
void Target::discard() {
    if (file_ != nullptr && !stdout_) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        cancel::forget_temporary();
        temp_.clear();
    }
}

bool Target::open(const std::string& path, std::string& error) {
    path_ = path;
    // Keeps a value left by an earlier call from being reported as the reason below.
    errno = 0;
    // Standard output by its name (/dev/stdout) is taken as "-": it may be
    // a regular file there, which a rename would not replace.
    if (path == "-" || os::is_standard_output(path)) {
        // Text already buffered goes out before the stream's mode changes.
        std::fflush(stdout);
        os::binary_mode(1);
        stdout_ = true;
        file_ = stdout;
        return true;
    }
    if (os::is_directory(path)) {
        error = path + ": is a directory";
        return false;
    }
    if (os::is_special_file(path)) {
        // A FIFO or a device (/dev/stdout) is written in place: a rename
        // would put a regular file where it was.
        file_ = os::open_special(path);
    } else {
        // A non-empty temp_ is what later tells commit to rename and discard to remove; for a
        // special file it stays empty.
        file_ = os::create_beside(path, temp_);
        if (file_ != nullptr) cancel::keep_temporary(temp_);
    }
    if (file_ == nullptr) {
        error = path + ": " + (errno == ENXIO ? std::string("a FIFO with no reader") : os::error_text(errno));
        // No file was created, so discard must find no name to remove.
        temp_.clear();
        return false;
    }
    return true;
}

bool Target::write(const void* data, std::size_t size, std::string& error) {
    // Success only means the stream took the bytes; a full disk may not show until commit flushes
    // them.
    if (size == 0 || std::fwrite(data, 1, size, file_) == size) return true;
    error = (stdout_ ? std::string("standard output") : path_) + ": " + os::error_text(errno);
    return false;
}

bool Target::commit(std::string& error) {
    const std::string name = stdout_ ? std::string("standard output") : path_;
    bool ok = std::fflush(file_) == 0;
    int e = errno;
    if (!stdout_) {
        // fclose stands first so that it runs even when the flush failed.
        ok = std::fclose(file_) == 0 && ok;
        if (!ok) e = errno;
    }
    // The stream is closed by now, or is standard output; clearing the pointer keeps discard from
    // closing it again.
    file_ = nullptr;
    // The rename waits for a clean flush and close, so a partly written file does not replace the
    // target.
    if (ok && !temp_.empty()) {
        ok = os::replace_file(temp_, path_);
        e = errno;
        if (ok) {
            cancel::forget_temporary();
            temp_.clear();
        }
    }
    if (!ok) {
        error = name + ": " + os::error_text(e);
        discard();
    }
    return ok;
}

}  // namespace unitctl
