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
#include "tools/unitctl/image_io.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"

namespace unitctl::memory {
namespace {

// Turns command-line operands into memory transfers between a file, or the terminal, and the unit.
// Each command passes through up to four stages: setup binds its options, take parses operands,
// prepare readies the file side and run talks to the unit. The stages hand data on through
// file-level argument structs, so a later stage relies on what an earlier one stored there. Around
// a library call, run sets the progress and the cancel text first, then calls begin_call, then
// passes the result to check; any status but kOk ends the run and becomes its result.
std::uint64_t total_of(const std::vector<Segment>& segments) {
    std::uint64_t total = 0;
    for (const auto& s : segments) total += s.data.size();
    return total;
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

// --- Options and operands shared by load, verify and dump. ---

void add_format(CLI::App& s, std::string& text) {
    s.add_option("--format", text, "raw, ihex, srec or elf (default: by FILE's extension)")->type_name("FORMAT");
}

// An explicit --format wins over the extension. Whether it was given is taken from the parser's
// count, not from the text being empty, so an empty FORMAT on the command line goes to
// format_from_name like other text. The caller learns through given which of the two routes chose
// the format.
ImageFormat take_format(const CLI::App& s, const std::string& text, const std::string& file, bool& given) {
    given = s.count("--format") > 0;
    if (!given) return format_from_extension(file);
    const auto f = format_from_name(text);
    if (!f) throw UsageError{"FORMAT: unknown format '" + text + "' (raw, ihex, srec or elf)"};
    return *f;
}

// What load and verify gather before they run: take_image fills request, read_image fills segments
// from it, and the run functions use both. The flags are bound in setup_load; verify has neither
// of them.
struct ImageArgs {
    std::string format_text;
    bool verify = false, reset = false;
    ImageRequest request;
    std::vector<Segment> segments;
};
// One instance per command, at file level because setup hands the parser references to its
// members, which must still exist when the command line is parsed.
ImageArgs load_args, verify_args;

// Stores the operands in the request without opening the file. The format has to be settled before
// the address is looked at, since it decides whether a missing ADDRESS is an error: "load a.hex"
// passes, while the same command with a raw file is a usage error.
void take_image(const CLI::App& s, const std::vector<std::string>& operands, ImageArgs& a) {
    ImageRequest& r = a.request;
    r.file = operands[0];
    if (r.file.empty()) throw UsageError{"FILE: empty path"};
    r.format = take_format(s, a.format_text, r.file, r.format_given);
    if (operands.size() > 1) {
        r.address = parse_u32("ADDRESS", operands[1]);
        r.address_given = true;
    } else if (r.format == ImageFormat::raw) {
        throw UsageError{std::string(s.get_name()) + ": missing argument ADDRESS (a raw FILE has no addresses)"};
    }
}

// Lists the first count segments, and stops at the end of the vector if count is larger. run_load
// passes the number of segments it tried, so segments that were not reached stay out of the JSON.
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
    // The distance into the segment becomes a unit address: a segment at 0x00010000 whose sixth
    // byte differs gives 0x00010005.
    const auto at = static_cast<std::uint32_t>(s.address + (diff.first - s.data.begin()));
    c.fields.add("verified", false).add("first_difference", at);
    char detail[64];
    std::snprintf(detail, sizeof detail, " (unit 0x%02X, file 0x%02X)", *diff.second, *diff.first);
    return c.fail("verify: the unit's memory differs from " + file + " at " + hex32(at) + detail);
}

// Works segment by segment and stops at the first failed read, difference or cancel, so "verified"
// is true when the loop has run to its end. An empty list passes with 0 bytes compared.
int verify_segments(Context& c, const std::vector<Segment>& segments, const std::string& file) {
    c.progress.start("verify", total_of(segments));
    c.cancel_detail = [&c] { return after(c) + "; nothing was written"; };
    std::uint64_t before = 0;
    for (const auto& s : segments) {
        std::vector<std::uint8_t> got(s.data.size());
        // before is the sum of the segments already compared. It gives the progress of this call
        // its starting point, so the display counts across the whole image instead of restarting
        // with each segment.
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

// Sends the segments in order and gives up at the first that fails. tried is an output that the
// caller reads on failure too, so it must be kept up to date inside the loop and not set at the
// end.
int write_segments(Context& c, const std::vector<Segment>& segments, std::size_t& tried) {
    c.progress.start("load", total_of(segments));
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        // The text is made anew for each segment because the index is captured by value. It has to
        // be in place before the call, since check prints it if that call is cancelled.
        c.cancel_detail = [&c, i, &segments] { return load_cancelled(c, i, segments); };
        c.progress.step(before);
        c.begin_call();
        const auto size = static_cast<std::uint32_t>(s.data.size());
        const std::int32_t r = c.library->write_memory(c.unit, s.address, s.data.data(), size);
        // Counted before the result is checked, so a segment that failed part way is included: if
        // the second of three fails, tried is 2 and the JSON lists the first two.
        tried = i + 1;
        if (const int st = c.check("unithid_write_memory", r, "the segment at " + hex32(s.address)); st != kOk)
            return st;
        c.say("wrote %s at %s\n", sized(size).c_str(), hex32(s.address).c_str());
        before += size;
        // A Ctrl-C that arrives once the last segment is written does not turn the finished write
        // into a cancel here; the check is for stopping before a further segment.
        if (i + 1 < segments.size())
            if (const int st = c.interrupted(); st != kOk) return st;
    }
    c.progress.erase();
    return kOk;
}

// Runs write, verify and reset in that order, each one starting after the one before has
// succeeded. A difference found by --verify therefore leaves the unit without a reset.
int run_load(Context& c) {
    ImageArgs& a = load_args;
    c.fields.add("file", a.request.file).add("format", format_name(a.request.format));
    const std::uint64_t total = total_of(a.segments);
    std::size_t tried = 0;
    // With no segments the progress is not started, which is why the time reported further down is
    // a fixed 0.0 and not the display's seconds.
    const int written = a.segments.empty() ? kOk : write_segments(c, a.segments, tried);
    // Added before the early return, so the JSON of a failed load also shows which segments were
    // attempted.
    c.fields.add("segments", segments_json(a.segments, tried));
    if (written != kOk) return written;
    if (a.segments.empty()) {
        c.say("nothing written: %s holds no data\n", a.request.file.c_str());
    } else {
        c.say("load: %s in %u segment(s), %s\n", sized(total).c_str(), static_cast<unsigned>(a.segments.size()),
              rate_text(total, c.progress.seconds()).c_str());
    }
    // Has to come before the verify, which starts the same progress object again under its own
    // name; the load's time would otherwise be mixed up with the verify's.
    add_rate(c, total, a.segments.empty() ? 0.0 : c.progress.seconds());
    if (a.verify)
        if (const int st = verify_segments(c, a.segments, a.request.file); st != kOk) return st;
    if (a.reset) {
        if (const int st = c.interrupted(); st != kOk) return st;
        c.begin_call();
        if (const int st = c.check("unithid_reset_unit", c.library->reset_unit(c.unit)); st != kOk) return st;
        c.fields.add("reset", true);
        c.say("reset sent\n");
    }
    return kOk;
}

void setup_load(CLI::App& s) {
    add_format(s, load_args.format_text);
    s.add_flag("--verify", load_args.verify, "read each segment back afterwards and compare");
    s.add_flag("--reset", load_args.reset, "reset the unit after a successful load (and verify)");
}
void take_load(const CLI::App& s, const Options&, const std::vector<std::string>& o) { take_image(s, o, load_args); }
// The image is parsed into segments at this stage, so a file that cannot be read or parsed ends
// the command before run_load sends a byte.
int prepare_load(Context& c) { return read_image(c, load_args.request, true, load_args.segments); }

// --- Verify. ---

void setup_verify(CLI::App& s) { add_format(s, verify_args.format_text); }
void take_verify(const CLI::App& s, const Options&, const std::vector<std::string>& o) { take_image(s, o, verify_args); }
int prepare_verify(Context& c) { return read_image(c, verify_args.request, false, verify_args.segments); }
int run_verify(Context& c) {
    c.fields.add("file", verify_args.request.file).add("format", format_name(verify_args.request.format));
    return verify_segments(c, verify_args.segments, verify_args.request.file);
}

// --- Dump. ---

struct DumpArgs {
    std::string format_text;
    std::uint32_t address = 0, size = 0;
    std::string file;
    ImageFormat format = ImageFormat::raw;
    Target target;
} dump_args;

void setup_dump(CLI::App& s) { add_format(s, dump_args.format_text); }

void take_region(const std::vector<std::string>& operands, std::uint32_t& address, std::uint32_t& size) {
    address = parse_u32("ADDRESS", operands[0]);
    size = parse_u32("SIZE", operands[1]);
    // The last address is worked out in 64 bits, as a 32-bit sum would wrap and pass. From
    // 0xFFFFFFF0, 16 bytes end at 0xFFFFFFFF and are accepted; 17 end at 0x100000000 and are
    // refused. Size 0 skips the test, because at address 0 the subtraction would wrap to a huge
    // number.
    if (size > 0 && std::uint64_t{address} + size - 1 > 0xFFFFFFFFull)
        throw UsageError{"SIZE: " + operands[1] + " bytes from " + hex32(address) + " run past 0xFFFFFFFF"};
}

void take_dump(const CLI::App& s, const Options& options, const std::vector<std::string>& operands) {
    DumpArgs& a = dump_args;
    // With --json the object is printed on standard output, so image bytes sent there as well
    // would leave neither of them readable.
    if (operands[2] == "-" && options.json) throw UsageError{"--json and FILE '-' both want standard output"};
    take_region(operands, a.address, a.size);
    a.file = operands[2];
    if (a.file.empty()) throw UsageError{"FILE: empty path"};
    bool given = false;
    a.format = take_format(s, a.format_text, a.file, given);
    if (a.format == ImageFormat::elf) throw UsageError{"FORMAT: dump writes raw, ihex or srec, not elf"};
}

// Whether the library writes the dump itself (unithid_read_to_file): a raw
// image into a file, which it reads chunk by chunk and puts in place only
// once whole, as its image file does (flushed, attributes kept, links the
// kernel would not follow refused, nothing left after a failure or a
// cancel). Standard output, FIFOs and devices are written in place by the
// tool as the chunks come; the text formats are made whole in memory first.
bool library_writes(const DumpArgs& a) {
    return a.format == ImageFormat::raw && a.file != "-" && !os::is_standard_output(a.file) &&
           !os::is_special_file(a.file);
}

// The target is checked before the library is loaded: one that cannot be
// written is known before the unit is opened. The library checks its own
// file again when it opens it, still before the read.
int prepare_dump(Context& c) {
    DumpArgs& a = dump_args;
    std::string error;
    // run_dump asks the same question to pick its route. The two must agree, since on the
    // library's route nothing is left open in a.target for the tool to write to.
    if (library_writes(a)) {
        // A new file beside the target, made and removed again: what the
        // library will need, tried now.
        Target probe;
        return probe.open(a.file, error) ? kOk : c.fail("cannot write " + error);
    }
    if (!a.target.open(a.file, error)) return c.fail("cannot write " + error);
    // Asked of the opened target, so it has to follow open. From here on the tool's own messages
    // and the library's lines go to standard error, and standard output carries nothing but the
    // image.
    c.say_on_stderr = a.target.is_stdout();
    if (c.say_on_stderr) c.lines.show_on(stderr);
    return kOk;
}

// A raw image streamed into the tool's target, a chunk at a time.
int stream_raw(Context& c, DumpArgs& a, std::uint64_t& written) {
    constexpr std::uint32_t kChunk = 1u << 20;
    std::vector<std::uint8_t> chunk(std::min(a.size, kChunk));
    std::string error;
    do {  // a region of 0 bytes still makes its (empty) target
        // The last chunk is whatever remains: a region of 2.5 MiB is read as 1048576, 1048576 and
        // 524288 bytes.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, a.size - written));
        c.progress.step(written);
        c.begin_call();
        const auto at = static_cast<std::uint32_t>(a.address + written);
        if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, at, chunk.data(), n));
            st != kOk)
            return st;
        if (!a.target.write(chunk.data(), n, error)) return c.fail("cannot write " + error);
        written += n;
        // Looked at after the last chunk too, so a Ctrl-C at that point returns without the commit
        // below.
        if (const int st = c.interrupted(); st != kOk) return st;
    } while (written < a.size);
    return a.target.commit(error) ? kOk : c.fail("cannot write " + error);
}

