// unitctl: the unit from the command line. It loads the library at run time
// by its exported names, as a host application does: the real library by
// default, the simulated one with --sim, or any file with --library. Every
// argument is checked before the library is loaded, so bad input never
// reaches the unit. Each run opens the unit, runs one command and closes it.
//
// Exit status: 0 success; 1 the library could not be loaded or the unit
// reported a failure (the library's result is shown); 2 bad usage.
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/parse_number.h"
#include "unithid.h"

namespace {

constexpr const char* kRealLibrary = "libunithid.so.1";
constexpr const char* kSimLibrary = "libunithid-sim.so.1";
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// --- Commands and their help. ---

enum class Cmd { connect, info, reset, refresh, rtc, send, read_message, radio_id, dump, load, help };

struct CommandInfo {
    const char* name;
    Cmd cmd;
    const char* synopsis;
    const char* summary;
    const char* details;
};

const CommandInfo kCommands[] = {
    {"connect", Cmd::connect, "connect", "open the unit and close it again (connect, disconnect)",
     "Succeeds when a unit can be opened.\n"},
    {"info", Cmd::info, "info", "show the library that was loaded; no device traffic",
     "Loads the library, shows its file and checks that it provides all eleven\n"
     "functions. The unit is not opened.\n"},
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
    {"dump", Cmd::dump, "dump ADDRESS SIZE FILE",
     "copy SIZE bytes of the unit's memory from ADDRESS into FILE (read_to_file)",
     "ADDRESS and SIZE are 32-bit unsigned numbers, decimal or 0x hexadecimal.\n"
     "FILE is replaced only when the whole region was read and checked.\n"},
    {"load", Cmd::load, "load FILE ADDRESS",
     "copy the whole of FILE into the unit's memory from ADDRESS (write_from_file)",
     "ADDRESS is a 32-bit unsigned number, decimal or 0x hexadecimal. The file\n"
     "is sent in parts that never cross a 4096-byte page.\n"},
    {"help", Cmd::help, "help [COMMAND]", "show this help, or a command's", ""},
};

const CommandInfo* find_command(const std::string& name) {
    for (const auto& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

void print_usage(FILE* out) {
    std::fprintf(out,
                 "Usage: unitctl [--sim] [--library PATH] COMMAND [ARGUMENT...]\n"
                 "\n"
                 "Drives the unit through the unithid library. Each run opens the unit, runs\n"
                 "one command and closes it again.\n"
                 "\n"
                 "Options:\n"
                 "  --sim           use the simulated unit (%s) instead of\n"
                 "                  the real library (%s)\n"
                 "  --library PATH  load the library from PATH\n"
                 "  -h, --help      show this help; COMMAND --help shows a command's\n"
                 "\n"
                 "Commands:\n",
                 kSimLibrary, kRealLibrary);
    for (const auto& c : kCommands) std::fprintf(out, "  %s\n      %s\n", c.synopsis, c.summary);
    std::fprintf(out,
                 "\n"
                 "Numbers are decimal or 0x hexadecimal. Exit status: 0 success, 1 the library\n"
                 "could not be loaded or the unit reported a failure, 2 bad usage.\n");
}

void print_command_help(const CommandInfo& c) {
    std::printf("Usage: unitctl [--sim] [--library PATH] %s\n\n%s.\n", c.synopsis, c.summary);
    if (c.details[0] != '\0') std::printf("\n%s", c.details);
}

// --- Arguments. ---

struct UsageError {
    std::string message;
};

struct Request {
    bool sim = false;
    std::string library;  // empty: the default for `sim`
    const CommandInfo* command = nullptr;
    bool help = false;             // --help of the tool or of the command
    const CommandInfo* help_for = nullptr;
    std::uint32_t first = 0, second = 0, address = 0, size = 0;
    std::uint8_t wait = 5;
    bool long_id = false;
    std::string file;
};

// A decimal or 0x-hexadecimal number no greater than `max`: no sign, no
// blanks, nothing after it.
std::uint64_t parse_number(const char* what, const std::string& text, std::uint64_t max) {
    const auto parsed = unithid::common::parse_number(text, max);
    if (parsed.error == unithid::common::NumberError::not_a_number)
        throw UsageError{std::string(what) + ": not a number: '" + text +
                         "' (decimal or 0x hexadecimal)"};
    if (parsed.error == unithid::common::NumberError::out_of_range)
        throw UsageError{std::string(what) + ": out of range: '" + text + "' (0 to " +
                         std::to_string(max) + ")"};
    return parsed.value;
}

std::uint32_t parse_u32(const char* what, const std::string& text) {
    return static_cast<std::uint32_t>(parse_number(what, text, 0xFFFFFFFFu));
}

Request parse(int argc, char** argv) {
    Request r;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sim") {
            r.sim = true;
        } else if (a == "--library" || a.rfind("--library=", 0) == 0) {
            if (a == "--library") {
                if (++i == argc) throw UsageError{"--library: missing argument PATH"};
                r.library = argv[i];
            } else {
                r.library = a.substr(std::strlen("--library="));
            }
            if (r.library.empty()) throw UsageError{"--library: empty PATH"};
        } else if (a == "-h" || a == "--help") {
            r.help = true;
            return r;
        } else if (!a.empty() && a[0] == '-') {
            throw UsageError{"unknown option '" + a + "' (see unitctl --help)"};
        } else {
            break;
        }
    }
    if (i == argc) throw UsageError{"missing COMMAND (see unitctl --help)"};
    r.command = find_command(argv[i]);
    if (r.command == nullptr)
        throw UsageError{std::string("unknown command '") + argv[i] + "' (see unitctl --help)"};
    const std::string name = r.command->name;
    ++i;

    // The command's own arguments: options anywhere, then positionals in order.
    std::vector<std::string> positional;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            r.help = true;
            r.help_for = r.command;
            return r;
        }
        if (r.command->cmd == Cmd::radio_id && a == "--long") {
            r.long_id = true;
        } else if (r.command->cmd == Cmd::radio_id && (a == "--wait" || a.rfind("--wait=", 0) == 0)) {
            std::string v;
            if (a == "--wait") {
                if (++i == argc) throw UsageError{"radio-id: --wait: missing argument SECONDS"};
                v = argv[i];
            } else {
                v = a.substr(std::strlen("--wait="));
            }
            r.wait = static_cast<std::uint8_t>(parse_number("SECONDS", v, 255));
        } else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]))) {
            throw UsageError{name + ": unknown option '" + a + "'"};
        } else {
            positional.push_back(a);
        }
    }

    // Each command's positionals, by name, in order.
    std::vector<const char*> names;
    switch (r.command->cmd) {
        case Cmd::send: names = {"FIRST", "SECOND"}; break;
        case Cmd::dump: names = {"ADDRESS", "SIZE", "FILE"}; break;
        case Cmd::load: names = {"FILE", "ADDRESS"}; break;
        case Cmd::help: names = {"COMMAND"}; break;
        default: break;
    }
    const bool optional_args = r.command->cmd == Cmd::help;
    if (positional.size() > names.size())
        throw UsageError{name + ": unexpected argument '" + positional[names.size()] + "'"};
    if (positional.size() < names.size() && !optional_args)
        throw UsageError{name + ": missing argument " + names[positional.size()]};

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
            break;
        case Cmd::load:
            r.file = positional[0];
            if (r.file.empty()) throw UsageError{"FILE: empty path"};
            r.address = parse_u32("ADDRESS", positional[1]);
            break;
        case Cmd::help:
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

