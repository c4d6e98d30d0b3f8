// SPDX-License-Identifier: MIT
#include "tools/unitctl/cli.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/parse_number.h"

namespace unitctl {
namespace {

bool looks_like_option(const std::string& a) {
    return a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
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

// What the options of numbers were given as, checked once the command
// line is read (check_numbers).
struct NumberTexts {
    std::string wait, retries, reply_timeout;
};

// The options every command takes, bound to `o` and `texts`; `help` and
// `library_given` tell what Options cannot (--library given empty).
void add_global_options(CLI::App& app, Options& o, NumberTexts& texts, bool& help, bool& library_given) {
    app.add_flag("--sim", o.sim, "use the simulated unit instead of the real library");
    app.add_option("--library", o.library, "load the library from PATH")->type_name("PATH")->each(
        [&library_given](const std::string&) { library_given = true; });
    app.add_option("--hidapi", o.hidapi, "the hidapi library that describes units (list, a failed open)")
        ->type_name("PATH");
    // One value an occurrence, each kept: a vector option would take the
    // words after it as more values.
    app.add_option("--unit", o.unit,
                   "the unit of this serial number or path (or UNITHID_UNIT); given more than once, each of them at "
                   "once")
        ->type_name("SERIAL|PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
        ->each([&o](const std::string& value) { o.units.push_back(value); });
    app.add_flag("--all", o.all, "run the command on every unit attached at once (load, verify, dump, reset, rtc, "
                                 "connect, info)");
    app.add_flag("--wait{forever}", texts.wait, "wait for the unit to be on the bus before opening it (up to SECONDS)")
        ->type_name("[=SECONDS]");
    app.add_option("--retries", texts.retries, "try a failed part of a transfer again up to N times (0 to 16)")
        ->type_name("N");
    app.add_option("--reply-timeout", texts.reply_timeout,
                   "wait up to MS for a message and for a radio identifier (0: only what has come)")
        ->type_name("MS");
    app.add_option("--trace", o.trace, "write every report to and from the unit to FILE ('-': standard error)")
        ->type_name("FILE");
    app.add_flag("--json", o.json, "print one JSON object on standard output");
    app.add_flag("-q,--quiet", o.quiet, "show only errors and the values read");
    app.add_flag("-v,--verbose", o.verbose, "show the library's lines as they come, not a progress bar");
    app.add_flag("--version", o.version, "show the tool's and the library's versions");
    app.add_flag("-h,--help", help, "show this help; COMMAND --help shows a command's");
}

// The words CLI11 gave a command's operands, in their order.
Operands gathered(const CLI::App& command) {
    Operands words;
    for (const CLI::Option* o : command.get_options())
        if (o->get_positional())
            for (const auto& r : o->results()) words.push_back(r);
    return words;
}

void check_numbers(const NumberTexts& t, Options& o) {
    if (!t.wait.empty()) o.wait_ms = t.wait == "forever" ? kWaitForever : parse_seconds("--wait", t.wait);
    if (!t.retries.empty()) o.retries = static_cast<std::uint32_t>(parse_number("--retries", t.retries, 16, false));
    if (!t.reply_timeout.empty()) o.reply_timeout_ms = parse_u32("--reply-timeout", t.reply_timeout);
}

struct Parser {
    CLI::App app{"", "unitctl"};
    Invocation inv;
    NumberTexts numbers;
    bool help = false, command_help = false, library_given = false;
    // Each command as CLI11 knows it, with the job its set-up bound to it.
    struct Sub {
        CLI::App* app;
        const Command* command;
        std::unique_ptr<Job> job;
        std::vector<OperandHelp> operands;
    };
    std::vector<Sub> subs;

    void setup_global() {
        // On Windows the parser would take any argument starting with '/'
        // for an option of its own, so an absolute path such as
        // /data/image.bin could not be named. Set before the subcommands,
        // which inherit it.
        app.allow_windows_style_options(false);
        app.set_help_flag();
        app.allow_extras();
        app.require_subcommand(0, 1);
        add_global_options(app, inv.options, numbers, help, library_given);
    }

    void setup_commands() {
        for (const Command& c : commands()) {
            CLI::App* s = app.add_subcommand(c.name, c.summary);
            s->set_help_flag();
            s->fallthrough();
            s->allow_extras();
            s->add_flag("-h,--help", command_help);
            Sub sub{s, &c, c.setup(*s), operands_of(*s)};
            // CLI11 only gathers the operands: how many were given is
            // known once those after "--" are added (take_operands).
            for (CLI::Option* o : s->get_options())
                if (o->get_positional()) o->required(false);
            subs.push_back(std::move(sub));
        }
    }

    void parse(int argc, char** argv, Operands& operands);
    // What the option `name` takes ("SECONDS"), wherever it was set up.
    std::string value_name(const std::string& name) const {
        const CLI::Option* o = app.get_option_no_throw(name);
        for (const auto& sub : subs)
            if (o == nullptr) o = sub.app->get_option_no_throw(name);
        return o != nullptr ? o->get_type_name() : std::string();
    }
    // The subs are in the table's order.
    Sub& sub_of(const Command* command) { return subs[static_cast<std::size_t>(command - commands().data())]; }
    void take_operands(const Operands& extras, const Operands& operands);
};

// "--" ends the options: every word after it is an operand, whatever it
// looks like. CLI11 is given only the words before it, as it would drop
// the mark inside a command whose arguments are all there already and read
// the words after it as options again.
void Parser::parse(int argc, char** argv, Operands& operands) {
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
    for (const auto& sub : subs)
        if (sub.app->parsed()) inv.command = sub.command;
}

// The operands: those CLI11 gathered, then what no option took, then the
// words after "--".
void Parser::take_operands(const Operands& extras, const Operands& operands) {
    Sub& sub = sub_of(inv.command);
    Operands words = gathered(*sub.app);
    words.insert(words.end(), extras.begin(), extras.end());
    words.insert(words.end(), operands.begin(), operands.end());
    const auto& names = sub.operands;
    std::size_t required = 0;
    for (const auto& n : names) required += n.required ? 1 : 0;
    if (words.size() > names.size() && !(!names.empty() && names.back().repeats))
        throw UsageError{std::string(inv.command->name) + ": unexpected argument '" + words[names.size()] + "'"};
    if (words.size() < required)
        throw UsageError{std::string(inv.command->name) + ": missing argument " + names[words.size()].name};
    sub.job->take(inv.options, words);
    inv.job = std::move(sub.job);
}

}  // namespace

Invocation parse_command_line(int argc, char** argv) {
    Parser p;
    p.setup_global();
    p.setup_commands();
    Operands operands;
    p.parse(argc, argv, operands);
    Invocation& inv = p.inv;

    // What no option or command took: an unknown option or command.
    Operands extras = p.app.remaining();
    if (inv.command != nullptr)
        for (const auto& sub : p.subs)
            if (sub.app->parsed())
                for (auto& x : sub.app->remaining()) extras.push_back(x);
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
    for (const auto& u : inv.options.units)
        if (u.empty()) throw UsageError{"--unit: empty SERIAL|PATH"};
    if (!inv.options.units.empty()) inv.options.unit = inv.options.units.front();
    if (p.app.count("--unit") == 0)
        if (const char* env = std::getenv("UNITHID_UNIT")) inv.options.unit = env;
    if (inv.options.all && !inv.options.units.empty()) throw UsageError{"--all and --unit exclude each other"};
    if (inv.options.quiet && inv.options.verbose) throw UsageError{"--quiet and --verbose exclude each other"};
    check_numbers(p.numbers, inv.options);
    if (p.app.count("--trace") > 0 && inv.options.trace.empty()) throw UsageError{"--trace: empty FILE"};
    if (p.help || p.command_help) {
        inv.help = true;
        inv.help_for = inv.command;  // `unitctl --help load` is load's help too
        return std::move(p.inv);
    }
    if (inv.command == nullptr) {
        if (inv.options.version) return std::move(p.inv);
        if (!extras.empty()) throw UsageError{"unknown command '" + extras.front() + "' (see unitctl --help)"};
        throw UsageError{"missing COMMAND (see unitctl --help)"};
    }
    if (inv.options.several() && (inv.command->traits & kEveryUnit) == 0)
        throw UsageError{std::string(inv.command->name) + " runs on one unit at a time (on several at once: load, "
                         "verify, dump, reset, rtc, connect, info)"};
    p.take_operands(extras, operands);
    return std::move(p.inv);
}

std::vector<OptionHelp> global_options() {
    CLI::App app;
    app.set_help_flag();
    Options options;
    NumberTexts numbers;
    bool help = false, library_given = false;
    add_global_options(app, options, numbers, help, library_given);
    return options_of(app);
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

// Seconds with up to three decimals, as milliseconds.
std::uint32_t parse_seconds(const char* what, const std::string& text) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot), part = dot == std::string::npos ? "" : text.substr(dot + 1);
    const bool digits = !whole.empty() && whole.find_first_not_of("0123456789") == std::string::npos &&
                        part.size() <= 3 && part.find_first_not_of("0123456789") == std::string::npos &&
                        !(dot != std::string::npos && part.empty());
    if (!digits) throw UsageError{std::string(what) + ": not a number of seconds: '" + text + "'"};
    const std::uint64_t seconds = parse_number(what, whole, 4000000, false);
    std::uint64_t ms = seconds * 1000, scale = 100;
    for (const char d : part) {
        ms += static_cast<std::uint64_t>(d - '0') * scale;
        scale /= 10;
    }
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t parse_u32(const char* what, const std::string& text) {
    return static_cast<std::uint32_t>(parse_number(what, text, 0xFFFFFFFFu, true));
}

}  // namespace unitctl