// A text image: the whole region read, then formatted and written.
int dump_text(Context& c, DumpArgs& a) {
    std::vector<std::uint8_t> data(a.size);
    c.begin_call();
    if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, a.address, data.data(), a.size));
        st != kOk)
        return st;
    if (const int st = c.interrupted(); st != kOk) return st;
    const std::vector<Segment> segments{Segment{a.address, std::move(data)}};
    // For S-records the address width is chosen from the file's name. Standard output has no
    // extension to go by and gets 2.
    const std::string text = a.format == ImageFormat::ihex
                                 ? write_ihex(segments)
                                 : write_srec(segments, a.file == "-" ? 2 : srec_address_bytes_for(a.file));
    std::string error;
    // The commit is tried only if the write succeeded; either one leaves its reason in error, and
    // both failures share one message.
    if (!a.target.write(text.data(), text.size(), error) || !a.target.commit(error))
        return c.fail("cannot write " + error);
    return kOk;
}

int run_dump(Context& c) {
    DumpArgs& a = dump_args;
    // Set before anything can fail, so the JSON of a failed or cancelled dump still names the
    // region and the file.
    c.fields.add("address", a.address).add("size", a.size).add("file", a.file).add("format", format_name(a.format));
    c.progress.start("dump", a.size);
    std::uint64_t written = 0;
    // written is captured by reference, so the text shows its value at the moment of the cancel.
    // stream_raw advances it after each chunk, while dump_text leaves it at 0.
    c.cancel_detail = [&c, &a, &written] {
        if (a.file != "-" && !a.target.is_stdout() && (library_writes(a) || a.format != ImageFormat::raw))
            return after(c) + "; " + a.file + " is as it was";
        return after(c) + "; " + (written == 0 ? std::string("nothing written")
                                               : std::to_string(written) + " bytes written");
    };
    int st = kOk;
    if (library_writes(a)) {
        c.begin_call();
        st = c.check("unithid_read_to_file", c.library->read_to_file(c.unit, a.file.c_str(), a.address, a.size));
        if (st == kOk) st = c.interrupted();
    } else {
        st = a.format == ImageFormat::raw ? stream_raw(c, a, written) : dump_text(c, a);
    }
    if (st != kOk) return st;
    c.progress.erase();
    const double seconds = c.progress.seconds();
    add_rate(c, a.size, seconds);
    c.say("read %s from %s into %s, %s\n", sized(a.size).c_str(), hex32(a.address).c_str(),
          a.file == "-" ? "standard output" : a.file.c_str(), rate_text(a.size, seconds).c_str());
    return kOk;
}