// --- The library. ---

struct Library {
    void* handle = nullptr;
    std::string file;  // the file the loader opened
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

std::string own_directory() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Where to look for a library given by name: beside the tool, in the library
// directory of the tool's installation, then wherever the loader looks
// (LD_LIBRARY_PATH, the tool's run path, which in a build tree names the
// build's library directories, and the system's directories).
std::vector<std::string> candidates(const std::string& name) {
    std::vector<std::string> out;
    const std::string dir = own_directory();
    if (!dir.empty()) {
        out.push_back(dir + "/" + name);
#ifdef UNITHID_INSTALL_LIBDIR_FROM_BINDIR
        const std::string libdir = dir + "/" UNITHID_INSTALL_LIBDIR_FROM_BINDIR;
        if (char* real = ::realpath(libdir.c_str(), nullptr)) {
            out.push_back(std::string(real) + "/" + name);
            std::free(real);
        }
#endif
    }
    std::vector<std::string> found;
    for (auto& c : out)
        if (exists(c)) found.push_back(c);
    found.push_back(name);  // the loader's own search
    return found;
}

template <typename F>
bool resolve(Library& lib, F& fn, const char* name) {
    ::dlerror();
    void* sym = ::dlsym(lib.handle, name);
    if (sym == nullptr) {
        std::fprintf(stderr, "unitctl: %s: no function %s\n", lib.file.c_str(), name);
        return false;
    }
    static_assert(sizeof(fn) == sizeof(sym), "function and data pointers differ in size");
    std::memcpy(&fn, &sym, sizeof fn);
    return true;
}

std::optional<Library> load(const Request& r) {
    Library lib;
    std::vector<std::string> tries;
    if (!r.library.empty()) tries.push_back(r.library);
    else tries = candidates(r.sim ? kSimLibrary : kRealLibrary);

    std::string error;
    for (const auto& t : tries) {
        lib.handle = ::dlopen(t.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib.handle != nullptr) break;
        const char* e = ::dlerror();
        error = e != nullptr ? e : t;
    }
    if (lib.handle == nullptr) {
        std::fprintf(stderr, "unitctl: cannot load the library: %s\n", error.c_str());
        return std::nullopt;
    }
    lib.file = tries.back();
    if (void* any = ::dlsym(lib.handle, "connect")) {
        Dl_info where{};
        if (::dladdr(any, &where) != 0 && where.dli_fname != nullptr) lib.file = where.dli_fname;
    }
    const bool ok = resolve(lib, lib.connect, "connect") &&
                    resolve(lib, lib.disconnect, "disconnect") &&
                    resolve(lib, lib.reset_unit, "reset_unit") &&
                    resolve(lib, lib.refresh_parameters, "refresh_parameters") &&
                    resolve(lib, lib.rtc_update, "rtc_update") &&
                    resolve(lib, lib.send_message, "send_message") &&
                    resolve(lib, lib.read_message, "read_message") &&
                    resolve(lib, lib.catch_radio_id, "catch_radio_id") &&
                    resolve(lib, lib.catch_long_radio_id, "catch_long_radio_id") &&
                    resolve(lib, lib.read_to_file, "read_to_file") &&
                    resolve(lib, lib.write_from_file, "write_from_file");
    if (!ok) return std::nullopt;
    return lib;
}

// --- Running a command. ---

int failed(const char* function, long long result) {
    std::fflush(stdout);  // the library's own lines first
    std::fprintf(stderr, "unitctl: %s failed: result %lld\n", function, result);
    return kFailed;
}

int run(const Request& r, const Library& lib) {
    if (r.command->cmd == Cmd::info) {
        std::printf("library: %s\nfunctions: all eleven present\n", lib.file.c_str());
        return kOk;
    }
    if (const std::int32_t c = lib.connect(); c != 0) return failed("connect", c);

    int status = kOk;
    switch (r.command->cmd) {
        case Cmd::connect: std::printf("unit opened and closed\n"); break;
        case Cmd::reset:
            lib.reset_unit();
            std::printf("reset sent\n");
            break;
        case Cmd::refresh:
            if (const auto res = lib.refresh_parameters(); res != 0) status = failed("refresh_parameters", res);
            else std::printf("refresh sent\n");
            break;
        case Cmd::rtc:
            if (const auto res = lib.rtc_update(); res != 0) status = failed("rtc_update", res);
            else std::printf("clock set to local time\n");
            break;
        case Cmd::send:
            if (const auto res = lib.send_message(r.first, r.second); res != 0)
                status = failed("send_message", res);
            else
                std::printf("message sent: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32
                            " (0x%08" PRIX32 ")\n",
                            r.first, r.first, r.second, r.second);
            break;
        case Cmd::read_message: {
            std::uint32_t first = 0, second = 0;
            if (const auto res = lib.read_message(&first, &second); res != 0)
                status = failed("read_message", res);
            else
                std::printf("message: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32
                            " (0x%08" PRIX32 ")\n",
                            first, first, second, second);
            break;
        }
        case Cmd::radio_id:
            if (r.long_id) {
                const std::int64_t id = lib.catch_long_radio_id(r.wait);
                if (id == 0) status = failed("catch_long_radio_id", id);
                else std::printf("long radio identifier: 0x%010" PRIX64 " (%" PRId64 ")\n",
                                 static_cast<std::uint64_t>(id), id);
            } else {
                const std::int32_t id = lib.catch_radio_id(r.wait);
                if (id == 0) status = failed("catch_radio_id", id);
                else std::printf("radio identifier: 0x%04" PRIX32 " (%" PRId32 ")\n",
                                 static_cast<std::uint32_t>(id), id);
            }
            break;
        case Cmd::dump:
            if (const auto res = lib.read_to_file(r.file.c_str(), r.address, r.size); res != 0)
                status = failed("read_to_file", res);
            break;
        case Cmd::load:
            if (const auto res = lib.write_from_file(r.file.c_str(), r.address); res != 0)
                status = failed("write_from_file", res);
            break;
        case Cmd::info:
        case Cmd::help: break;
    }
    lib.disconnect();
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Request r;
    try {
        r = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "unitctl: %s\n", e.message.c_str());
        return kUsage;
    }
    if (r.help) {
        if (r.help_for != nullptr) print_command_help(*r.help_for);
        else print_usage(stdout);
        return kOk;
    }
    const auto lib = load(r);
    if (!lib) return kFailed;
    return run(r, *lib);
}
