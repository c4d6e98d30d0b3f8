// SPDX-License-Identifier: MIT
// The memory commands: read and write a few bytes (unithid_read_memory,
// unithid_write_memory), dump a region into a file, load an image file and
// verify the unit's memory against one: the library's image calls, which
// read and write every format themselves (unithid_check_image, _load_image,
// _verify_image, _dump_image, _dump_image_to). The tool readies only what
// the library does not take as a file (image_io.h).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cinttypes>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/fleet.h"
#include "tools/unitctl/watch.h"
#include "tools/unitctl/image_io.h"
#include "tools/unitctl/names.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"
#include "tools/unitctl/sha256.h"
#include "tools/unitctl/station.h"

namespace unitctl::memory {
namespace {

// "0x0000ABCD".
std::string hex32(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX64, v);
    return buf;
}

// The exact count comes first, and the rounded form joins it from 1024 up: 1 gives "1 byte", 512
// gives "512 bytes", and 2048 gives "2048 bytes" with the human_bytes text in brackets.
std::string sized(std::uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + (bytes >= 1024 ? " (" + human_bytes(bytes) + ")" : "");
}

// "after 88.0 KiB of 256.0 KiB"
std::string after(const Context& c) {
    return " after " + human_bytes(c.progress.done()) + " of " + human_bytes(c.progress.total());
}

// The rate is in units of 1000 bytes, not 1024: 256000 bytes in 2 seconds give 128.0. A time of
// zero yields a rate of 0 instead of a division by zero, which matters for a load without data.
void add_rate(Context& c, std::uint64_t bytes, double seconds) {
    c.fields.add("bytes", bytes).add("seconds", seconds);
    c.fields.add("rate_kBps", seconds > 0 ? static_cast<double>(bytes) / 1000 / seconds : 0.0);
}

std::string rate_text(std::uint64_t bytes, double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s, %s", seconds,
                  human_rate(seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0).c_str());
    return buf;
}

// --- The parts of load, verify and dump. ---

// The formats by name, as --format takes them, with the library's codes.
struct FormatName {
    const char* name;
    std::int32_t code;
};
constexpr FormatName kFormats[] = {{"raw", UNITHID_IMAGE_RAW},  {"bin", UNITHID_IMAGE_RAW},  {"binary", UNITHID_IMAGE_RAW},
                                   {"ihex", UNITHID_IMAGE_IHEX}, {"hex", UNITHID_IMAGE_IHEX}, {"srec", UNITHID_IMAGE_SREC},
                                   {"s19", UNITHID_IMAGE_SREC}, {"s28", UNITHID_IMAGE_SREC}, {"s37", UNITHID_IMAGE_SREC},
                                   {"elf", UNITHID_IMAGE_ELF}};

const char* format_name(std::int32_t code) {
    switch (code) {
        case UNITHID_IMAGE_IHEX: return "ihex";
        case UNITHID_IMAGE_SREC: return "srec";
        case UNITHID_IMAGE_ELF: return "elf";
        case UNITHID_IMAGE_AUTO: return "auto";
        default: return "raw";
    }
}

