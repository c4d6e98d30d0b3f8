// SPDX-License-Identifier: MIT
// The control commands: each is one library call on the open unit.
#include <CLI/CLI.hpp>

#include <cinttypes>

#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"

namespace unitctl::control {
namespace {

int run_reset(Context& c) {
    c.begin_call();
    if (const int s = c.check("unithid_reset_unit", c.library->reset_unit(c.unit)); s != kOk) return s;
    c.say("reset sent\n");
    return kOk;
}

int run_refresh(Context& c) {
    c.begin_call();
    if (const int s = c.check("unithid_refresh_parameters", c.library->refresh_parameters(c.unit)); s != kOk)
        return s;
    c.say("refresh sent\n");
    return kOk;
}

int run_rtc(Context& c) {
    c.begin_call();
    if (const int s = c.check("unithid_rtc_update", c.library->rtc_update(c.unit)); s != kOk) return s;
    c.say("clock set to local time\n");
    return kOk;
}

class Send final : public Job {
public:
    explicit Send(CLI::App& s) {
        add_operand(s, "FIRST");
        add_operand(s, "SECOND");
    }
    void take(const Options&, const Operands& operands) override {
        first_ = parse_u32("FIRST", operands[0]);
        second_ = parse_u32("SECOND", operands[1]);
    }
    int run(Context& c) override {
        c.fields.add("first", first_).add("second", second_);
        c.begin_call();
        if (const int s = c.check("unithid_send_message", c.library->send_message(c.unit, first_, second_));
            s != kOk)
            return s;
        c.say("message sent: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32 " (0x%08" PRIX32 ")\n", first_,
              first_, second_, second_);
        return kOk;
    }

private:
    std::uint32_t first_ = 0, second_ = 0;
};

int run_read_message(Context& c) {
    std::uint32_t first = 0, second = 0;
    c.begin_call();
    if (const int s = c.check("unithid_read_message", c.library->read_message(c.unit, &first, &second)); s != kOk)
        return s;
    c.fields.add("first", first).add("second", second);
    c.value("message: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32 " (0x%08" PRIX32 ")\n", first, first,
            second, second);
    return kOk;
}

class RadioId final : public Job {
public:
    explicit RadioId(CLI::App& s) {
        s.add_flag("--long", long_id_, "catch a 40-bit identifier instead of a 16-bit one");
        wait_option_ = s.add_option("--wait", wait_text_,
                                    "how long the unit listens, 0 to 255 (default 5); the tool waits one second "
                                    "more for its answer")
                           ->type_name("SECONDS");
    }
    void take(const Options&, const Operands&) override {
        if (wait_option_->count() > 0)
            wait_ = static_cast<std::uint8_t>(parse_number("SECONDS", wait_text_, 255, false));
    }
    int run(Context& c) override {
        c.fields.add("long", long_id_).add("wait_seconds", wait_);
        std::uint64_t id = 0;
        c.begin_call();
        const std::int32_t result = c.library->catch_radio_id(c.unit, wait_, long_id_ ? 1 : 0, &id);
        if (const int s =
                c.check("unithid_catch_radio_id", result, result == UNITHID_E_TIMEOUT ? "nothing caught" : "");
            s != kOk)
            return s;
        c.fields.add("id", id);
        if (long_id_) c.value("long radio identifier: 0x%010" PRIX64 " (%" PRIu64 ")\n", id, id);
        else c.value("radio identifier: 0x%04" PRIX64 " (%" PRIu64 ")\n", id, id);
        return kOk;
    }

private:
    bool long_id_ = false;
    std::string wait_text_;
    const CLI::Option* wait_option_ = nullptr;  // only while the command line is parsed
    std::uint8_t wait_ = 5;
};

}  // namespace

std::vector<Command> rows() {
    return {
        row("reset")
            .summary("tell the unit to reset (unithid_reset_unit)")
            .details("Fails only when the command could not be written.\n")
            .traits(kOpensUnit | kEveryUnit)
            .runs(run_reset),
        row("refresh")
            .summary("tell the unit to refresh its parameters (unithid_refresh_parameters)")
            .traits(kOpensUnit)
            .runs(run_refresh),
        row("rtc")
            .summary("set the unit's clock to this computer's local time (unithid_rtc_update)")
            .traits(kOpensUnit | kEveryUnit)
            .runs(run_rtc),
        row("send")
            .summary("send the unit a message of two values (unithid_send_message)")
            .details("FIRST and SECOND are 32-bit unsigned numbers, decimal or 0x hexadecimal.\n")
            .traits(kOpensUnit)
            .job<Send>(),
        row("read-message")
            .summary("read the unit's next message, waiting up to 1 s (unithid_read_message)")
            .details("Prints the two values of the message. Exit status 1 when none came in time\n"
                     "or it was damaged.\n")
            .traits(kOpensUnit)
            .runs(run_read_message),
        row("radio-id")
            .summary("catch a radio identifier (unithid_catch_radio_id)")
            .details("Exit status 1 when nothing was caught (UNITHID_E_TIMEOUT).\n")
            .traits(kOpensUnit)
            .job<RadioId>(),
    };
}

}  // namespace unitctl::control
