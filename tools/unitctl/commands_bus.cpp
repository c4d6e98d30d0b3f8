// SPDX-License-Identifier: MIT
// The commands about units coming and going: wait (for a unit to be on the
// bus) and watch (each arrival and departure as it comes), over the
// library's watch of the bus (tools/unitctl/watch.h).
#include <CLI/CLI.hpp>

#include <cstdio>

#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/unit.h"
#include "tools/unitctl/watch.h"

namespace unitctl::bus {
namespace {

JsonObject unit_json(const ListedUnit& u) {
    JsonObject j;
    j.add("path", u.path).add("serial", u.serial).add("port", u.port);
    if (u.release >= 0) j.add("release", u.release);
    else j.null("release");
    return j;
}

// --timeout SECONDS, as both commands take it: kWaitForever when not given.
class Timed : public Job {
public:
    explicit Timed(CLI::App& s, const char* what) {
        s.add_option("--timeout", timeout_text_, what)->type_name("SECONDS");
    }
    void take(const Options&, const Operands&) override {
        if (!timeout_text_.empty()) timeout_ms_ = parse_seconds("--timeout", timeout_text_);
    }

protected:
    std::string timeout_text_;
    std::uint32_t timeout_ms_ = kWaitForever;
};

class Wait final : public Timed {
public:
    explicit Wait(CLI::App& s) : Timed(s, "give up after SECONDS (default: wait until it comes)") {}
    int run(Context& c) override {
        ListedUnit unit;
        if (const int s = wait_for_unit(c, timeout_ms_, &unit); s != kOk) return s;
        c.value("%s\n", unit_line(unit).c_str());
        c.fields.raw("unit", unit_json(unit).str());
        return kOk;
    }
};

class Watch final : public Timed {
public:
    explicit Watch(CLI::App& s) : Timed(s, "stop after SECONDS (default: at Ctrl-C)") {}
    int run(Context& c) override {
        bool timed_out = false;
        return follow_bus(c, timeout_ms_, [&](const BusEvent& e) {
            const char* what = e.arrived ? "arrived" : "left";
            if (c.options.json) {
                JsonObject j;
                j.add("event", what).add("path", e.unit.path).add("serial", e.unit.serial).add("port", e.unit.port);
                std::printf("%s\n", j.str().c_str());
            } else {
                std::printf("%s\t%s\n", what, unit_line(e.unit).c_str());
            }
            std::fflush(stdout);  // a line is whole when it comes, for a pipe
            return false;
        }, timed_out);
    }
};

}  // namespace

std::vector<Command> rows() {
    return {
        row("wait")
            .summary("wait for a unit to be on the bus, and show it")
            .details("Waits until a unit is on the bus (the one --unit names: its serial number,\n"
                     "path, serial:S or port:P), then shows it as list does. A unit there already\n"
                     "is shown at once. Exit status 1 when none came within --timeout.\n")
            .traits(kLoadsLibrary)
            .job<Wait>(),
        row("watch")
            .summary("show each unit that arrives or leaves, until Ctrl-C")
            .details("One line for each unit that arrives or leaves (those on the bus at the start\n"
                     "first, as arrivals): \"arrived\" or \"left\", then the unit as list shows it.\n"
                     "With --json one object a line: {\"event\": \"arrived\" or \"left\", \"path\",\n"
                     "\"serial\", \"port\"}. Ends at Ctrl-C (status 130) or after --timeout (0).\n")
            .traits(kLoadsLibrary | kOwnJson)
            .job<Watch>(),
    };
}

}  // namespace unitctl::bus
