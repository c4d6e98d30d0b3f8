// SPDX-License-Identifier: MIT
// The control commands: each is one library call on the open unit.
#include <CLI/CLI.hpp>

#include <cinttypes>

#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"

namespace unitctl::control {
namespace {

int run_connect(Context& c) {
    c.say("unit opened and closed\n");
    return kOk;
}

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

struct SendArgs {
    std::uint32_t first = 0, second = 0;
} send_args;

void take_send(const CLI::App&, const Options&, const std::vector<std::string>& operands) {
    send_args.first = parse_u32("FIRST", operands[0]);
    send_args.second = parse_u32("SECOND", operands[1]);
}

int run_send(Context& c) {
    const auto& a = send_args;
    c.fields.add("first", a.first).add("second", a.second);
    c.begin_call();
    if (const int s = c.check("unithid_send_message", c.library->send_message(c.unit, a.first, a.second)); s != kOk)
        return s;
    c.say("message sent: first %" PRIu32 " (0x%08" PRIX32 "), second %" PRIu32 " (0x%08" PRIX32 ")\n", a.first,
          a.first, a.second, a.second);
    return kOk;
}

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

struct RadioIdArgs {
    bool long_id = false;
    std::string wait_text;
    std::uint8_t wait = 5;
} radio_args;

void setup_radio_id(CLI::App& s) {
    s.add_flag("--long", radio_args.long_id, "catch a 40-bit identifier instead of a 16-bit one");
    s.add_option("--wait", radio_args.wait_text, "how long the unit listens, 0 to 255 (default 5)")
        ->type_name("SECONDS");
}

void take_radio_id(const CLI::App& s, const Options&, const std::vector<std::string>&) {
    if (s.count("--wait") > 0)
        radio_args.wait = static_cast<std::uint8_t>(parse_number("SECONDS", radio_args.wait_text, 255, false));
}

int run_radio_id(Context& c) {
    const auto& a = radio_args;
    c.fields.add("long", a.long_id).add("wait_seconds", a.wait);
    std::uint64_t id = 0;
    c.begin_call();
    const std::int32_t result = c.library->catch_radio_id(c.unit, a.wait, a.long_id ? 1 : 0, &id);
    if (const int s = c.check("unithid_catch_radio_id", result, result == UNITHID_E_TIMEOUT ? "nothing caught" : "");
        s != kOk)
        return s;
    c.fields.add("id", id);
    if (a.long_id) c.value("long radio identifier: 0x%010" PRIX64 " (%" PRIu64 ")\n", id, id);
    else c.value("radio identifier: 0x%04" PRIX64 " (%" PRIu64 ")\n", id, id);
    return kOk;
}

}  // namespace

const Command kConnect{"connect", "connect", "open the unit and close it again",
                       "Succeeds when the unit can be opened. When it cannot, says why: no unit on\n"
                       "the bus, or a unit whose device node this user may not open.\n",
                       "", 0, false, kOpensUnit, nullptr, nullptr, nullptr, run_connect};
const Command kReset{"reset", "reset", "tell the unit to reset (unithid_reset_unit)",
                     "Fails only when the command could not be written.\n", "", 0, false, kOpensUnit, nullptr,
                     nullptr, nullptr, run_reset};
const Command kRefresh{"refresh", "refresh", "tell the unit to refresh its parameters (unithid_refresh_parameters)",
                       "", "", 0, false, kOpensUnit, nullptr, nullptr, nullptr, run_refresh};
const Command kRtc{"rtc", "rtc", "set the unit's clock to this computer's local time (unithid_rtc_update)", "", "",
                   0, false, kOpensUnit, nullptr, nullptr, nullptr, run_rtc};
const Command kSend{"send", "send FIRST SECOND", "send the unit a message of two values (unithid_send_message)",
                    "FIRST and SECOND are 32-bit unsigned numbers, decimal or 0x hexadecimal.\n", "FIRST SECOND", 2,
                    false, kOpensUnit, nullptr, take_send, nullptr, run_send};
const Command kReadMessage{"read-message", "read-message",
                           "read the unit's next message, waiting up to 1 s (unithid_read_message)",
                           "Prints the two values of the message. Exit status 1 when none came in time\n"
                           "or it was damaged.\n",
                           "", 0, false, kOpensUnit, nullptr, nullptr, nullptr, run_read_message};
const Command kRadioId{"radio-id", "radio-id [--long] [--wait SECONDS]",
                       "catch a radio identifier (unithid_catch_radio_id)",
                       "  --long          catch a 40-bit identifier instead of a 16-bit one\n"
                       "  --wait SECONDS  how long the unit listens, 0 to 255 (default 5); the\n"
                       "                  tool waits one second more for its answer\n"
                       "Exit status 1 when nothing was caught (UNITHID_E_TIMEOUT).\n",
                       "", 0, false, kOpensUnit, setup_radio_id, take_radio_id, nullptr, run_radio_id};

}  // namespace unitctl::control
