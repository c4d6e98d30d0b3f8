// SPDX-License-Identifier: MIT
// The help, from the table of commands and the command line's set-up: as
// text, or as one JSON object; and the help command.
#include <CLI/CLI.hpp>

#include "tools/unitctl/cli.h"
#include "tools/unitctl/json.h"
#include "tools/unitctl/os.h"

namespace unitctl {
namespace {

// "  --wait SECONDS  how long ..." with the text wrapped under itself, or
// below a head too wide for its column.
void print_options(const std::vector<OptionHelp>& options) {
    constexpr std::size_t kColumn = 18, kWidth = 79;
    for (const auto& o : options) {
        const std::string head = o.names + (o.value.empty() ? "" : " " + o.value);
        std::string line = "  " + head;
        if (line.size() + 1 > kColumn) {
            std::printf("%s\n", line.c_str());
            line.clear();
        }
        line.resize(kColumn, ' ');
        std::size_t start = 0, words = 0;
        while (start < o.description.size()) {
            std::size_t end = o.description.find(' ', start);
            if (end == std::string::npos) end = o.description.size();
            const std::string word = o.description.substr(start, end - start);
            if (words > 0 && line.size() + 1 + word.size() > kWidth) {
                std::printf("%s\n", line.c_str());
                line.assign(kColumn, ' ');
                words = 0;
            }
            line += (words++ > 0 ? " " : "") + word;
            start = end + 1;
        }
        std::printf("%s\n", line.c_str());
    }
}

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
    print_options(global_options());
    std::printf("\nCommands:\n");
    for (const Command& c : commands()) std::printf("  %s\n      %s\n", describe(c).synopsis.c_str(), c.summary);
    std::printf(
        "\n"
        "Numbers are decimal or 0x hexadecimal. On a terminal, the transfers show a\n"
        "progress bar on standard error. Ctrl-C cancels the transfer under way and\n"
        "says what was done (exit status 130). --all (or --unit given more than once)\n"
        "runs load, verify, dump, reset, rtc, connect or info on every unit at once.\n"
        "Exit status: 0 success, 1 a call failed or standard output could not be\n"
        "written, 2 bad usage, 3 no unit (or not the one chosen), 4 verify found a\n"
        "difference, 5 an image file is not valid or cannot be read, 6 the library\n"
        "could not be loaded.\n");
}

void print_command_help(const Command& c) {
    const CommandHelp h = describe(c);
    std::printf("Usage: unitctl [OPTION...] %s\n\n%s.\n", h.synopsis.c_str(), c.summary);
    if (c.details[0] != '\0') std::printf("\n%s", c.details);
    if (!h.options.empty()) {
        std::printf("\nOptions:\n");
        print_options(h.options);
    }
}

JsonObject command_json(const Command& c) {
    const CommandHelp h = describe(c);
    JsonObject j;
    j.add("name", c.name).add("synopsis", h.synopsis).add("summary", c.summary).add("details", c.details);
    std::vector<JsonObject> operands, options;
    for (const auto& o : h.operands) {
        JsonObject x;
        x.add("name", o.name).add("required", o.required).add("repeats", o.repeats);
        operands.push_back(x);
    }
    for (const auto& o : h.options) {
        JsonObject x;
        x.add("name", o.name).add("value", o.value).add("description", o.description);
        options.push_back(x);
    }
    j.add("operands", operands).add("options", options);
    return j;
}

void print_json(const Command* about) {
    JsonObject j;
    j.add("command", "help").add("ok", true).add("exit_status", 0);
    if (about != nullptr) {
        j.add("help", command_json(*about));
    } else {
        std::vector<JsonObject> options, list;
        for (const auto& o : global_options()) {
            JsonObject x;
            x.add("name", o.names).add("value", o.value).add("description", o.description);
            options.push_back(x);
        }
        for (const Command& c : commands()) list.push_back(command_json(c));
        j.add("usage", "unitctl [OPTION...] COMMAND [ARGUMENT...]").add("options", options).add("commands", list);
    }
    std::printf("%s\n", j.str().c_str());
}

class Help final : public Job {
public:
    explicit Help(CLI::App& s) { add_operand(s, "COMMAND", Arity::optional); }
    void take(const Options&, const Operands& operands) override {
        if (operands.empty()) return;
        about_ = find_command(operands[0]);
        if (about_ == nullptr) throw UsageError{"COMMAND: unknown command '" + operands[0] + "'"};
    }
    int run(Context& c) override {
        print_help(about_, c.options.json);
        return kOk;
    }

private:
    const Command* about_ = nullptr;
};

}  // namespace

void print_help(const Command* about, bool json) {
    // JSON is decided first and takes the null about along, since print_json handles both cases
    // itself.
    if (json) print_json(about);
    else if (about != nullptr) print_command_help(*about);
    else print_usage();
}

namespace help {
std::vector<Command> rows() {
    return {
        row("help")
            .summary("show this help, or a command's")
            .details("With --json, the same as one JSON object: the options, and each command\n"
                     "with its synopsis, summary, operands and options.\n")
            .traits(kOwnJson)
            .job<Help>(),
    };
}
}  // namespace help

}  // namespace unitctl
