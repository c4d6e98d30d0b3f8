// SPDX-License-Identifier: MIT
// The memory commands: read and write a few bytes, dump a region into a
// file, load an image file and verify the unit's memory against one. The
// tool moves the bytes through the library's buffer calls
// (unithid_read_memory, unithid_write_memory) and reads and writes the
// files itself (image_io.h), but for a raw dump into a file, which the
// library writes (unithid_read_to_file).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cinttypes>

#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/watch.h"
#include "tools/unitctl/image_io.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"

namespace unitctl::memory {
namespace {

std::uint64_t total_of(const std::vector<Segment>& segments) {
    std::uint64_t total = 0;
    for (const auto& s : segments) total += s.data.size();
    return total;
}

std::string sized(std::uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + (bytes >= 1024 ? " (" + human_bytes(bytes) + ")" : "");
}

// "after 88.0 KiB of 256.0 KiB"
std::string after(const Context& c) {
    return " after " + human_bytes(c.progress.done()) + " of " + human_bytes(c.progress.total());
}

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

// --format, given or not; `formats` names those the command takes.
class FormatOption {
public:
    FormatOption(CLI::App& s, const char* formats)
        : option_(s.add_option("--format", text_, std::string(formats) + " (default: by FILE's extension)")
                      ->type_name("FORMAT")) {}
    // The format --format names, else FILE's by its extension. Only while
    // the command line is parsed.
    ImageFormat take(const std::string& file, bool& given) const {
        given = option_->count() > 0;
        if (!given) return format_from_extension(file);
        const auto f = format_from_name(text_);
        if (!f) throw UsageError{"FORMAT: unknown format '" + text_ + "' (raw, ihex, srec or elf)"};
        return *f;
    }

private:
    std::string text_;
    const CLI::Option* option_;
};

std::vector<JsonObject> segments_json(const std::vector<Segment>& segments, std::size_t count) {
    std::vector<JsonObject> out;
    for (std::size_t i = 0; i < count && i < segments.size(); ++i) {
        JsonObject j;
        j.add("address", segments[i].address).add("bytes", segments[i].data.size());
        out.push_back(j);
    }
    return out;
}

// --- Verify: each segment read back and compared. ---

int compare(Context& c, const Segment& s, const std::vector<std::uint8_t>& got, const std::string& file) {
    const auto diff = std::mismatch(s.data.begin(), s.data.end(), got.begin());
    if (diff.first == s.data.end()) return kOk;
    const auto at = static_cast<std::uint32_t>(s.address + (diff.first - s.data.begin()));
    c.fields.add("verified", false).add("first_difference", at);
    char detail[64];
    std::snprintf(detail, sizeof detail, " (unit 0x%02X, file 0x%02X)", *diff.second, *diff.first);
    return c.fail("verify: the unit's memory differs from " + file + " at " + hex32(at) + detail);
}

int verify_segments(Context& c, const std::vector<Segment>& segments, const std::string& file) {
    c.progress.start("verify", total_of(segments));
    c.cancel_detail = [&c] { return after(c) + "; nothing was written"; };
    std::uint64_t before = 0;
    for (const auto& s : segments) {
        std::vector<std::uint8_t> got(s.data.size());
        c.progress.step(before);
        c.begin_call();
        const auto size = static_cast<std::uint32_t>(s.data.size());
        if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, s.address, got.data(), size),
                                   "the segment at " + hex32(s.address));
            st != kOk)
            return st;
        if (const int st = compare(c, s, got, file); st != kOk) return st;
        before += s.data.size();
        if (const int st = c.interrupted(); st != kOk) return st;
    }
    c.progress.erase();
    c.fields.add("verified", true).add("verified_bytes", before);
    c.say("verified: %" PRIu64 " bytes match %s\n", before, file.c_str());
    return kOk;
}

// --- Load. ---

std::string load_cancelled(const Context& c, std::size_t index, const std::vector<Segment>& segments) {
    std::string out = after(c) + "; ";
    if (index > 0) out += "the " + std::to_string(index) + " segment(s) before are written, and ";
    return out + "the unit holds the first " + std::to_string(c.progress.step_done()) + " bytes from " +
           hex32(segments[index].address);
}

int write_segments(Context& c, const std::vector<Segment>& segments, std::size_t& tried) {
    c.progress.start("load", total_of(segments));
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        c.cancel_detail = [&c, i, &segments] { return load_cancelled(c, i, segments); };
        c.progress.step(before);
        c.begin_call();
        const auto size = static_cast<std::uint32_t>(s.data.size());
        const std::int32_t r = c.library->write_memory(c.unit, s.address, s.data.data(), size);
        tried = i + 1;
        if (const int st = c.check("unithid_write_memory", r, "the segment at " + hex32(s.address)); st != kOk)
            return st;
        c.say("wrote %s at %s\n", sized(size).c_str(), hex32(s.address).c_str());
        before += size;
        if (i + 1 < segments.size())
            if (const int st = c.interrupted(); st != kOk) return st;
    }
    c.progress.erase();
    return kOk;
}