// --- Read: a hex dump on standard output. ---

struct ReadArgs {
    std::uint32_t address = 0, size = 0;
} read_args;

void take_read(const CLI::App&, const Options&, const std::vector<std::string>& operands) {
    take_region(operands, read_args.address, read_args.size);
}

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

// Reads the whole region in one call before it prints, so a failed read shows no partial dump.
// Rows go out through value(), which is silent under --json; the same bytes are then given as the
// "data" field.
int run_read(Context& c) {
    const ReadArgs& a = read_args;
    std::vector<std::uint8_t> data(a.size);
    c.progress.start("read", a.size);
    c.cancel_detail = [&c] { return after(c); };
    c.begin_call();
    if (const int st = c.check("unithid_read_memory", c.library->read_memory(c.unit, a.address, data.data(), a.size));
        st != kOk)
        return st;
    c.progress.erase();
    std::string hex;
    for (std::size_t at = 0; at < data.size(); at += 16) {
        // The last row takes what is left: 20 bytes give a row of 16 and a row of 4.
        const std::size_t n = std::min<std::size_t>(16, data.size() - at);
        c.value("%s\n", hex_line(static_cast<std::uint32_t>(a.address + at), data.data() + at, n).c_str());
    }
    static const char digits[] = "0123456789abcdef";
    // Two digits for each byte, high half first, without separators: 0x4A becomes "4a".
    for (auto b : data) hex += {digits[b >> 4], digits[b & 0xF]};
    c.fields.add("address", a.address).add("size", a.size).add("data", hex);
    return kOk;
}

