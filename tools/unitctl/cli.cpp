// SPDX-License-Identifier: MIT
#include "tools/unitctl/cli.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/parse_number.h"
#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

bool looks_like_option(const std::string& a) {
    return a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
}

std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// CLI11's messages ("--format: At Most 1 required but received 2") in the
// tool's words; the option's name is before the first colon, and `value`
// names what it takes ("--wait SECONDS").
std::string usage_message(const CLI::ParseError& e, const std::string& value) {
    const std::string what = e.what();
    const std::string name = what.substr(0, what.find(':'));
    if (what.find("At Most") != std::string::npos) return name + ": given more than once";
    if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos)
        return name + ": missing its value" + (value.empty() ? "" : " " + value);
    // "Could not convert: --long = x": a flag given a value it cannot take.
    const std::string convert = "Could not convert: ";
    if (what.rfind(convert, 0) == 0) {
        const std::string rest = what.substr(convert.size());
        const auto eq = rest.find(" = ");
        if (eq != std::string::npos)
            return rest.substr(0, eq) + ": takes no value ('" + rest.substr(eq + 3) + "' given)";
    }
    return "cannot read the command line: " + what;
}

struct Parser {
    CLI::App app{"", "unitctl"};
    Invocation inv;
    bool help = false, command_help = false, library_given = false;
    std::vector<std::string> positional;
    std::vector<std::pair<CLI::App*, const Command*>> subs;

    void setup_global() {
        // On Windows the parser would take any argument starting with '/'
        // for an option of its own, so an absolute path such as
        // /data/image.bin could not be named. Set before the subcommands,
        // which inherit it.
        app.allow_windows_style_options(false);
        app.set_help_flag();
        app.allow_extras();
        app.require_subcommand(0, 1);
        Options& o = inv.options;
        app.add_flag("-h,--help", help, "show this help; COMMAND --help shows a command's");
        app.add_flag("--sim", o.sim, "use the simulated unit");
        app.add_option("--library", o.library, "load the library from PATH")->type_name("PATH")->each(
            [this](const std::string&) { library_given = true; });
        app.add_option("--hidapi", o.hidapi, "the hidapi library that lists units")->type_name("PATH");
        app.add_option("--unit", o.unit, "the unit of this serial number or path")->type_name("SERIAL|PATH");
        app.add_flag("--json", o.json, "print one JSON object on standard output");
        app.add_flag("-q,--quiet", o.quiet, "show only errors");
        app.add_flag("-v,--verbose", o.verbose, "show the library's lines as they come, not a bar");
        app.add_flag("--version", o.version, "show the tool's and the library's versions");
    }

    void setup_commands() {
        for (const Command* c : commands()) {
            CLI::App* s = app.add_subcommand(c->name, c->summary);
            s->set_help_flag();
            s->fallthrough();
            s->allow_extras();
            s->add_flag("-h,--help", command_help);
            s->add_option("ARGUMENT", positional);
            if (c->setup != nullptr) c->setup(*s);
            subs.emplace_back(s, c);
        }
    }

    void parse(int argc, char** argv, std::vector<std::string>& operands);
    // What the option `name` takes ("SECONDS"), wherever it was set up.
    std::string value_name(const std::string& name) const {
        const CLI::Option* o = app.get_option_no_throw(name);
        for (const auto& sub : subs)
            if (o == nullptr) o = sub.first->get_option_no_throw(name);
        return o != nullptr ? o->get_type_name() : std::string();
    }
    void take_operands(std::vector<std::string> extras, const std::vector<std::string>& operands);
};

// "--" ends the options: every word after it is an operand, whatever it
// looks like. CLI11 is given only the words before it, as it would drop
// the mark inside a command whose arguments are all there already and read
// the words after it as options again.
void Parser::parse(int argc, char** argv, std::vector<std::string>& operands) {
    int option_words = argc;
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
        throw UsageError{usage_message(e, value_name(std::string(e.what()).substr(0, std::string(e.what()).find(':')))) +
                         " (see unitctl --help)"};
    }
    for (const auto& [s, c] : subs)
        if (s->parsed()) inv.command = c;
}