// --- Load and verify: FILE [ADDRESS], read whole and checked before the
// library is loaded. ---

class ImageJob : public Job {
public:
    void take(const Options&, const Operands& operands) override {
        ImageRequest& r = request_;
        r.file = operands[0];
        if (r.file.empty()) throw UsageError{"FILE: empty path"};
        r.format = format_.take(r.file, r.format_given);
        if (operands.size() > 1) {
            r.address = parse_u32("ADDRESS", operands[1]);
            r.address_given = true;
        } else if (r.format == ImageFormat::raw) {
            throw UsageError{name_ + ": missing argument ADDRESS (a raw FILE has no addresses)"};
        }
    }
    int prepare(Context& c) override { return read_image(c, request_, text_check_, segments_); }

protected:
    // `text_check`: a raw FILE whose content is another format is refused.
    ImageJob(CLI::App& s, bool text_check)
        : name_(s.get_name()), format_(s, "raw, ihex, srec or elf"), text_check_(text_check) {
        add_operand(s, "FILE");
        add_operand(s, "ADDRESS", Arity::optional);
    }

    ImageRequest request_;
    std::vector<Segment> segments_;

private:
    std::string name_;
    FormatOption format_;
    bool text_check_;
};

class Load final : public ImageJob {
public:
    explicit Load(CLI::App& s) : ImageJob(s, true) {
        s.add_flag("--verify", verify_,
                   "read each segment back afterwards and compare; exit status 1 names the first address that "
                   "differs");
        s.add_flag("--reset", reset_,
                   "reset the unit after a successful load (and verify); one that re-enumerates is found again "
                   "by its serial number");
    }
    int run(Context& c) override {
        c.fields.add("file", request_.file).add("format", format_name(request_.format));
        const std::uint64_t total = total_of(segments_);
        std::size_t tried = 0;
        const int written = segments_.empty() ? kOk : write_segments(c, segments_, tried);
        c.fields.add("segments", segments_json(segments_, tried));
        if (written != kOk) return written;
        if (segments_.empty()) {
            c.say("nothing written: %s holds no data\n", request_.file.c_str());
        } else {
            c.say("load: %s in %u segment(s), %s\n", sized(total).c_str(), static_cast<unsigned>(segments_.size()),
                  rate_text(total, c.progress.seconds()).c_str());
        }
        add_rate(c, total, segments_.empty() ? 0.0 : c.progress.seconds());
        if (verify_)
            if (const int st = verify_segments(c, segments_, request_.file); st != kOk) return st;
        if (reset_) {
            if (const int st = c.interrupted(); st != kOk) return st;
            return reset_and_find_again(c);
        }
        return kOk;
    }

private:
    bool verify_ = false, reset_ = false;
};

class Verify final : public ImageJob {
public:
    explicit Verify(CLI::App& s) : ImageJob(s, false) {}
    int run(Context& c) override {
        c.fields.add("file", request_.file).add("format", format_name(request_.format));
        return verify_segments(c, segments_, request_.file);
    }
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
        bool given = false;
        format_ = format_option_.take(file_, given);
        if (format_ == ImageFormat::elf) throw UsageError{"FORMAT: dump writes raw, ihex or srec, not elf"};
    }
    int prepare(Context& c) override;
    int run(Context& c) override;

private:
    bool library_writes() const;
    int stream_raw(Context& c, std::uint64_t& written);
    int dump_text(Context& c);

    FormatOption format_option_;
    std::uint32_t address_ = 0, size_ = 0;
    std::string file_;
    ImageFormat format_ = ImageFormat::raw;
    Target target_;
};

// Whether the library writes the dump itself (unithid_read_to_file): a raw
// image into a file, which it reads chunk by chunk and puts in place only
// once whole, as its image file does (flushed, attributes kept, links the
// kernel would not follow refused, nothing left after a failure or a
// cancel). Standard output, FIFOs and devices are written in place by the
// tool as the chunks come; the text formats are made whole in memory first.
bool Dump::library_writes() const {
    return format_ == ImageFormat::raw && file_ != "-" && !os::is_standard_output(file_) &&
           !os::is_special_file(file_);
}

// The target is checked before the library is loaded: one that cannot be
// written is known before the unit is opened. The library checks its own
// file again when it opens it, still before the read.
int Dump::prepare(Context& c) {
    std::string error;
    if (library_writes()) {
        // A new file beside the target, made and removed again: what the
        // library will need, tried now.
        Target probe;
        return probe.open(file_, error) ? kOk : c.fail("cannot write " + error);
    }
    if (!target_.open(file_, error)) return c.fail("cannot write " + error);
    c.say_on_stderr = target_.is_stdout();
    if (c.say_on_stderr) c.lines.show_on(stderr);
    return kOk;
}

