// SPDX-License-Identifier: MIT
#include "tools/unitctl/command.h"

#include <CLI/CLI.hpp>

namespace unitctl {
namespace {

class RunOnly final : public Job {
public:
    explicit RunOnly(int (*steps)(Context&)) : run_(steps) {}
    int run(Context& context) override { return run_(context); }

private:
    int (*run_)(Context&);
};

std::vector<Command> all_rows() {
    std::vector<Command> all;
    for (auto group : {info::rows, bus::rows, control::rows, memory::rows, help::rows})
        for (Command& c : group()) all.push_back(std::move(c));
    return all;
}

}  // namespace

void Job::take(const Options&, const Operands&) {}
int Job::prepare(Context&) { return kOk; }
int Job::check(Context&) { return kOk; }

Row& Row::runs(int (*run)(Context&)) {
    command_.setup = [run](CLI::App&) -> std::unique_ptr<Job> { return std::make_unique<RunOnly>(run); };
    return *this;
}

const std::vector<Command>& commands() {
    static const std::vector<Command> table = all_rows();
    return table;
}

const Command* find_command(const std::string& name) {
    for (const Command& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

void add_operand(CLI::App& command, const char* name, Arity arity) {
    CLI::Option* o = command.add_option(name);
    if (arity != Arity::optional) o->required();
    if (arity == Arity::repeated) o->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args();
}

std::vector<OperandHelp> operands_of(const CLI::App& command) {
    std::vector<OperandHelp> out;
    for (const CLI::Option* o : command.get_options())
        if (o->get_positional()) {
            OperandHelp h;
            h.name = o->get_name();
            h.required = o->get_required();
            h.repeats = o->get_items_expected_max() > 1;
            out.push_back(h);
        }
    return out;
}

std::vector<OptionHelp> options_of(const CLI::App& command) {
    std::vector<OptionHelp> out;
    for (const CLI::Option* o : command.get_options()) {
        if (o->get_positional()) continue;
        OptionHelp h;
        for (const auto& s : o->get_snames()) h.names += (h.names.empty() ? "-" : ", -") + s;
        for (const auto& l : o->get_lnames()) h.names += (h.names.empty() ? "--" : ", --") + l;
        h.name = o->get_name();
        h.value = o->get_type_name();
        h.description = o->get_description();
        out.push_back(h);
    }
    return out;
}

CommandHelp describe(const Command& command) {
    CLI::App app{"", command.name};
    app.set_help_flag();
    if (command.setup) command.setup(app);
    CommandHelp h;
    h.operands = operands_of(app);
    h.options = options_of(app);
    std::string options, operands;
    for (const auto& o : h.options) options += " [" + o.name + (o.value.empty() ? "" : " " + o.value) + "]";
    for (const auto& o : h.operands) {
        const std::string word = o.name + (o.repeats ? "..." : "");
        operands += " " + (o.required ? word : "[" + word + "]");
    }
    // A synopsis stays within a line of the manual (its options listed below).
    constexpr std::size_t kWidest = 72;
    if (std::string(command.name).size() + options.size() + operands.size() > kWidest) options = " [OPTION...]";
    h.synopsis = command.name + options + operands;
    return h;
}

}  // namespace unitctl