// --- Write: a few bytes given on the command line. ---

struct WriteArgs {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
} write_args;

void take_write(const CLI::App&, const Options&, const std::vector<std::string>& operands) {
    write_args.address = parse_u32("ADDRESS", operands[0]);
    for (std::size_t i = 1; i < operands.size(); ++i)
        write_args.bytes.push_back(static_cast<std::uint8_t>(parse_number("BYTE", operands[i], 255, false)));
    // The sum is made in 64 bits so that it cannot wrap: from 0xFFFFFFFE two bytes fit and three
    // are refused. The subtraction counts on at least one byte having been given.
    if (std::uint64_t{write_args.address} + write_args.bytes.size() - 1 > 0xFFFFFFFFull)
        throw UsageError{"BYTE: " + std::to_string(write_args.bytes.size()) + " bytes from " +
                         hex32(write_args.address) + " run past 0xFFFFFFFF"};
}

// Sends all the bytes in one call. The cancel text takes its count from the progress, because a
// cancelled call may have written a part of them.
int run_write(Context& c) {
    const WriteArgs& a = write_args;
    const auto size = static_cast<std::uint32_t>(a.bytes.size());
    c.fields.add("address", a.address).add("bytes", size);
    c.progress.start("write", size);
    c.cancel_detail = [&c, &a] {
        return after(c) + "; the unit holds the first " + std::to_string(c.progress.step_done()) + " bytes from " +
               hex32(a.address);
    };
    c.begin_call();
    if (const int st = c.check("unithid_write_memory", c.library->write_memory(c.unit, a.address, a.bytes.data(), size));
        st != kOk)
        return st;
    c.progress.erase();
    c.say("wrote %s at %s\n", sized(size).c_str(), hex32(a.address).c_str());
    return kOk;
}

}  // namespace