// A raw image streamed into the tool's target, a chunk at a time.
int Dump::stream_raw(Context& c, std::uint64_t& written) {
    constexpr std::uint32_t kChunk = 1u << 20;
    std::vector<std::uint8_t> chunk(std::min(size_, kChunk));
    std::string error;
    do {  // a region of 0 bytes still makes its (empty) target
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, size_ - written));
        c.progress.step(written);
        c.begin_call();
        const auto at = static_cast<std::uint32_t>(address_ + written);
        if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, at, chunk.data(), n));
            st != kOk)
            return st;
        if (!target_.write(chunk.data(), n, error)) return c.fail("cannot write " + error);
        written += n;
        if (const int st = c.interrupted(); st != kOk) return st;
    } while (written < size_);
    return target_.commit(error) ? kOk : c.fail("cannot write " + error);
}

// A text image: the whole region read, then formatted and written.
int Dump::dump_text(Context& c) {
    std::vector<std::uint8_t> data(size_);
    c.begin_call();
    if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, address_, data.data(), size_));
        st != kOk)
        return st;
    if (const int st = c.interrupted(); st != kOk) return st;
    const std::vector<Segment> segments{Segment{address_, std::move(data)}};
    const std::string text = format_ == ImageFormat::ihex
                                 ? write_ihex(segments)
                                 : write_srec(segments, file_ == "-" ? 2 : srec_address_bytes_for(file_));
    std::string error;
    if (!target_.write(text.data(), text.size(), error) || !target_.commit(error))
        return c.fail("cannot write " + error);
    return kOk;
}

int Dump::run(Context& c) {
    c.fields.add("address", address_).add("size", size_).add("file", file_).add("format", format_name(format_));
    c.progress.start("dump", size_);
    std::uint64_t written = 0;
    c.cancel_detail = [this, &c, &written] {
        if (file_ != "-" && !target_.is_stdout() && (library_writes() || format_ != ImageFormat::raw))
            return after(c) + "; " + file_ + " is as it was";
        return after(c) + "; " + (written == 0 ? std::string("nothing written")
                                               : std::to_string(written) + " bytes written");
    };
    int st = kOk;
    if (library_writes()) {
        c.begin_call();
        st = c.check("unithid_read_to_file", c.library->read_to_file(c.unit, file_.c_str(), address_, size_));
        if (st == kOk) st = c.interrupted();
    } else {
        st = format_ == ImageFormat::raw ? stream_raw(c, written) : dump_text(c);
    }
    if (st != kOk) return st;
    c.progress.erase();
    const double seconds = c.progress.seconds();
    add_rate(c, size_, seconds);
    c.say("read %s from %s into %s, %s\n", sized(size_).c_str(), hex32(address_).c_str(),
          file_ == "-" ? "standard output" : file_.c_str(), rate_text(size_, seconds).c_str());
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
    int run(Context& c) override {
        std::vector<std::uint8_t> data(size_);
        c.progress.start("read", size_);
        c.cancel_detail = [&c] { return after(c); };
        c.begin_call();
        if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, address_, data.data(), size_));
            st != kOk)
            return st;
        c.progress.erase();
        std::string hex;
        for (std::size_t at = 0; at < data.size(); at += 16) {
            const std::size_t n = std::min<std::size_t>(16, data.size() - at);
            c.value("%s\n", hex_line(static_cast<std::uint32_t>(address_ + at), data.data() + at, n).c_str());
        }
        static const char digits[] = "0123456789abcdef";
        for (auto b : data) hex += {digits[b >> 4], digits[b & 0xF]};
        c.fields.add("address", address_).add("size", size_).add("data", hex);
        return kOk;
    }

private:
    std::uint32_t address_ = 0, size_ = 0;
};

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
                     "or S-record file holds the region's own addresses.\n")
            .traits(kOpensUnit)
            .job<Dump>(),
        row("load")
            .summary("copy FILE into the unit's memory")
            .details("A raw FILE goes whole to ADDRESS, which it needs. A HEX, S-record or ELF FILE\n"
                     "goes to its own addresses (an ELF file's PT_LOAD segments by their physical\n"
                     "addresses), each contiguous segment as a region of its own; ADDRESS, if\n"
                     "given, is added to them. FILE '-' is standard input. FORMAT as for dump, and\n"
                     "elf (.elf, .axf). The file is checked whole before anything is sent: a line\n"
                     "that is not valid is named, and a segment that would run past 0xFFFFFFFF is\n"
                     "refused. The data are sent in parts that never cross a 4096-byte page.\n")
            .traits(kOpensUnit)
            .job<Load>(),
        row("verify")
            .summary("compare the unit's memory with FILE; nothing is written")
            .details("FILE and ADDRESS as for load. Exit status 1 names the first address at\n"
                     "which the unit's memory differs from FILE.\n")
            .traits(kOpensUnit)
            .job<Verify>(),
    };
}

}  // namespace unitctl::memory