std::string lower(std::string text) {
    for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Whether the library takes FILE for raw by its extension (it chooses the
// format; the tool asks only to know whether ADDRESS is needed).
bool raw_by_extension(const std::string& file) {
    const auto slash = file.find_last_of("/\\");
    const std::string name = lower(slash == std::string::npos ? file : file.substr(slash + 1));
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return true;
    for (const char* ext : {"hex", "ihex", "srec", "s19", "s28", "s37", "elf", "axf"})
        if (name.compare(dot + 1, std::string::npos, ext) == 0) return false;
    return true;
}

// --format, given or not; `formats` names those the command takes.
class FormatOption {
public:
    FormatOption(CLI::App& s, const char* formats)
        : option_(s.add_option("--format", text_, std::string(formats) + " (default: by FILE's extension)")
                      ->type_name("FORMAT")) {}
    // The library's code for --format, UNITHID_IMAGE_AUTO when it was not
    // given. Only while the command line is parsed.
    std::int32_t take() const {
        if (option_->count() == 0) return UNITHID_IMAGE_AUTO;
        for (const auto& f : kFormats)
            if (lower(text_) == f.name) return f.code;
        throw UsageError{"FORMAT: unknown format '" + text_ + "' (raw, ihex, srec or elf)"};
    }

private:
    std::string text_;
    const CLI::Option* option_;
};

// What a load or verify hands the library, and the image's segments from
// its check.
struct ImageRequest {
    std::string file;
    std::int32_t format = UNITHID_IMAGE_AUTO;
    std::uint32_t address = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> segments;
    std::uint64_t bytes = 0;
};

void add_segment(void* user, std::uint32_t address, std::uint64_t size) {
    try {
        auto* r = static_cast<ImageRequest*>(user);
        r->segments.emplace_back(address, size);
        r->bytes += size;
    } catch (...) {  // nothing escapes into the library
    }
}

void warn(void*, const char* line) {
    const std::string text = line;
    std::fprintf(stderr, "unitctl: %s\n", text.rfind(">>> ", 0) == 0 ? text.c_str() + 4 : text.c_str());
}

int check_cancel(void*, std::uint64_t, std::uint64_t) { return cancel::requested() ? 1 : 0; }

std::vector<JsonObject> segments_json(const ImageRequest& r) {
    std::vector<JsonObject> out;
    for (const auto& s : r.segments) {
        JsonObject j;
        j.add("address", s.first).add("bytes", s.second);
        out.push_back(j);
    }
    return out;
}

// The first difference of a verify, into the JSON object.
void add_difference(Context& c) {
    std::uint32_t at = 0;
    if (c.library->image_difference(c.unit, &at, nullptr, nullptr) == 1) c.fields.add("first_difference", at);
    c.fields.add("verified", false);
}

// --- Load and verify: FILE [ADDRESS], checked whole by the library before
// the unit is opened. ---

class ImageJob : public Job {
public:
    void take(const Options&, const Operands& operands) override {
        file_ = operands[0];
        if (file_.empty()) throw UsageError{"FILE: empty path"};
        request_.format = format_.take();
        if (operands.size() > 1) {
            request_.address = parse_u32("ADDRESS", operands[1]);
        } else if (request_.format == UNITHID_IMAGE_RAW ||
                   (request_.format == UNITHID_IMAGE_AUTO && (file_ == "-" || raw_by_extension(file_)))) {
            throw UsageError{name_ + ": missing argument ADDRESS (a raw FILE has no addresses)"};
        }
    }
    int prepare(Context& c) override {
        const int status = input_.open(c, file_);
        request_.file = input_.path();
        return status;
    }
    int check(Context& c) override {
        const std::int32_t r = c.library->check_image(request_.file.c_str(), request_.format, request_.address,
                                                      verify_only_ ? UNITHID_VERIFY : 0, add_segment, warn,
                                                      check_cancel, &request_);
        if (r == UNITHID_OK) return kOk;
        if (r == UNITHID_CANCELLED || cancel::requested()) return c.interrupted();
        add_file(c);
        if (const std::uint32_t line = c.library->image_line(nullptr); line > 0) c.fields.add("line", line);
        std::string why = c.library->reason(nullptr);
        if (input_.name() != request_.file) why = replaced(why, request_.file, input_.name());
        why = printable(why);
        return c.fail(why, r == UNITHID_E_FILE || r == UNITHID_E_IMAGE ? kBadImage : kFailed);
    }

protected:
    ImageJob(CLI::App& s, bool verify_only)
        : name_(s.get_name()), format_(s, "raw, ihex, srec or elf"), verify_only_(verify_only) {
        add_operand(s, "FILE");
        add_operand(s, "ADDRESS", Arity::optional);
    }
    static std::string replaced(std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }
    // FILE in the JSON object: its name, and its bytes where it is not UTF-8.
    void add_file(Context& c) const {
        c.fields.add("file", file_ == "-" ? std::string("standard input") : file_);
        if (!is_utf8(file_)) c.fields.add("file_bytes", hex_bytes(file_));
    }
    // A library call on the image, its failure shown with the input's name.
    int image_call(Context& c, const char* function, std::int32_t result) {
        if (result == UNITHID_E_DIFFERS) add_difference(c);
        return c.check(function, result);
    }

    std::string file_;
    ImageRequest request_;
    InputFile input_;

private:
    std::string name_;
    FormatOption format_;
    bool verify_only_;
};

class Load final : public ImageJob {
public:
    explicit Load(CLI::App& s) : ImageJob(s, false) {
        s.add_flag("--verify", verify_,
                   "read each segment back afterwards and compare; exit status 4 names the first address that "
                   "differs");
        s.add_flag("--reset", reset_,
                   "reset the unit after a successful load (and verify); one that re-enumerates is found again "
                   "by its serial number");
    }
    int run(Context& c) override;

private:
    bool verify_ = false, reset_ = false;
};

int Load::run(Context& c) {
    const ImageRequest& r = request_;
    add_file(c);
    c.fields.add("format", format_name(r.format)).add("segments", segments_json(r));
    c.progress.start(verify_ ? "load+verify" : "load", r.bytes * (verify_ ? 2 : 1));
    c.cancel_detail = [&c, &r] {
        const std::uint64_t done = c.progress.done();
        if (done >= r.bytes) return after(c) + "; the image is written, its verify not done";
        if (r.segments.size() == 1)
            return after(c) + "; the unit holds the first " + std::to_string(done) + " bytes from " +
                   hex32(r.segments.front().first);
        return after(c) + "; the parts before are written, none in part";
    };
    c.begin_call();
    const std::int32_t result =
        c.library->load_image(c.unit, r.file.c_str(), r.format, r.address, verify_ ? UNITHID_VERIFY : 0);
    if (const int st = image_call(c, "unithid_load_image", result); st != kOk) return st;
    const double seconds = c.progress.seconds();
    c.progress.erase();
    for (const auto& s : r.segments) c.say("wrote %s at %s\n", sized(s.second).c_str(), hex32(s.first).c_str());
    if (r.segments.empty()) c.say("nothing written: %s holds no data\n", input_.name().c_str());
    else c.say("load: %s in %u segment(s), %s\n", sized(r.bytes).c_str(), static_cast<unsigned>(r.segments.size()),
               rate_text(r.bytes * (verify_ ? 2 : 1), seconds).c_str());
    add_rate(c, r.bytes, seconds);
    if (verify_) {
        c.fields.add("verified", true).add("verified_bytes", r.bytes);
        c.say("verified: %" PRIu64 " bytes match %s\n", r.bytes, input_.name().c_str());
    }
    if (!reset_) return kOk;
    if (const int st = c.interrupted(); st != kOk) return st;
    return reset_and_find_again(c);
}

class Verify final : public ImageJob {
public:
    explicit Verify(CLI::App& s) : ImageJob(s, true) {}
    int run(Context& c) override {
        const ImageRequest& r = request_;
        add_file(c);
        c.fields.add("format", format_name(r.format));
        c.progress.start("verify", r.bytes);
        c.cancel_detail = [&c] { return after(c) + "; nothing was written"; };
        c.begin_call();
        const std::int32_t result = c.library->verify_image(c.unit, r.file.c_str(), r.format, r.address);
        if (const int st = image_call(c, "unithid_verify_image", result); st != kOk) return st;
        c.progress.erase();
        c.fields.add("verified", true).add("verified_bytes", r.bytes);
        c.say("verified: %" PRIu64 " bytes match %s\n", r.bytes, input_.name().c_str());
        return kOk;
    }
};

// --- A station: FILE into each unit as it arrives (station.h). ---

class Station final : public ImageJob {
public:
    explicit Station(CLI::App& s) : ImageJob(s, false) {
        s.add_flag("--verify", settings_.verify,
                   "read each unit's image back after its load and compare, and the patch after it is written");
        s.add_option("--patch", patch_text_,
                     "after the image, write each unit's own value at ADDRESS: the next line of the file LIST, "
                     "counter:START or serial")
            ->type_name("ADDRESS=LIST");
        log_option_ = s.add_option("--log", settings_.log, "append one JSON line per unit to FILE")->type_name("FILE");
        s.add_option("--count", count_text_, "stop after N units (default: at Ctrl-C)")->type_name("N");
    }
    ~Station() override {
        if (log_ != nullptr) std::fclose(log_);
    }
    void take(const Options& options, const Operands& operands) override {
        ImageJob::take(options, operands);
        if (!patch_text_.empty()) settings_.patch = parse_patch(patch_text_);
        if (!count_text_.empty()) {
            settings_.count = parse_u32("--count", count_text_);
            if (*settings_.count == 0) throw UsageError{"--count: wants at least 1"};
        }
        if (log_option_->count() > 0 && settings_.log.empty()) throw UsageError{"--log: empty path"};
        // Ctrl-C first stops taking units; a second cancels those under way.
        cancel::patient();
    }
    int prepare(Context& c) override {
        if (const int st = ImageJob::prepare(c); st != kOk) return st;
        std::string error;
        if (settings_.patch.kind == PatchSpec::Kind::list && !read_patch_list(settings_.patch, error))
            return c.fail(error, kUsage);
        if (!sha256_file(input_.path(), settings_.image.sha256, error))
            return c.fail("cannot read " + printable(input_.name()) + ": " + error, kBadImage);
        if (!settings_.log.empty()) {
            log_ = std::fopen(settings_.log.c_str(), "a");
            if (log_ == nullptr)
                return c.fail("--log: cannot write " + printable(settings_.log) + ": " + os::error_text(errno));
        }
        return kOk;
    }
    int run(Context& c) override {
        StationImage& im = settings_.image;
        im.path = request_.file;
        im.name = file_ == "-" ? std::string("standard input") : file_;
        im.format = request_.format;
        im.address = request_.address;
        im.bytes = request_.bytes;
        return run_station(c, settings_, log_);
    }

private:
    StationSettings settings_;
    std::string patch_text_, count_text_;
    const CLI::Option* log_option_ = nullptr;
    std::FILE* log_ = nullptr;
};

// --- Dump. ---

void take_region(const Operands& operands, std::uint32_t& address, std::uint32_t& size) {
    address = parse_u32("ADDRESS", operands[0]);
    size = parse_u32("SIZE", operands[1]);
    if (size > 0 && std::uint64_t{address} + size - 1 > 0xFFFFFFFFull)
        throw UsageError{"SIZE: " + operands[1] + " bytes from " + hex32(address) + " run past 0xFFFFFFFF"};
}

class Dump final : public Job {
public:
    explicit Dump(CLI::App& s) : format_option_(s, "raw, ihex or srec") {
        add_operand(s, "ADDRESS");
        add_operand(s, "SIZE");
        add_operand(s, "FILE");
    }
    void take(const Options& options, const Operands& operands) override {
        if (operands[2] == "-" && options.json) throw UsageError{"--json and FILE '-' both want standard output"};
        take_region(operands, address_, size_);
        file_ = operands[2];
        if (file_.empty()) throw UsageError{"FILE: empty path"};
        per_unit_ = file_.find("{serial}") != std::string::npos || file_.find("{n}") != std::string::npos;
        if (options.several() && !per_unit_)
            throw UsageError{"FILE: several units need a file each: put {serial} or {n} in its name"};
        format_ = format_option_.take();
        const std::string name = lower(file_);
        const auto ends = [&name](const char* ext) {
            const std::string e = ext;
            return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
        };
        if (format_ == UNITHID_IMAGE_ELF || (format_ == UNITHID_IMAGE_AUTO && (ends(".elf") || ends(".axf"))))
            throw UsageError{"FORMAT: dump writes raw, ihex or srec, not elf"};
    }
    int prepare(Context& c) override;
    int run(Context& c) override;

private:
    FormatOption format_option_;
    std::uint32_t address_ = 0, size_ = 0;
    std::string file_;
    std::int32_t format_ = UNITHID_IMAGE_AUTO;
    bool streamed_ = false, per_unit_ = false;
    StreamTarget target_;  // a streamed target, open from prepare() on
};

// A target that cannot be written is refused before the library is loaded:
// a directory or a missing directory, a FIFO with no reader. The library
// checks its own file again when it opens it, still before the read.
int Dump::prepare(Context& c) {
    if (per_unit_) return kOk;  // each unit's file is its own, checked as it is written
    streamed_ = StreamTarget::wanted(file_);
    if (streamed_) {
        // Open from now on: a FIFO's reader must be there now, and sees
        // one writer for the whole dump.
        std::string error;
        if (!target_.open(file_, error)) return c.fail("cannot write " + error);
        c.say_on_stderr = target_.is_stdout();
        if (c.say_on_stderr) c.lines.show_on(stderr);
        return kOk;
    }
    if (os::is_directory(file_)) return c.fail("cannot write " + printable(file_) + ": is a directory");
    const auto slash = file_.find_last_of(os::path_separator() == '/' ? "/" : "/\\");
    const std::string dir = slash == std::string::npos ? "." : file_.substr(0, slash + 1);
    if (!os::is_directory(dir)) return c.fail("cannot write " + printable(file_) + ": No such file or directory");
    return kOk;
}

int Dump::run(Context& c) {
    const std::string file = file_for(file_, c);
    const std::string shown = file == "-" ? "standard output" : printable(file);
    c.fields.add("address", address_).add("size", size_).add("file", file).add("format", format_name(format_));
    if (!is_utf8(file)) c.fields.add("file_bytes", hex_bytes(file));
    c.progress.start("dump", size_);
    c.cancel_detail = [this, &c, file] {
        return after(c) + "; " + (streamed_ ? std::string("the bytes before are written") : printable(file) + " is as it was");
    };
    c.begin_call();
    std::int32_t result;
    if (streamed_) {
        // The library chooses no format by a name it does not write to.
        const std::int32_t format = format_ != UNITHID_IMAGE_AUTO ? format_
                                    : raw_by_extension(file_)  ? UNITHID_IMAGE_RAW
                                    : lower(file_).back() == 'x' ? UNITHID_IMAGE_IHEX
                                                                 : UNITHID_IMAGE_SREC;
        result = c.library->dump_image_to(c.unit, &StreamTarget::write, &target_, format, address_, size_);
        if (result == UNITHID_E_FILE && !target_.error().empty()) {
            if (target_.is_stdout()) told_stdout_failure();
            return c.fail("cannot write " + target_.error());
        }
    } else {
        result = c.library->dump_image(c.unit, file.c_str(), format_, address_, size_);
    }
    if (const int st = c.check(streamed_ ? "unithid_dump_image_to" : "unithid_dump_image", result); st != kOk)
        return st;
    if (const int st = c.interrupted(); st != kOk) return st;
    c.progress.erase();
    const double seconds = c.progress.seconds();
    add_rate(c, size_, seconds);
    c.say("read %s from %s into %s, %s\n", sized(size_).c_str(), hex32(address_).c_str(), shown.c_str(),
          rate_text(size_, seconds).c_str());
    return kOk;
}

// --- Read: a hex dump on standard output. ---

// "00010000  48 65 6c 6c 6f 0a 00 00  00 00 00 00 00 00 00 00  |Hello...........|"
std::string hex_line(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    char buf[96];
    std::string out(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%08" PRIX32 " ", address)));
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 8) out += ' ';
        if (i < n) std::snprintf(buf, sizeof buf, " %02x", data[i]);
        else std::snprintf(buf, sizeof buf, "   ");
        out += buf;
    }
    out += "  |";
    // Printable ASCII, 0x20 to 0x7E, appears as itself. Control bytes, 0x7F and everything above
    // become dots, which keeps them from acting on the terminal.
    for (std::size_t i = 0; i < n; ++i) out += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
    return out + "|";
}

class Read final : public Job {
public:
    explicit Read(CLI::App& s) {
        add_operand(s, "ADDRESS");
        add_operand(s, "SIZE");
    }
    void take(const Options&, const Operands& operands) override { take_region(operands, address_, size_); }
    int run(Context& c) override;

private:
    std::uint32_t address_ = 0, size_ = 0;
};

// A chunk at a time, each shown as it arrives: a region of any size needs
// no more memory than a chunk (but for --json, whose object holds it all),
// and a standard output that fails ends the read there.
int Read::run(Context& c) {
    constexpr std::uint32_t kChunk = 1u << 16;
    std::vector<std::uint8_t> data(std::min(size_, kChunk));
    std::string hex;
    c.progress.start("read", size_);
    c.cancel_detail = [&c] { return after(c); };
    std::uint64_t done = 0;
    do {  // a region of 0 bytes is still one call
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, size_ - done));
        const auto at = static_cast<std::uint32_t>(address_ + done);
        c.progress.step(done);
        c.begin_call();
        if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, at, data.data(), n)); st != kOk)
            return st;
        c.progress.erase();
        for (std::uint32_t i = 0; i < n; i += 16)
            c.value("%s\n", hex_line(at + i, data.data() + i, std::min<std::uint32_t>(16, n - i)).c_str());
        if (const int st = c.output_failed(); st != kOk) return st;
        static const char digits[] = "0123456789abcdef";
        if (c.options.json)
            for (std::uint32_t i = 0; i < n; ++i) hex += {digits[data[i] >> 4], digits[data[i] & 0xF]};
        done += n;
        if (const int st = c.interrupted(); st != kOk) return st;
    } while (done < size_);
    c.fields.add("address", address_).add("size", size_).add("data", hex);
    return kOk;
}

