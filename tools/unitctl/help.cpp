// SPDX-License-Identifier: MIT
// The help, from the table of commands: as text, or as one JSON object.
#include <CLI/CLI.hpp>

#include <sstream>

#include "tools/unitctl/cli.h"
#include "tools/unitctl/json.h"
#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

// One row of the options that hold for every command. print_usage and print_json both read this
// table, so a new row shows up in both forms.
struct GlobalOption {
    const char* names;
    const char* value;  // "" for a flag
    const char* text;
};

const GlobalOption kGlobal[] = {
    {"--sim", "", "use the simulated unit instead of the real library"},
    {"--library", "PATH", "load the library from PATH"},
    {"--hidapi", "PATH", "the hidapi library that describes units for list and a failed open"},
    {"--unit", "SERIAL|PATH", "the unit of this serial number or path (or UNITHID_UNIT)"},
    {"--json", "", "print one JSON object on standard output"},
    {"-q, --quiet", "", "show only errors and the values read"},
    {"-v, --verbose", "", "show the library's lines as they come, not a progress bar"},
    {"--version", "", "show the tool's and the library's versions"},
    {"-h, --help", "", "show this help; COMMAND --help shows a command's"},
};

// The two library names fill the two %s in the text in the order given, the real one first.
void print_usage() {
    std::printf(
        "Usage: unitctl [OPTION...] COMMAND [ARGUMENT...]\n"
        "\n"
        "Drives the unit through the unithid library (%s;\n"
        "%s with --sim). Each run opens the unit, runs one\n"
        "command and closes it again. Options may come before or after COMMAND;\n"
        "-- ends them.\n"
        "\n"
        "Options:\n",
        os::real_library_name(), os::sim_library_name());
    for (const auto& o : kGlobal) {
        // The space is added only before a value, so a flag's text is just its names.
        std::string head = std::string(o.names) + (o.value[0] ? " " : "") + o.value;
        // "--library PATH" has 14 characters and shares its line with the text. "--unit
        // SERIAL|PATH" has 18, so the text moves to the next line, where the empty string padded
        // to 15 keeps the column.
        if (head.size() > 15) std::printf("  %s\n  %-15s %s\n", head.c_str(), "", o.text);
        else std::printf("  %-15s %s\n", head.c_str(), o.text);
    }
    std::printf("\nCommands:\n");
    for (const Command* c : commands()) std::printf("  %s\n      %s\n", c->synopsis, c->summary);
    std::printf(
        "\n"
        "Numbers are decimal or 0x hexadecimal. On a terminal, the transfers show a\n"
        "progress bar on standard error. Ctrl-C cancels the transfer under way and\n"
        "says what was done (exit status 130). Exit status: 0 success, 1 the library\n"
        "could not be loaded, the unit or the library reported a failure, a file is\n"
        "not valid or standard output could not be written, 2 bad usage.\n");
}

void print_command_help(const Command& c) {
    // The full stop after the summary is added here, so the summary in the table is written
    // without one.
    std::printf("Usage: unitctl [OPTION...] %s\n\n%s.\n", c.synopsis, c.summary);
    // The first character is read unconditionally, so a command without details needs "" and not
    // null. No line end is added after the details.
    if (c.details[0] != '\0') std::printf("\n%s", c.details);
}

// Splits at runs of white space, so extra blanks between operand names yield no empty names.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Describes one command for both the single and the full JSON help, so the two cannot drift apart.
JsonObject command_json(const Command& c) {
    JsonObject j;
    j.add("name", c.name).add("synopsis", c.synopsis).add("summary", c.summary).add("details", c.details);
    std::vector<JsonObject> operands, options;
    const auto names = words(c.operands);
    for (std::size_t i = 0; i < names.size(); ++i) {
        JsonObject o;
        // The first c.required operands are the required ones, and only the last can repeat. With
        // operands "A B", required 1 and repeats_last set, A is required and B is optional and
        // repeats.
        o.add("name", names[i]).add("required", i < c.required).add("repeats", c.repeats_last && i + 1 == names.size());
        operands.push_back(o);
    }
    // The command's own options, as its set-up gives them to CLI11.
    CLI::App app;
    // Called without a name this removes the help flag that CLI11 gives each new App, which would
    // otherwise be listed as the command's own option.
    app.set_help_flag();
    // The set-up runs on an App that parses nothing and is dropped on return. A command without a
    // set-up gets an empty options array.
    if (c.setup != nullptr) c.setup(app);
    for (const CLI::Option* opt : app.get_options()) {
        JsonObject o;
        o.add("name", opt->get_name()).add("value", opt->get_type_name()).add("description", opt->get_description());
        options.push_back(o);
    }
    j.add("operands", operands).add("options", options);
    return j;
}

// With a command the object has a "help" member for it alone. With null it has "usage", "options"
// and "commands" in its place, so a reader can tell the two by their members.
void print_json(const Command* about) {
    JsonObject j;
    // These members come first in both forms; the help itself reports success with exit status 0.
    j.add("command", "help").add("ok", true).add("exit_status", 0);
    if (about != nullptr) {
        j.add("help", command_json(*about));
    } else {
        std::vector<JsonObject> options, list;
        for (const auto& o : kGlobal) {
            JsonObject x;
            x.add("name", o.names).add("value", o.value).add("description", o.text);
            options.push_back(x);
        }
        for (const Command* c : commands()) list.push_back(command_json(*c));
        j.add("usage", "unitctl [OPTION...] COMMAND [ARGUMENT...]").add("options", options).add("commands", list);
    }
    std::printf("%s\n", j.str().c_str());
}

}  // namespace

void print_help(const Command* about, bool json) {
    // JSON is decided first and takes the null about along, since print_json handles both cases
    // itself.
    if (json) print_json(about);
    else if (about != nullptr) print_command_help(*about);
    else print_usage();
}

}  // namespace unitctl
