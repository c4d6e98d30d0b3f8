// SPDX-License-Identifier: MIT
// unitctl: the unit from the command line. It loads the library at run time
// by its exported names, as a host application does: the real library by
// default, the simulated one with --sim, or any file with --library. Every
// argument, and every HEX or S-record file, is checked before the library
// is loaded, so bad input never reaches the unit. Each run opens the unit,
// runs one command and closes it.
//
// The library prints its progress and diagnostics on standard output. The
// tool leaves them there as they come, unless it was asked for a progress
// bar (standard error a terminal), for --quiet (only a failed call's lines,
// on standard error) or for --json (the library's lines on standard error,
// one JSON object on standard output): then it takes descriptor 1 away from
// the library while a call runs and reads what the library prints.
//
// Exit status: 0 success; 1 the library could not be loaded, the unit
// reported a failure (the library's result is shown), an image file is not
// valid, verification found a difference, or standard output could not be
// written; 2 bad usage.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/parse_number.h"
#include "tools/unitctl/enumerate.h"
#include "tools/unitctl/image_format.h"
#include "tools/unitctl/json.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"
#include "unithid.h"

#ifndef UNITCTL_VERSION
// Takes one command line from parsing to exit status. main has run_main turn the arguments into a
// Request, which a Run then carries out: it checks image files, loads the library, opens the unit,
// makes the calls and disconnects. Library calls other than disconnect go through Run::call, which
// may divert descriptor 1 so that LineRouter can count progress lines for the bar or hold them
// back. Failures meet in Run::fail, which sets the status and prints the message, while fields_
// gathers what --json prints at the end.
#define UNITCTL_VERSION "unknown"
#endif