void Parser::take_operands(std::vector<std::string> extras, const std::vector<std::string>& operands) {
    const Command& c = *inv.command;
    positional.insert(positional.end(), extras.begin(), extras.end());
    positional.insert(positional.end(), operands.begin(), operands.end());
    const auto names = words(c.operands);
    if (positional.size() > names.size() && !(c.repeats_last && !names.empty()))
        throw UsageError{std::string(c.name) + ": unexpected argument '" + positional[names.size()] + "'"};
    if (positional.size() < c.required)
        throw UsageError{std::string(c.name) + ": missing argument " + names[positional.size()]};
    if (c.take != nullptr) c.take(*app.get_subcommand(c.name), inv.options, positional);
}

}  // namespace

Invocation parse_command_line(int argc, char** argv) {
    Parser p;
    p.setup_global();
    p.setup_commands();
    std::vector<std::string> operands;
    p.parse(argc, argv, operands);
    Invocation& inv = p.inv;

    // What no option or command took: an unknown option or command.
    std::vector<std::string> extras = p.app.remaining();
    if (inv.command != nullptr)
        for (const auto& [s, c] : p.subs)
            if (s->parsed())
                for (auto& x : s->remaining()) extras.push_back(x);
    for (const auto& x : extras)
        if (looks_like_option(x))
            throw UsageError{(inv.command ? std::string(inv.command->name) + ": " : std::string()) +
                             "unknown option '" + x + "' (see unitctl --help)"};
    // `unitctl [OPTION...] -- COMMAND ARGUMENT...`: the command is the first operand.
    if (inv.command == nullptr && extras.empty() && !operands.empty()) {
        inv.command = find_command(operands.front());
        if (inv.command == nullptr)
            throw UsageError{"unknown command '" + operands.front() + "' (see unitctl --help)"};
        operands.erase(operands.begin());
    }
    if (p.library_given && inv.options.library.empty()) throw UsageError{"--library: empty PATH"};
    if (p.app.count("--unit") > 0 && inv.options.unit.empty()) throw UsageError{"--unit: empty SERIAL|PATH"};
    if (p.app.count("--unit") == 0)
        if (const char* env = std::getenv("UNITHID_UNIT")) inv.options.unit = env;
    if (inv.options.quiet && inv.options.verbose) throw UsageError{"--quiet and --verbose exclude each other"};
    if (p.help || p.command_help) {
        inv.help = true;
        inv.help_for = inv.command;  // `unitctl --help load` is load's help too
        return inv;
    }
    if (inv.command == nullptr) {
        if (inv.options.version) return inv;
        if (!extras.empty()) throw UsageError{"unknown command '" + extras.front() + "' (see unitctl --help)"};
        throw UsageError{"missing COMMAND (see unitctl --help)"};
    }
    p.take_operands(extras, operands);
    return inv;
}

std::uint64_t parse_number(const char* what, const std::string& text, std::uint64_t max, bool hex) {
    const auto parsed = unithid::common::parse_number(text, max);
    if (parsed.error == unithid::common::NumberError::not_a_number)
        throw UsageError{std::string(what) + ": not a number: '" + text + "' (decimal or 0x hexadecimal)"};
    if (parsed.error == unithid::common::NumberError::out_of_range)
        throw UsageError{std::string(what) + ": out of range: '" + text + "' (0 to " +
                         (hex ? "0xFFFFFFFF" : std::to_string(max)) + ")"};
    return parsed.value;
}

std::uint32_t parse_u32(const char* what, const std::string& text) {
    return static_cast<std::uint32_t>(parse_number(what, text, 0xFFFFFFFFu, true));
}

}  // namespace unitctl