// --- Write: a few bytes given on the command line. ---

class Write final : public Job {
public:
    explicit Write(CLI::App& s) {
        add_operand(s, "ADDRESS");
        add_operand(s, "BYTE", Arity::repeated);
    }
    void take(const Options&, const Operands& operands) override {
        address_ = parse_u32("ADDRESS", operands[0]);
        for (std::size_t i = 1; i < operands.size(); ++i)
            bytes_.push_back(static_cast<std::uint8_t>(parse_number("BYTE", operands[i], 255, false)));
        if (std::uint64_t{address_} + bytes_.size() - 1 > 0xFFFFFFFFull)
            throw UsageError{"BYTE: " + std::to_string(bytes_.size()) + " bytes from " + hex32(address_) +
                             " run past 0xFFFFFFFF"};
    }
    int run(Context& c) override {
        const auto size = static_cast<std::uint32_t>(bytes_.size());
        c.fields.add("address", address_).add("bytes", size);
        c.progress.start("write", size);
        c.cancel_detail = [this, &c] {
            return after(c) + "; the unit holds the first " + std::to_string(c.progress.step_done()) + " bytes from " +
                   hex32(address_);
        };
        c.begin_call();
        const std::int32_t result = c.library->write_memory(c.unit, address_, bytes_.data(), size);
        if (const int st = c.check("unithid_write_memory", result); st != kOk) return st;
        c.progress.erase();
        c.say("wrote %s at %s\n", sized(size).c_str(), hex32(address_).c_str());
        return kOk;
    }

private:
    std::uint32_t address_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<Command> rows() {
    return {
        row("read")
            .summary("show SIZE bytes of the unit's memory from ADDRESS as a hex dump")
            .details("Each line: the address, 16 bytes in hex, and the same as ASCII ('.' for\n"
                     "others). For a file, use dump.\n")
            .traits(kOpensUnit)
            .job<Read>(),
        row("write")
            .summary("write the bytes given into the unit's memory from ADDRESS")
            .details("Each BYTE is 0 to 255, decimal or 0x hexadecimal. For a file, use load.\n")
            .traits(kOpensUnit)
            .job<Write>(),
        row("dump")
            .summary("copy SIZE bytes of the unit's memory from ADDRESS into FILE")
            .details("ADDRESS and SIZE are 32-bit unsigned numbers, decimal or 0x hexadecimal; the\n"
                     "region must end by 0xFFFFFFFF. FILE is replaced only when the whole region\n"
                     "was read; one that cannot be written is refused before the unit is read.\n"
                     "FILE '-' is standard output. FORMAT is raw (the default), ihex or srec, or\n"
                     "taken from FILE's extension (.hex, .ihex; .srec, .s19, .s28, .s37); a HEX\n"
                     "or S-record file holds the region's own addresses. On several units at once\n"
                     "(--all), FILE names a file each: {serial} or {n} in it.\n")
            .traits(kOpensUnit | kEveryUnit)
            .job<Dump>(),
        row("load")
            .summary("copy FILE into the unit's memory")
            .details("A raw FILE goes whole to ADDRESS, which it needs. A HEX, S-record or ELF FILE\n"
                     "goes to its own addresses (an ELF file's PT_LOAD segments by their physical\n"
                     "addresses), each contiguous segment as a region of its own; ADDRESS, if\n"
                     "given, is added to them. FILE '-' is standard input. FORMAT as for dump, and\n"
                     "elf (.elf, .axf). The file is checked whole before anything is sent: a line\n"
                     "that is not valid is named (exit status 5), and a segment that would run past\n"
                     "0xFFFFFFFF is refused. The data are sent in parts that never cross a\n"
                     "4096-byte page.\n")
            .traits(kOpensUnit | kEveryUnit)
            .job<Load>(),
        row("verify")
            .summary("compare the unit's memory with FILE; nothing is written")
            .details("FILE and ADDRESS as for load. Exit status 4 names the first address at\n"
                     "which the unit's memory differs from FILE.\n")
            .traits(kOpensUnit | kEveryUnit)
            .job<Verify>(),
        row("station")
            .summary("load FILE into each unit as it arrives, until Ctrl-C")
            .details("FILE and ADDRESS as for load; FILE is checked whole once, before any unit.\n"
                     "Each unit that arrives is loaded on its own, several at once, then reported\n"
                     "(a line; with --json one object) and waited for to leave. A unit that stays\n"
                     "on the bus is loaded once; one that leaves and comes back is loaded again.\n"
                     "A unit pulled during its load is reported failed (\"gone\": true).\n"
                     "--patch writes each unit's own value at ADDRESS after its image (and after\n"
                     "its verify, so that verify covers the image as FILE has it; the patch is\n"
                     "read back on its own): LIST is a file of one value a line, taken in turn,\n"
                     "one per unit that arrives and never given again (a line is text, written\n"
                     "as its bytes, or hex:BYTES such as hex:DEADBEEF); counter:START, a 32-bit\n"
                     "number from START up, 4 bytes most significant first; or serial, the\n"
                     "unit's serial number as text. A unit that arrives when the list has run\n"
                     "out is reported failed and not loaded. --log FILE gets one JSON line per\n"
                     "unit, written as it ends: time (UTC), serial, port, path, image and its\n"
                     "SHA-256, result (ok or failed, and the reason), seconds, patch. The first\n"
                     "Ctrl-C stops taking units and lets those under way finish; a second\n"
                     "cancels them (exit status 130). Exit status 0 when every unit was loaded.\n")
            .traits(kLoadsLibrary | kOwnJson)
            .job<Station>(),
    };
}

}  // namespace unitctl::memory