namespace {

using namespace unitctl;

// These are the exit statuses of the process and also the results of Run's methods, so a step can
// hand a failure straight up with return fail(...). kUsage comes from run_main alone, when parse
// throws.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// --- Commands and their help. ---

enum class Cmd {
    connect, info, list, reset, refresh, rtc, send, read_message, radio_id, dump, load, verify, help
};

// One row of the command table. synopsis is printed after the tool's name, summary is given its
// full stop by print_command_help and so has none, and details is either empty or text that ends
// its own last line.
struct CommandInfo {
    const char* name;
    Cmd cmd;
    const char* synopsis;
    const char* summary;
    const char* details;
};

// The table feeds the parser's subcommands, the general help and find_command, and its order is
// the order of the help. parse also looks up radio-id by its literal name, which CLI11 answers
// with an exception if no such subcommand exists, so renaming that row means changing parse as
// well.
const CommandInfo kCommands[] = {
    {"connect", Cmd::connect, "connect", "open the unit and close it again (connect, disconnect)",
     "Succeeds when a unit can be opened. When it cannot, says why: no unit on\n"
     "the bus, or a unit whose device node this user may not open.\n"},
    {"info", Cmd::info, "info", "show the library that was loaded; no device traffic",
     "Loads the library, shows its file and version and checks that it provides\n"
     "all eleven functions. The unit is not opened.\n"},
    {"list", Cmd::list, "list", "list the attached units (path, serial number, product)",
     "Asks hidapi (the system's, or the file given with --hidapi) for the USB\n"
     "devices 0403:DA91. The library is not loaded and no unit is opened.\n"},
    {"reset", Cmd::reset, "reset", "tell the unit to reset (reset_unit)",
     "The library reports success even when the command could not be written:\n"
     "a resetting unit may leave the bus first.\n"},
    {"refresh", Cmd::refresh, "refresh", "tell the unit to refresh its parameters (refresh_parameters)",
     ""},
    {"rtc", Cmd::rtc, "rtc", "set the unit's clock to this computer's local time (rtc_update)", ""},
    {"send", Cmd::send, "send FIRST SECOND", "send the unit a message of two values (send_message)",
     "FIRST and SECOND are 32-bit unsigned numbers, decimal or 0x hexadecimal.\n"},
    {"read-message", Cmd::read_message, "read-message",
     "read the unit's next message, waiting up to 1 s (read_message)",
     "Prints the two values of the message. Exit status 1 when none came in time\n"
     "(result 2) or it was damaged (result -1 or -2).\n"},
    {"radio-id", Cmd::radio_id, "radio-id [--long] [--wait SECONDS]",
     "catch a radio identifier (catch_radio_id, catch_long_radio_id)",
     "  --long          catch a 40-bit identifier instead of a 16-bit one\n"
     "  --wait SECONDS  how long the unit listens, 0 to 255 (default 5); the\n"
     "                  tool waits one second more for its answer\n"
     "Exit status 1 when nothing was caught (the library's result 0).\n"},
    {"dump", Cmd::dump, "dump [--format FORMAT] ADDRESS SIZE FILE",
     "copy SIZE bytes of the unit's memory from ADDRESS into FILE (read_to_file)",
     "ADDRESS and SIZE are 32-bit unsigned numbers, decimal or 0x hexadecimal.\n"
     "FILE is replaced only when the whole region was read and checked. FORMAT is\n"
     "raw (the default), ihex or srec, or taken from FILE's extension (.hex,\n"
     ".ihex; .srec, .s19, .s28, .s37); a HEX or S-record file holds the\n"
     "region's own addresses.\n"},
    {"load", Cmd::load, "load [--format FORMAT] [--verify] FILE [ADDRESS]",
     "copy FILE into the unit's memory (write_from_file)",
     "A raw FILE goes whole to ADDRESS, which it needs. A HEX or S-record FILE\n"
     "goes to its own addresses, each contiguous segment as a region of its own;\n"
     "ADDRESS, if given, is added to them. FORMAT as for dump. The data are sent\n"
     "in parts that never cross a 4096-byte page. A HEX or S-record file is\n"
     "checked whole before anything is sent: a line that is not valid is named.\n"
     "  --verify        read each region back afterwards and compare; exit\n"
     "                  status 1 names the first address that differs\n"},
    {"verify", Cmd::verify, "verify [--format FORMAT] FILE [ADDRESS]",
     "compare the unit's memory with FILE (read_to_file); nothing is written",
     "FILE and ADDRESS as for load. Exit status 1 names the first address at\n"
     "which the unit's memory differs from FILE.\n"},
    {"help", Cmd::help, "help [COMMAND]", "show this help, or a command's", ""},
};

// Exact, case-sensitive match; null for an unknown name. The pointer is into the static table, so
// it may be kept for the whole run, as Request does.
const CommandInfo* find_command(const std::string& name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

const char* const kGlobalUsage = "unitctl [OPTION...] COMMAND [ARGUMENT...]";

void print_usage() {
    std::printf(
        "Usage: %s\n"
        "\n"
        "Drives the unit through the unithid library. Each run opens the unit, runs\n"
        "one command and closes it again. Options may come before or after COMMAND;\n"
        "-- ends them.\n"
        "\n"
        "Options:\n"
        "  --sim           use the simulated unit (%s) instead of\n"
        "                  the real library (%s)\n"
        "  --library PATH  load the library from PATH\n"
        "  --hidapi PATH   the hidapi library that lists units (default %s)\n"
        "  --json          print one JSON object on standard output; the library's\n"
        "                  own lines go to standard error\n"
        "  -q, --quiet     show only errors\n"
        "  -v, --verbose   show the library's lines as they are, not a progress bar\n"
        "  --version       show the tool's and the library's versions\n"
        "  -h, --help      show this help; COMMAND --help shows a command's\n"
        "\n"
        "Commands:\n",
        kGlobalUsage, os::sim_library_name(), os::real_library_name(), os::hidapi_library_name());
    for (const auto& c : kCommands) std::printf("  %s\n      %s\n", c.synopsis, c.summary);
    std::printf(
        "\n"
        "Numbers are decimal or 0x hexadecimal. On a terminal, load, dump and verify\n"
        "show a progress bar on standard error. Exit status: 0 success, 1 the library\n"
        "could not be loaded, the unit reported a failure, a file is not valid or\n"
        "standard output could not be written, 2 bad usage.\n");
}

void print_command_help(const CommandInfo& c) {
    std::printf("Usage: unitctl [OPTION...] %s\n\n%s.\n", c.synopsis, c.summary);
    if (c.details[0] != '\0') std::printf("\n%s", c.details);
}

// --- Arguments. ---

struct UsageError {
    std::string message;
};

// What parse makes of the command line; the defaults stand for options not given. Run keeps a
// reference to it, so it must outlive the Run.
struct Request {
    bool sim = false;
    std::string library;  // empty: the default for `sim`
    std::string hidapi;   // empty: the system's
    bool json = false, quiet = false, verbose = false, version = false;
    const CommandInfo* command = nullptr;
    bool help = false;
    const CommandInfo* help_for = nullptr;
    // address has three uses: where a dump starts, where a raw file goes, and the amount added to
    // the addresses of a HEX or S-record file. Left at 0, it moves such a file by nothing.
    std::uint32_t first = 0, second = 0, address = 0, size = 0;
    bool address_given = false;
    std::uint8_t wait = 5;
    bool long_id = false, verify = false;
    std::string file;
    ImageFormat format = ImageFormat::raw;
    bool format_given = false;
};

// Pads to eight digits, so 4096 is written 0x00001000; a value above 0xFFFFFFFF simply gets more
// digits.
std::string hex32(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX64, v);
    return buf;
}

// A decimal or 0x-hexadecimal number no greater than `max`: no sign, no
// blanks, nothing after it. Limits of addresses and sizes are shown in hex.
std::uint64_t parse_number(const char* what, const std::string& text, std::uint64_t max, bool hex) {
    // The shared parser does the reading; here its two kinds of error become messages that name
    // the argument. hex changes only how the limit is written, and it writes 0xFFFFFFFF whatever
    // max is, so pass it only together with that max.
    const auto parsed = unithid::common::parse_number(text, max);
    if (parsed.error == unithid::common::NumberError::not_a_number)
        throw UsageError{std::string(what) + ": not a number: '" + text +
                         "' (decimal or 0x hexadecimal)"};
    if (parsed.error == unithid::common::NumberError::out_of_range)
        throw UsageError{std::string(what) + ": out of range: '" + text + "' (0 to " +
                         (hex ? "0xFFFFFFFF" : std::to_string(max)) + ")"};
    return parsed.value;
}

std::uint32_t parse_u32(const char* what, const std::string& text) {
    return static_cast<std::uint32_t>(parse_number(what, text, 0xFFFFFFFFu, true));
}

// Tells a mistyped option from an operand among the words CLI11 did not take. A lone - and words
// such as -5 count as operands: -5 given to send is then reported as a bad number, not as an
// unknown option.
bool looks_like_option(const std::string& a) {
    return a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
}

// Works in stages: CLI11 takes the options, the leftover words are sorted into unknown options and
// operands, then the operands are counted and read for the command at hand. Bad input ends in a
// UsageError, which run_main turns into a message and kUsage.
Request parse(int argc, char** argv) {
    Request r;
    CLI::App app{"", "unitctl"};
    // On Windows the parser would take any argument starting with '/' for an
    // option of its own, so an absolute path such as /data/image.bin could
    // not be named. Set before the subcommands, which inherit it.
    app.allow_windows_style_options(false);
    // Takes away CLI11's own help flag, which would end the parse with an exception. --help is
    // then an ordinary flag, and the code below decides which help is meant.
    app.set_help_flag();
    // Words CLI11 does not know are collected instead of refused, so that they can be named in the
    // tool's own messages; without this the parse would throw first.
    app.allow_extras();
    // At most one command a run. That is why the subcommands below can share positional,
    // wait_text, format_text and command_help: only the chosen one fills them.
    app.require_subcommand(0, 1);
    bool help = false;
    std::string library, wait_text, format_text;
    bool library_given = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--sim", r.sim);
    // Records that --library was there at all, so that an empty PATH is refused below and not
    // taken for the default library.
    app.add_option("--library", library)->type_name("PATH")->each([&](const std::string&) {
        library_given = true;
    });
    app.add_option("--hidapi", r.hidapi)->type_name("PATH");
    app.add_flag("--json", r.json);
    app.add_flag("-q,--quiet", r.quiet);
    app.add_flag("-v,--verbose", r.verbose);
    app.add_flag("--version", r.version);

    std::vector<std::string> positional;
    std::vector<std::pair<CLI::App*, const CommandInfo*>> subs;
    bool command_help = false;
    for (const auto& c : kCommands) {
        CLI::App* s = app.add_subcommand(c.name, c.summary);
        s->set_help_flag();
        // Lets the general options also stand after the command: in unitctl load --json FILE
        // ADDRESS, --json is found in the parent parser.
        s->fallthrough();
        s->allow_extras();
        s->add_flag("-h,--help", command_help);
        s->add_option("ARGUMENT", positional);
        switch (c.cmd) {
            case Cmd::radio_id:
                s->add_flag("--long", r.long_id);
                s->add_option("--wait", wait_text)->type_name("SECONDS");
                break;
            case Cmd::load:
                s->add_flag("--verify", r.verify);
                [[fallthrough]];
            case Cmd::dump:
            case Cmd::verify: s->add_option("--format", format_text)->type_name("FORMAT"); break;
            default: break;
        }
        subs.emplace_back(s, &c);
    }

    // "--" ends the options: every word after it is an operand, whatever it
    // looks like. CLI11 is given only the words before it, as it would drop
    // the mark inside a command whose arguments are all there already and
    // read the words after it as options again.
    int option_words = argc;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            option_words = i;
            operands.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    try {
        app.parse(option_words, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's errors, such as an option without its value, become the tool's own kind, so that
        // run_main has one type to catch.
        throw UsageError{std::string(e.what()) + " (see unitctl --help)"};
    }
    for (const auto& [s, c] : subs)
        if (s->parsed()) r.command = c;

    // What no option or command took: an unknown option or command.
    std::vector<std::string> extras = app.remaining();
    // app.remaining() gives the main parser's leftovers; those a subcommand collected have to be
    // asked of the subcommand.
    if (r.command != nullptr)
        for (const auto& [s, c] : subs)
            if (s->parsed())
                for (auto& x : s->remaining()) extras.push_back(x);
    for (const auto& x : extras)
        if (looks_like_option(x))
            throw UsageError{(r.command ? std::string(r.command->name) + ": " : std::string()) +
                             "unknown option '" + x + "' (see unitctl --help)"};
    // `unitctl [OPTION...] -- COMMAND ARGUMENT...`: the command is the first operand.
    if (r.command == nullptr && extras.empty() && !operands.empty()) {
        r.command = find_command(operands.front());
        if (r.command == nullptr)
            throw UsageError{"unknown command '" + operands.front() + "' (see unitctl --help)"};
        operands.erase(operands.begin());
    }

    if (library_given) {
        if (library.empty()) throw UsageError{"--library: empty PATH"};
        r.library = library;
    }
    if (r.quiet && r.verbose) throw UsageError{"--quiet and --verbose exclude each other"};
    // Help is settled before the operands are checked, so unitctl load --help works without FILE.
    // Unknown options and an empty --library have been refused by then.
    if (help || command_help) {
        r.help = true;
        r.help_for = r.command;  // `unitctl --help load` is load's help too
        return r;
    }
    if (r.command == nullptr) {
        // --version needs no command. With one, the command's arguments are still checked below,
        // and run_main then prints the version instead of running it.
        if (r.version) return r;
        if (!extras.empty())
            throw UsageError{"unknown command '" + extras.front() + "' (see unitctl --help)"};
        throw UsageError{"missing COMMAND (see unitctl --help)"};
    }
    // Leftovers that do not look like options, such as -5, join the operands here; the words after
    // -- follow them, being the last on the command line.
    positional.insert(positional.end(), extras.begin(), extras.end());
    positional.insert(positional.end(), operands.begin(), operands.end());
    const std::string name = r.command->name;

    // count catches --wait with an empty value, which would otherwise pass as not given and leave
    // the default of 5. The limit of 255 is what makes the cast to eight bits lossless.
    if (!wait_text.empty() || app.get_subcommand("radio-id")->count("--wait") > 0)
        r.wait = static_cast<std::uint8_t>(parse_number("SECONDS", wait_text, 255, false));
    // In CLI11, count throws for an option the subcommand does not have, so it is asked only of
    // the three commands that define --format.
    if (!format_text.empty() || r.command->cmd == Cmd::dump || r.command->cmd == Cmd::load ||
        r.command->cmd == Cmd::verify) {
        if (app.get_subcommand(r.command->name)->count("--format") > 0) {
            const auto f = format_from_name(format_text);
            if (!f)
                throw UsageError{"FORMAT: unknown format '" + format_text + "' (raw, ihex or srec)"};
            r.format = *f;
            r.format_given = true;
        }
    }

    // Each command's positionals, by name, in order; the optional ones last.
    std::vector<const char*> names;
    // How many of the last names may be missing. A name's place is also its index in positional,
    // which the messages and the switch below rely on.
    std::size_t optional = 0;
    switch (r.command->cmd) {
        case Cmd::send: names = {"FIRST", "SECOND"}; break;
        case Cmd::dump: names = {"ADDRESS", "SIZE", "FILE"}; break;
        case Cmd::load:
        case Cmd::verify: names = {"FILE", "ADDRESS"}; break;
        case Cmd::help: names = {"COMMAND"}, optional = 1; break;
        default: break;
    }
    if (positional.size() > names.size())
        throw UsageError{name + ": unexpected argument '" + positional[names.size()] + "'"};
    // A load or verify needs ADDRESS only for a raw file.
    if ((r.command->cmd == Cmd::load || r.command->cmd == Cmd::verify) && !positional.empty()) {
        // The format has to be known before the arguments can be counted. load a.hex passes with
        // one argument, because optional becomes 1 and 1 + 1 reaches the two names; a raw file
        // leaves optional at 0, and ADDRESS is reported missing.
        if (!r.format_given) r.format = format_from_extension(positional[0]);
        if (r.format != ImageFormat::raw) optional = 1;
    }
    if (positional.size() + optional < names.size())
        throw UsageError{name + ": missing argument " + names[positional.size()]};

    // The count was checked above, so the fixed indexes are in range; only the optional arguments
    // still need a look at the size.
    switch (r.command->cmd) {
        case Cmd::send:
            r.first = parse_u32("FIRST", positional[0]);
            r.second = parse_u32("SECOND", positional[1]);
            break;
        case Cmd::dump:
            r.address = parse_u32("ADDRESS", positional[0]);
            r.size = parse_u32("SIZE", positional[1]);
            r.file = positional[2];
            if (r.file.empty()) throw UsageError{"FILE: empty path"};
            if (!r.format_given) r.format = format_from_extension(r.file);
            break;
        case Cmd::load:
        case Cmd::verify:
            r.file = positional[0];
            if (r.file.empty()) throw UsageError{"FILE: empty path"};
            if (positional.size() > 1) {
                r.address = parse_u32("ADDRESS", positional[1]);
                r.address_given = true;
            }
            break;
        case Cmd::help:
            // The help command sets the same two fields as --help, so run_main treats both alike;
            // without COMMAND, help_for stays null and the general help is shown.
            r.help = true;
            if (!positional.empty()) {
                r.help_for = find_command(positional[0]);
                if (r.help_for == nullptr)
                    throw UsageError{"COMMAND: unknown command '" + positional[0] + "'"};
            }
            break;
        default: break;
    }
    return r;
}

// --- Files the tool reads and writes itself. ---

std::optional<std::vector<std::uint8_t>> read_whole(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + os::error_text(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    std::size_t n = 0;
    std::uint64_t total = 0;  // counted apart: a 32-bit size_t cannot say "more"
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        total += n;
        // The last size to pass is 0xFFFFFFFF bytes; one more is refused without reading on. What
        // is returned therefore has a size that fits in 32 bits, as verify's cast needs for a raw
        // file.
        if (total > 0xFFFFFFFFull) {
            std::fclose(f);
            error = path + ": larger than 4 GiB";
            return std::nullopt;
        }
    }
    // fread gives 0 both at the end and on an error, and ferror tells them apart. errno is saved
    // next because fclose may change it. An empty file is no error and gives an empty vector.
    const bool failed = std::ferror(f) != 0;
    const int e = errno;
    std::fclose(f);
    if (failed) {
        error = path + ": " + os::error_text(e);
        return std::nullopt;
    }
    return data;
}

// Takes over f and closes it on success and failure alike, so callers must not close it again. The
// close counts as part of the write: buffered bytes may leave only then, so a full disk can show
// up there first.
bool write_whole(std::FILE* f, const void* data, std::size_t size) {
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The image to load or verify: its segments, already moved by ADDRESS.
// Refused, before the library is loaded, when its text is not valid or a
// segment would run past 0xFFFFFFFF.
struct Image {
    // For a raw file there is one segment, its bytes at ADDRESS, or none when the tool could not
    // read it and leaves the complaint to the library. HEX and S-record files may give several, or
    // none when they hold no data.
    std::vector<Segment> segments;
    bool whole_file = false;  // a raw file that the library reads itself
};

// --- The library. ---

struct Library {
    void* handle = nullptr;
    std::string file;
    // The types come from unithid.h, so a call through one of these pointers is checked against
    // the declared function. The loaded file is not: resolve matches names, not signatures.
    decltype(&::connect) connect = nullptr;
    decltype(&::disconnect) disconnect = nullptr;
    decltype(&::reset_unit) reset_unit = nullptr;
    decltype(&::refresh_parameters) refresh_parameters = nullptr;
    decltype(&::rtc_update) rtc_update = nullptr;
    decltype(&::send_message) send_message = nullptr;
    decltype(&::read_message) read_message = nullptr;
    decltype(&::catch_radio_id) catch_radio_id = nullptr;
    decltype(&::catch_long_radio_id) catch_long_radio_id = nullptr;
    decltype(&::read_to_file) read_to_file = nullptr;
    decltype(&::write_from_file) write_from_file = nullptr;
};

// Where to look for a library given by name: beside the tool, in the library
// directory of the tool's installation, then wherever the loader looks
// (LD_LIBRARY_PATH, the tool's run path, which in a build tree names the
// build's library directories, and the system's directories).
std::vector<std::string> candidates(const std::string& name) {
    std::vector<std::string> found;
    const std::string dir = os::own_directory();
    if (!dir.empty()) {
        const std::string beside = dir + os::path_separator() + name;
        // A path goes in only when something is there, but the bare name at the end goes in
        // unconditionally, so load_library has at least one try to make.
        if (os::exists(beside)) found.push_back(beside);
#ifdef UNITHID_INSTALL_LIBDIR_FROM_BINDIR
        if (auto libdir = os::real_path(dir + os::path_separator() + UNITHID_INSTALL_LIBDIR_FROM_BINDIR)) {
            const std::string installed = *libdir + os::path_separator() + name;
            if (installed != beside && os::exists(installed)) found.push_back(installed);
        }
#endif
    }
    found.push_back(name);  // the loader's own search
    return found;
}

template <typename F>
bool resolve(Library& lib, F& fn, const char* name, std::string& error) {
    void* sym = os::find_symbol(lib.handle, name);
    if (sym == nullptr) {
        error = lib.file + ": no function " + name;
        return false;
    }
    static_assert(sizeof(fn) == sizeof(sym), "function and data pointers differ in size");
    // Copied as bytes, since C++ does not guarantee a cast from an object pointer to a function
    // pointer; the assertion above makes sure that the sizes agree.
    std::memcpy(&fn, &sym, sizeof fn);
    return true;
}

// Gives a library with its functions resolved, or nullopt with error set. A file that loads but
// lacks a function is a failure: the search does not go on to the next candidate.
std::optional<Library> load_library(const Request& r, std::string& error) {
    Library lib;
    std::vector<std::string> tries;
    // --library gets one try and no search, and --sim then has no say in which file is loaded.
    if (!r.library.empty()) tries.push_back(r.library);
    else tries = candidates(r.sim ? os::sim_library_name() : os::real_library_name());
    for (const auto& t : tries) {
        lib.handle = os::load_library(t, error);
        if (lib.handle != nullptr) {
            lib.file = t;
            break;
        }
    }
    if (lib.handle == nullptr) {
        error = "cannot load the library: " + error;
        return std::nullopt;
    }
    // The name that loaded may be a bare one, found by the loader. Messages, run_info and the
    // version want the file it came from, so that is looked up from the handle and a symbol; if
    // nothing comes back, the name stays.
    const std::string where = os::loaded_file(lib.handle, os::find_symbol(lib.handle, "connect"));
    if (!where.empty()) lib.file = where;
    // && stops at the first missing function, which error then names. run_info's line about eleven
    // functions rests on this list.
    const bool ok = resolve(lib, lib.connect, "connect", error) &&
                    resolve(lib, lib.disconnect, "disconnect", error) &&
                    resolve(lib, lib.reset_unit, "reset_unit", error) &&
                    resolve(lib, lib.refresh_parameters, "refresh_parameters", error) &&
                    resolve(lib, lib.rtc_update, "rtc_update", error) &&
                    resolve(lib, lib.send_message, "send_message", error) &&
                    resolve(lib, lib.read_message, "read_message", error) &&
                    resolve(lib, lib.catch_radio_id, "catch_radio_id", error) &&
                    resolve(lib, lib.catch_long_radio_id, "catch_long_radio_id", error) &&
                    resolve(lib, lib.read_to_file, "read_to_file", error) &&
                    resolve(lib, lib.write_from_file, "write_from_file", error);
    if (!ok) return std::nullopt;
    return lib;
}

// --- Where the library's lines go while a call runs. ---

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The transfer a call makes, for the progress bar: its bytes run from
// `before` to `before + length` of the command's `total`.
struct TransferStep {
    // Selects how counted lines turn into bytes in LineRouter::draw, as writes and reads are cut
    // up differently.
    bool write = true;
    std::uint32_t address = 0;
    std::uint64_t length = 0;
    // Two segments of 1000 and 500 bytes make steps with before 0 and 1000 in a total of 1500, so
    // one bar runs through both.
    std::uint64_t before = 0;
};

// Reads the library's lines in the capture's reader thread. Everything it
// touches is set before the capture starts and read after it stops.
class LineRouter {
public:
    // bar counts the progress lines and passes the others on to standard output; hold keeps them
    // all back for a failed call to show.
    enum class Mode { bar, hold };

    // Starts a call with a clean count and no text left from the call before. Label, total, start
    // and drawn_ are kept, since one bar spans several calls. step is not copied and must live
    // until end() has run.
    void begin(Mode mode, int stdout_fd, const TransferStep* step) {
        mode_ = mode;
        stdout_fd_ = stdout_fd;
        step_ = step;
        steps_ = 0;
        line_.clear();
        held_.clear();
        if (mode_ == Mode::bar && step_ != nullptr) draw(true);
    }

    // A piece may stop in the middle of a line, so line_ keeps the unfinished text until its line
    // end turns up in a later piece.
    void feed(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            line_ += data[i];
            if (data[i] == '\n') take_line();
        }
    }

    // After the call: what is left without a line end, and the bar at its
    // last state.
    void end() {
        if (!line_.empty()) {
            if (mode_ == Mode::hold) held_ += line_;
            else show(line_);
            line_.clear();
        }
        if (mode_ == Mode::bar && step_ != nullptr) draw(true);
    }

    // The bar of a whole command: label, total and start.
    void set_bar(std::string label, std::uint64_t total, Clock::time_point start) {
        label_ = std::move(label);
        total_ = total;
        start_ = start;
    }
    void erase_bar() {
        if (!drawn_) return;
        // Blanks over the same columns that draw fills, one less than the width, so the cursor
        // does not wrap to the next line. The last return puts it back at the first column for
        // what is printed next.
        const std::string blank = "\r" + std::string(static_cast<std::size_t>(width() - 1), ' ') + "\r";
        os::write_all(2, blank.data(), blank.size());
        drawn_ = false;
    }

    const std::string& held() const { return held_; }
    bool stdout_failed() const { return stdout_failed_; }
    int stdout_error() const { return stdout_errno_; }

private:
    int width() const {
        const int w = os::terminal_width(2);
        // Widths of 20 or less count as 80. So width() - 1 is at least 20, and the lengths built
        // from it cannot go negative.
        return w > 20 ? w : 80;
    }

    void take_line() {
        std::string line;
        line.swap(line_);
        if (mode_ == Mode::hold) {
            held_ += line;
            return;
        }
        std::string_view text(line);
        // feed calls this right after a line end, so there is a last character to take off. A
        // carriage return before it goes too, as classify_line is given the bare text; show gets
        // the line with its ending intact.
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        const ProgressLine kind = classify_line(text);
        // A progress line becomes one more step of the bar and is not printed. Without a step
        // there is nothing to count it against, and it is shown like other lines.
        if (kind != ProgressLine::none && step_ != nullptr) {
            ++steps_;
            draw(false);
            return;
        }
        show(line);
    }

    // A line of the library's that is not progress: on standard output as it
    // is, the bar moved below it.
    void show(const std::string& text) {
        const bool had_bar = drawn_;
        erase_bar();
        // After one failed write no more are tried, and the errno of that failure is kept for main
        // to report. It is read before draw runs, which writes too and could replace it.
        if (!stdout_failed_ && !os::write_all(stdout_fd_, text.data(), text.size())) {
            stdout_failed_ = true;
            stdout_errno_ = errno;
        }
        if (had_bar) draw(true);
    }

    // Needs step_, which begin, end and take_line test first; show redraws only a bar that was
    // there before. now skips the limit on redrawing and is used at the start, at the end and
    // after a printed line.
    void draw(bool now) {
        // before carries the finished steps, and the counted lines give the rest. A write needs
        // the address as well, because its parts end at page bounds and so depend on where it
        // starts.
        const std::uint64_t done =
            step_->before + (step_->write ? bytes_after_parts(step_->address, step_->length, steps_)
                                          : bytes_after_chunks(step_->length, steps_));
        const auto t = Clock::now();
        // Redrawn at most ten times a second, and always when it is full.
        if (!now && done < total_ && t - last_draw_ < std::chrono::milliseconds(100)) return;
        last_draw_ = t;
        const int w = width();
        std::string bar = render_bar(label_, done, total_, seconds_since(start_), w - 1);
        // Padded with blanks to w - 1 columns, so that a shorter text wipes out what a longer one
        // left. At 80 columns the line is 79 long, and the free column keeps the terminal from
        // wrapping.
        bar.resize(static_cast<std::size_t>(w - 1), ' ');
        bar.insert(0, "\r");
        os::write_all(2, bar.data(), bar.size());
        drawn_ = true;
    }

    Mode mode_ = Mode::bar;
    int stdout_fd_ = 1;
    const TransferStep* step_ = nullptr;
    std::uint64_t steps_ = 0;
    std::string line_, held_;
    std::string label_;
    std::uint64_t total_ = 0;
    Clock::time_point start_{}, last_draw_{};
    bool drawn_ = false;
    bool stdout_failed_ = false;
    int stdout_errno_ = 0;
};

// --- Running a command. ---

class Run {
public:
    explicit Run(const Request& r) : r_(r) {
        // The bar needs standard error to be a terminal; --json, --quiet and --verbose each rule
        // it out, as they settle where the library's lines go in another way.
        bar_ = !r.json && !r.quiet && !r.verbose && os::is_terminal(2);
    }

    int execute();
    // Standard output's own state, for the check at the end.
    bool stdout_failed() const { return router_.stdout_failed(); }
    int stdout_error() const { return router_.stdout_error(); }

private:
    // Calls the library with its lines where the mode wants them.
    template <typename F>
    auto call(F&& f, const TransferStep* step = nullptr) -> decltype(f()) {
        // With --json standard output is for the one object, so the library's lines are sent to
        // standard error for as long as to_stderr is in scope.
        if (r_.json) {
            os::StdoutToStderr to_stderr;
            return f();
        }
        const bool hold = r_.quiet;
        const bool bar = bar_ && step != nullptr;
        // Without hold or bar the call runs directly and the library prints as it likes; that
        // covers --verbose, and calls without a step such as send.
        if (!hold && !bar) return f();
        os::StdoutCapture capture;
        // A capture that cannot start costs the bar or the quiet, not the command.
        if (!capture.start([this](const char* d, std::size_t n) { router_.feed(d, n); })) return f();
        router_.begin(hold ? LineRouter::Mode::hold : LineRouter::Mode::bar, capture.original_stdout(), step);
        // f must return a value, as its result is kept here while the capture is stopped; a void
        // call would not compile.
        auto result = f();
        // The reader thread has to be done before end() works on the same line_ and bar.
        capture.stop();
        router_.end();
        return result;
    }

    // A line of the tool's own on standard output (not in --json; not in
    // --quiet unless it is the command's value).
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void value(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Records the failure and prints it at once. error_ keeps the first message, the one --json
    // shows, while standard error gets later ones too. Returning kFailed lets callers write return
    // fail(...).
    int fail(const std::string& message) {
        status_ = kFailed;
        if (error_.empty()) error_ = message;
        // Pending output goes first, so that on a shared terminal the lines come in the order they
        // happened.
        std::fflush(stdout);
        std::fprintf(stderr, "unitctl: %s\n", message.c_str());
        return kFailed;
    }
    // Fails on a library result. Under --quiet the held lines are shown first, since they may tell
    // why; a last line without an end gets one, so that the tool's message begins on its own line.
    // function and result are kept for print_json.
    int failed_call(const char* function, long long result, const std::string& why = {}) {
        if (r_.quiet && !router_.held().empty()) {
            std::fputs(router_.held().c_str(), stderr);
            if (router_.held().back() != '\n') std::fputc('\n', stderr);
        }
        function_ = function;
        result_ = result;
        return fail(std::string(function) + " failed: result " + std::to_string(result) +
                    (why.empty() ? "" : ": " + why));
    }

    int run_list();
    int run_info();
    int open_unit();
    int run_command();
    int refuse_text_image(const std::vector<std::uint8_t>& data);
    int prepare_image(Image& image);
    int load(const Image& image);
    int verify(const Image& image);
    int dump();
    int read_region(std::uint32_t address, std::uint32_t size, const std::string& path,
                    std::uint64_t before, std::uint64_t total, const char* label,
                    Clock::time_point start);
    std::string hidapi() const { return r_.hidapi.empty() ? os::hidapi_library_name() : r_.hidapi; }
    bool private_dir();
    void print_json();

    const Request& r_;
    bool bar_ = false;
    LineRouter router_;
    std::optional<Library> lib_;
    std::string tmp_;  // the private directory, once made
    int status_ = kOk;
    std::string error_, function_;
    // Optional because 0 is a real result here: the radio-id calls fail with it. Empty means that
    // no library call failed.
    std::optional<long long> result_;
    JsonObject fields_;

public:
    // Runs on the failure paths too, so segment files and read-back copies do not stay behind.
    // Ending the process with exit() inside a command would skip it.
    ~Run() { os::remove_private_directory(tmp_); }
};

void Run::say(const char* format, ...) {
    if (r_.json || r_.quiet) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void Run::value(const char* format, ...) {
    if (r_.json) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

bool Run::private_dir() {
    // The directory is made on first need and shared afterwards, as when load --verify uses it for
    // a HEX file twice. A failed try leaves tmp_ empty, so it counts as not made.
    if (!tmp_.empty()) return true;
    std::string error;
    tmp_ = os::make_private_directory(error);
    if (tmp_.empty()) fail("cannot make a temporary directory: " + error);
    return !tmp_.empty();
}

void Run::print_json() {
    JsonObject o;
    o.add("command", r_.command != nullptr ? r_.command->name : "version");
    // status_ must be final by now, which is why execute merges its local status in before the
    // call.
    o.add("ok", status_ == kOk);
    o.add("exit_status", status_);
    if (result_) o.add("result", *result_);
    if (!function_.empty()) o.add("function", function_);
    if (!error_.empty()) o.add("error", error_);
    o.merge(fields_);
    std::printf("%s\n", o.str().c_str());
}

int Run::run_list() {
    std::string error;
    const auto units = enumerate_units(hidapi(), error);
    if (!units) return fail("cannot list units: " + error);
    std::vector<JsonObject> list;
    for (const auto& u : *units) {
        value("%s\tserial %s\t%s\n", u.path.c_str(), u.serial.empty() ? "-" : u.serial.c_str(),
              u.product.empty() ? "-" : u.product.c_str());
        JsonObject j;
        j.add("path", u.path).add("serial", u.serial).add("manufacturer", u.manufacturer);
        j.add("product", u.product).add("interface", u.interface_number);
        list.push_back(j);
    }
    // No unit is an answer, not a failure: the status stays 0, and the note goes to standard error
    // so that standard output holds unit lines only.
    if (units->empty() && !r_.json && !r_.quiet)
        std::fprintf(stderr, "unitctl: no unit (USB %04x:%04x) attached\n", kUnitVendorId, kUnitProductId);
    fields_.add("units", list);
    return kOk;
}

int Run::run_info() {
    const std::string version = os::library_version(lib_->file);
    value("library: %s\nversion: %s\nfunctions: all eleven present\n", lib_->file.c_str(),
          version.empty() ? "unknown" : version.c_str());
    fields_.add("library", lib_->file);
    if (version.empty()) fields_.null("library_version");
    else fields_.add("library_version", version);
    return kOk;
}

int Run::open_unit() {
    const std::int32_t c = call([&] { return lib_->connect(); });
    if (c == 0) return kOk;
    ConnectDiagnosis d;
    // The simulated unit is not on the USB bus, so asking the system's hidapi about it would not
    // explain the failure. When --hidapi names a file, that file is asked even with --sim.
    if (r_.sim && r_.hidapi.empty()) {
        d.reason = ConnectReason::no_unit;
        d.message = "the simulated unit is not attached (UNITHID_SIM_ATTACHED)";
    } else {
        d = diagnose_connect(hidapi());
    }
    fields_.add("reason", reason_name(d.reason));
    if (!d.node.empty()) fields_.add("node", d.node);
    return failed_call("connect", c, d.message);
}

// A file given as raw (by its extension, not by --format raw) whose text is
// in fact HEX or S-record is refused rather than sent as ASCII.
int Run::refuse_text_image(const std::vector<std::uint8_t>& data) {
    // verify is let through because it writes nothing, and an explicit --format because the user
    // has chosen it.
    if (r_.format_given || r_.command->cmd != Cmd::load) return kOk;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for (ImageFormat f : {ImageFormat::ihex, ImageFormat::srec})
        if (looks_like(f, text))
            return fail(r_.file + ": looks like " + (f == ImageFormat::ihex ? "Intel HEX" : "S-record") +
                        " text; give --format " + format_name(f) + ", or --format raw to send it as it is");
    return kOk;
}

int Run::prepare_image(Image& image) {
    std::string error;
    auto data = read_whole(r_.file, error);
    if (r_.format == ImageFormat::raw) {
        // The library reads a raw file itself, and says so when it cannot;
        // the tool needs its bytes to compare them and its length for the bar.
        image.whole_file = true;
        // Without the bytes there is nothing to compare, so verify and load --verify fail here. A
        // plain load goes on with no segments: write_from_file is still called with the path, just
        // without a bar.
        if (!data) return r_.verify || r_.command->cmd == Cmd::verify ? fail("cannot read " + error) : kOk;
        if (refuse_text_image(*data) != kOk) return kFailed;
        image.segments.push_back(Segment{r_.address, std::move(*data)});
        return kOk;
    }
    if (!data) return fail("cannot read " + error);
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    ParsedImage parsed = r_.format == ImageFormat::ihex ? parse_ihex(text) : parse_srec(text);
    if (parsed.error) {
        fields_.add("line", parsed.error->line);
        return fail(r_.file + ": line " + std::to_string(parsed.error->line) + ": " + parsed.error->message +
                    " (" + (r_.format == ImageFormat::ihex ? "Intel HEX" : "S-record") + ")");
    }
    for (auto& s : parsed.segments) {
        // Summed in 64 bits so that an overflow can be seen. A segment of 256 bytes moved to
        // 0xFFFFFF00 ends at 0xFFFFFFFF and passes; with 257 bytes it is refused.
        const std::uint64_t start = std::uint64_t{s.address} + r_.address;
        if (start + s.data.size() - 1 > 0xFFFFFFFFull)
            return fail(r_.file + ": the segment at " + hex32(s.address) + " (" + std::to_string(s.data.size()) +
                        " bytes) moved by " + hex32(r_.address) + " runs past 0xFFFFFFFF");
        s.address = static_cast<std::uint32_t>(start);
    }
    image.segments = std::move(parsed.segments);
    return kOk;
}

JsonObject segment_json(const Segment& s) {
    JsonObject j;
    j.add("address", s.address).add("bytes", s.data.size());
    return j;
}

// Writes the image and reports segments, bytes and rate. A raw file goes to the library by its own
// path in one call; other formats are written segment by segment to a private file, as
// write_from_file takes one file for one address.
int Run::load(const Image& image) {
    std::uint64_t total = 0;
    for (const auto& s : image.segments) total += s.data.size();
    const auto start = Clock::now();
    router_.set_bar("load", total, start);
    std::uint64_t before = 0;
    std::vector<JsonObject> segments;
    if (image.whole_file) {
        // A raw file: the library reads it where it is (also when the tool
        // could not read it: the library then says why).
        TransferStep step{true, r_.address, total, 0};
        const std::int32_t res = call([&] { return lib_->write_from_file(r_.file.c_str(), r_.address); },
                                      image.segments.empty() ? nullptr : &step);
        router_.erase_bar();
        if (!image.segments.empty()) segments.push_back(segment_json(image.segments[0]));
        fields_.add("segments", segments);
        if (res != 0) return failed_call("write_from_file", res);
        before = total;
    } else {
        if (!private_dir()) return kFailed;
        // One name serves for all segments: opening with wb empties the file, so a segment
        // replaces the one before it, which has been sent by then.
        const std::string part = tmp_ + os::path_separator() + "segment.bin";
        for (const auto& s : image.segments) {
            std::FILE* f = std::fopen(part.c_str(), "wb");
            if (f == nullptr || !write_whole(f, s.data.data(), s.data.size()))
                return fail("cannot write " + part + ": " + os::error_text(errno));
            TransferStep step{true, s.address, s.data.size(), before};
            const std::int32_t res = call([&] { return lib_->write_from_file(part.c_str(), s.address); }, &step);
            segments.push_back(segment_json(s));
            // The segment that failed is the last in the list. Those after it are not tried, and
            // nothing undoes the ones already written.
            if (res != 0) {
                router_.erase_bar();
                fields_.add("segments", segments);
                return failed_call("write_from_file", res, "the segment at " + hex32(s.address));
            }
            before += s.data.size();
        }
        router_.erase_bar();
        fields_.add("segments", segments);
        // A HEX or S-record file with no data records: nothing to write (the
        // file's own text is never sent in its place).
        if (image.segments.empty()) say("nothing written: %s holds no data\n", r_.file.c_str());
    }
    const double seconds = seconds_since(start);
    fields_.add("bytes", before).add("seconds", seconds);
    // In units of 1000 bytes, unlike the bar's KiB: 1048576 bytes in 8 seconds give 131.072 here
    // and 128.0 KiB/s on the bar. An elapsed time of zero gives 0 instead of a division by it.
    fields_.add("rate_kBps", seconds > 0 ? static_cast<double>(before) / 1000 / seconds : 0.0);
    return kOk;
}

int Run::read_region(std::uint32_t address, std::uint32_t size, const std::string& path,
                     std::uint64_t before, std::uint64_t total, const char* label,
                     Clock::time_point start) {
    // Repeated for each region with the same total and start, so the regions of one verify share a
    // bar.
    router_.set_bar(label, total, start);
    TransferStep step{false, address, size, before};
    const std::int32_t res = call([&] { return lib_->read_to_file(path.c_str(), address, size); }, &step);
    // Taken down before a failure is reported, as the message would otherwise be written into the
    // bar's line.
    router_.erase_bar();
    if (res != 0) return failed_call("read_to_file", res);
    return kOk;
}

// Reads the regions back one by one into the same private file and compares them with the image,
// stopping at the first that differs. The segments carry their final addresses, so neither ADDRESS
// nor the format matters here.
int Run::verify(const Image& image) {
    if (!private_dir()) return kFailed;
    const std::string back = tmp_ + os::path_separator() + "readback.bin";
    std::uint64_t total = 0;
    for (const auto& s : image.segments) total += s.data.size();
    const auto start = Clock::now();
    std::uint64_t before = 0;
    for (const auto& s : image.segments) {
        const auto size = static_cast<std::uint32_t>(s.data.size());
        if (read_region(s.address, size, back, before, total, "verify", start) != kOk) return kFailed;
        std::string error;
        const auto got = read_whole(back, error);
        if (!got) return fail("cannot read back " + error);
        // With both ends given, mismatch stops at the shorter of the two, so a short read-back is
        // not read past its end. The sizes are compared as well, because a longer one would match
        // to the end of the data.
        const auto diff = std::mismatch(s.data.begin(), s.data.end(), got->begin(), got->end());
        if (diff.first != s.data.end() || got->size() != s.data.size()) {
            const auto offset = static_cast<std::uint32_t>(diff.first - s.data.begin());
            // For example, a segment at 0xFFFFFFFE whose fourth byte differs has offset 3, and the
            // sum is 0x00000001.
            const std::uint32_t at = s.address + offset;  // wraps as the unit's addresses do
            fields_.add("verified", false).add("first_difference", at);
            char detail[64] = "";
            // When one side has ended there is no pair of bytes to show, and detail stays empty.
            if (diff.first != s.data.end() && diff.second != got->end())
                std::snprintf(detail, sizeof detail, " (unit 0x%02X, file 0x%02X)", *diff.second, *diff.first);
            return fail("verify: the unit's memory differs from " + r_.file + " at " + hex32(at) + detail);
        }
        before += s.data.size();
    }
    fields_.add("verified", true).add("verified_bytes", before);
    say("verified: %" PRIu64 " bytes match %s\n", before, r_.file.c_str());
    return kOk;
}

// A raw dump lets the library write FILE directly. Other formats go through a private raw copy and
// are turned into text, and FILE is touched last, so a failed read leaves it as it was.
int Run::dump() {
    const auto start = Clock::now();
    fields_.add("address", r_.address).add("size", r_.size).add("file", r_.file);
    fields_.add("format", format_name(r_.format));
    if (r_.format == ImageFormat::raw) {
        if (read_region(r_.address, r_.size, r_.file, 0, r_.size, "dump", start) != kOk) return kFailed;
    } else {
        if (!private_dir()) return kFailed;
        const std::string region = tmp_ + os::path_separator() + "region.bin";
        if (read_region(r_.address, r_.size, region, 0, r_.size, "dump", start) != kOk) return kFailed;
        std::string error;
        auto data = read_whole(region, error);
        if (!data) return fail("cannot read " + error);
        // A region that runs past 0xFFFFFFFF continues at 0, as two segments.
        std::vector<Segment> segments;
        // The bytes up to the top of the address space. A dump of 0x200 bytes from 0xFFFFFF00 has
        // 0x100 of them in this segment and the other 0x100 in one at address 0.
        const std::uint64_t first = std::min<std::uint64_t>(data->size(), 0x100000000ull - r_.address);
        segments.push_back(Segment{r_.address, std::vector<std::uint8_t>(data->begin(), data->begin() + static_cast<long>(first))});
        // The wrapped part goes in front, which keeps the segments in ascending order of address.
        if (first < data->size())
            segments.insert(segments.begin(),
                            Segment{0, std::vector<std::uint8_t>(data->begin() + static_cast<long>(first), data->end())});
        const std::string text = r_.format == ImageFormat::ihex
                                     ? write_ihex(segments)
                                     : write_srec(segments, srec_address_bytes_for(r_.file));
        // A FIFO or a device (/dev/stdout) is written in place, as the
        // library writes a raw image there: a rename would put a regular
        // file where it was.
        if (os::is_special_file(r_.file)) {
            std::fflush(stdout);  // what is already on standard output comes first
            std::FILE* f = std::fopen(r_.file.c_str(), "wb");
            if (f == nullptr || !write_whole(f, text.data(), text.size()))
                return fail("cannot write " + r_.file + ": " + os::error_text(errno));
        } else {
            std::string temp;
            // The text is written to a file beside the target and put in its place only when
            // complete, so a write that fails halfway does not cost the old FILE. It is beside it
            // because a rename does not work across file systems.
            std::FILE* f = os::create_beside(r_.file, temp);
            if (f == nullptr) return fail("cannot write " + r_.file + ": " + os::error_text(errno));
            if (!write_whole(f, text.data(), text.size()) || !os::replace_file(temp, r_.file)) {
                // Saved first, since remove may change errno.
                const int e = errno;
                std::remove(temp.c_str());
                return fail("cannot write " + r_.file + ": " + os::error_text(e));
            }
        }
    }
    const double seconds = seconds_since(start);
    fields_.add("bytes", r_.size).add("seconds", seconds);
    fields_.add("rate_kBps", seconds > 0 ? r_.size / 1000.0 / seconds : 0.0);
    return kOk;
}

// Runs the commands that work on no file, with the unit already open; execute disconnects
// afterwards whatever is returned. A failed call returns at once, so the line that reports success
// is not printed.
int Run::run_command() {
    switch (r_.command->cmd) {
        case Cmd::connect: say("unit opened and closed\n"); break;
        case Cmd::reset:
            // The result is not looked at: as the command's help says, success is reported even
            // when nothing could be written.
            call([&] { return lib_->reset_unit(); });
            say("reset sent\n");
            break;
        case Cmd::refresh:
            if (const auto res = call([&] { return lib_->refresh_parameters(); }); res != 0)
                return failed_call("refresh_parameters", res);
            say("refresh sent\n");
            break;
        case Cmd::rtc:
            if (const auto res = call([&] { return lib_->rtc_update(); }); res != 0)
                return failed_call("rtc_update", res);
            say("clock set to local time\n");
            break;
        case Cmd::send:
            // Added before the call, so that they are in the JSON of a failed send as well;
            // read-message adds its values after the call, once it has them.
            fields_.add("first", r_.first).add("second", r_.second);
            if (const auto res = call([&] { return lib_->send_message(r_.first, r_.second); }); res != 0)
                return failed_call("send_message", res);
            say("message sent: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32 " (0x%08" PRIX32 ")\n",
                r_.first, r_.first, r_.second, r_.second);
            break;
        case Cmd::read_message: {
            std::uint32_t first = 0, second = 0;
            if (const auto res = call([&] { return lib_->read_message(&first, &second); }); res != 0)
                return failed_call("read_message", res);
            fields_.add("first", first).add("second", second);
            value("message: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32 " (0x%08" PRIX32 ")\n",
                  first, first, second, second);
            break;
        }
        case Cmd::radio_id:
            fields_.add("long", r_.long_id).add("wait_seconds", r_.wait);
            if (r_.long_id) {
                const std::int64_t id = call([&] { return lib_->catch_long_radio_id(r_.wait); });
                // Here, unlike for the other calls, 0 is the failure: it stands for nothing
                // caught.
                if (id == 0) return failed_call("catch_long_radio_id", id, "nothing caught");
                fields_.add("id", id);
                // Ten hexadecimal digits hold the 40 bits of a long identifier, as four hold the
                // 16 bits of a short one.
                value("long radio identifier: 0x%010" PRIX64 " (%" PRId64 ")\n", static_cast<std::uint64_t>(id), id);
            } else {
                const std::int32_t id = call([&] { return lib_->catch_radio_id(r_.wait); });
                if (id == 0) return failed_call("catch_radio_id", id, "nothing caught");
                fields_.add("id", id);
                value("radio identifier: 0x%04" PRIX32 " (%" PRId32 ")\n", static_cast<std::uint32_t>(id), id);
            }
            break;
        default: break;
    }
    return kOk;
}

// Carries out the command and gives the exit status. Outside list, the steps are chained by
// status: a step runs only while it is kOk, so a failure skips the rest but still reaches
// print_json.
int Run::execute() {
    int status = kOk;
    if (r_.command->cmd == Cmd::list) {
        status = run_list();
    } else {
        // Image files are checked whole before the library is loaded.
        Image image;
        const bool images = r_.command->cmd == Cmd::load || r_.command->cmd == Cmd::verify;
        if (images) {
            fields_.add("file", r_.file).add("format", format_name(r_.format));
            status = prepare_image(image);
        }
        std::string error;
        if (status == kOk) {
            lib_ = load_library(r_, error);
            if (!lib_) status = fail(error);
        }
        // info needs the library but not the unit, so it is taken before the next condition calls
        // open_unit.
        if (status == kOk && r_.command->cmd == Cmd::info) {
            status = run_info();
        } else if (status == kOk && open_unit() == kOk) {
            switch (r_.command->cmd) {
                case Cmd::load:
                    status = load(image);
                    if (status == kOk && r_.verify) status = verify(image);
                    break;
                case Cmd::verify: status = verify(image); break;
                case Cmd::dump: status = dump(); break;
                default: status = run_command(); break;
            }
            // Reached whatever the command returned, so an open unit is closed after a failure
            // too.
            lib_->disconnect();
        } else if (status == kOk) {
            // The branch for a failed open_unit: the condition above called it, but its result did
            // not reach status.
            status = kFailed;
        }
    }
    // Guarded so that a kOk cannot overwrite a failure that fail has recorded.
    if (status != kOk) status_ = status;
    if (r_.json) print_json();
    return status_;
}

// Answers --version without a Run. A library that does not load is part of the answer, not a
// failure: the tool's own version is still known, so the status is 0.
int print_version(const Request& r) {
    std::string error;
    const auto lib = load_library(r, error);
    const std::string version = lib ? os::library_version(lib->file) : std::string();
    if (r.json) {
        JsonObject o;
        o.add("command", "version").add("ok", true).add("exit_status", 0).add("version", UNITCTL_VERSION);
        if (lib) o.add("library", lib->file);
        else o.null("library").add("library_error", error);
        if (version.empty()) o.null("library_version");
        else o.add("library_version", version);
        std::printf("%s\n", o.str().c_str());
    } else {
        std::printf("unitctl %s\n", UNITCTL_VERSION);
        if (lib) std::printf("library %s: %s\n", version.empty() ? "(version unknown)" : version.c_str(), lib->file.c_str());
        else std::printf("library: not loaded (%s)\n", error.c_str());
    }
    return kOk;
}

// The two references carry out what the Run knows of failed writes to standard output, as the Run
// is gone when main makes its check. Paths without a Run leave them as main set them.
int run_main(int argc, char** argv, bool& stdout_failed, int& stdout_error) {
    Request r;
    try {
        r = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "unitctl: %s\n", e.message.c_str());
        return kUsage;
    }
    // Help goes before --version and before any command, so --help on a full command line does not
    // touch the unit.
    if (r.help) {
        if (r.help_for != nullptr) print_command_help(*r.help_for);
        else print_usage();
        return kOk;
    }
    if (r.version) return print_version(r);
    Run run(r);
    const int status = run.execute();
    stdout_failed = run.stdout_failed();
    stdout_error = run.stdout_error();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (!unitctl::os::prepare_process()) return kFailed;
    bool failed = false;
    int error = 0;
    int status = run_main(argc, argv, failed, error);
    // Whatever went to standard output must have arrived: a write error
    // there (a full disk, a reader that left) is a failure of its own.
    errno = 0;
    // printf may only have filled a buffer, so an error can show up as late as this flush. ferror
    // also remembers an earlier one, and failed covers the lines LineRouter wrote to the
    // descriptor, which stdio knows nothing of.
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed) error = errno;
    if (!flushed || std::ferror(stdout) != 0 || failed) {
        if (error == 0 && errno != 0) error = errno;
        std::fprintf(stderr, "unitctl: standard output: write error%s%s\n", error != 0 ? ": " : "",
                     error != 0 ? unitctl::os::error_text(error).c_str() : "");
        // A status that already tells of a failure or bad usage is kept.
        if (status == kOk) status = kFailed;
    }
    return status;
}