// The last four members are the setup, take, prepare and run functions, in that order. read has no
// options of its own and no file to ready, so two of them are null.
const Command kRead{"read", "read ADDRESS SIZE", "show SIZE bytes of the unit's memory from ADDRESS as a hex dump",
                    "Each line: the address, 16 bytes in hex, and the same as ASCII ('.' for\n"
                    "others). For a file, use dump.\n",
                    "ADDRESS SIZE", 2, false, kOpensUnit, nullptr, take_read, nullptr, run_read};
const Command kWrite{"write", "write ADDRESS BYTE...", "write the bytes given into the unit's memory from ADDRESS",
                     "Each BYTE is 0 to 255, decimal or 0x hexadecimal. For a file, use load.\n",
                     "ADDRESS BYTE", 2, true, kOpensUnit, nullptr, take_write, nullptr, run_write};
const Command kDump{"dump", "dump [--format FORMAT] ADDRESS SIZE FILE",
                    "copy SIZE bytes of the unit's memory from ADDRESS into FILE",
                    "ADDRESS and SIZE are 32-bit unsigned numbers, decimal or 0x hexadecimal; the\n"
                    "region must end by 0xFFFFFFFF. FILE is replaced only when the whole region\n"
                    "was read; one that cannot be written is refused before the unit is read.\n"
                    "FILE '-' is standard output. FORMAT is raw (the default), ihex or srec, or\n"
                    "taken from FILE's extension (.hex, .ihex; .srec, .s19, .s28, .s37); a HEX\n"
                    "or S-record file holds the region's own addresses.\n",
                    "ADDRESS SIZE FILE", 3, false, kOpensUnit, setup_dump, take_dump, prepare_dump, run_dump};
// FILE alone is enough for the operand count, because ADDRESS is optional for formats that carry
// addresses; take_image makes the further demand for a raw file.
const Command kLoad{"load", "load [--format FORMAT] [--verify] [--reset] FILE [ADDRESS]",
                    "copy FILE into the unit's memory",
                    "A raw FILE goes whole to ADDRESS, which it needs. A HEX, S-record or ELF FILE\n"
                    "goes to its own addresses (an ELF file's PT_LOAD segments by their physical\n"
                    "addresses), each contiguous segment as a region of its own; ADDRESS, if\n"
                    "given, is added to them. FILE '-' is standard input. FORMAT as for dump, and\n"
                    "elf (.elf, .axf). The file is checked whole before anything is sent: a line\n"
                    "that is not valid is named, and a segment that would run past 0xFFFFFFFF is\n"
                    "refused. The data are sent in parts that never cross a 4096-byte page.\n"
                    "  --verify        read each segment back afterwards and compare; exit\n"
                    "                  status 1 names the first address that differs\n"
                    "  --reset         reset the unit after a successful load (and verify)\n",
                    "FILE ADDRESS", 1, false, kOpensUnit, setup_load, take_load, prepare_load, run_load};
const Command kVerify{"verify", "verify [--format FORMAT] FILE [ADDRESS]",
                      "compare the unit's memory with FILE; nothing is written",
                      "FILE and ADDRESS as for load. Exit status 1 names the first address at\n"
                      "which the unit's memory differs from FILE.\n",
                      "FILE ADDRESS", 1, false, kOpensUnit, setup_verify, take_verify, prepare_verify, run_verify};

}  // namespace unitctl::memory
