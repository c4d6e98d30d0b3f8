// SPDX-License-Identifier: MIT
// The simulated library's unit, set up from environment variables: what each
// accepted value means, and that a bad value is named once and falls back to
// its default.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim_config.h"

namespace unithid::sim {
namespace {

// Runs read_sim_config on variables held in a map, so the process's real environment plays no
// part, and gathers the resulting configuration together with the warnings it produced. The tests
// go through accepted values, empty values, and bad ones that must leave the defaults standing.
// Each call starts from a new result, so no state passes from one case to the next. The last test
// checks on its own how a memory file's name is derived for each unit.
struct Read {
    SimConfig config;
    std::vector<std::string> warnings;
};

// Stands in for the environment with two callbacks: one looks a name up in the map, the other
// appends each warning line to the result.
Read read(const std::map<std::string, std::string>& vars) {
    Read r;
    r.config = read_sim_config(
        [&](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            // An absent variable gives nullopt while one set to "" gives an empty string, so the
            // tests can tell the two cases apart.
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        [&](const std::string& line) { r.warnings.push_back(line); });
    return r;
}

TEST(SimConfig, NothingSetGivesAnAttachedFullSpeedUnitThatCatchesNothing) {
    const Read r = read({});
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.config.memory_file.empty());
    EXPECT_FALSE(r.config.radio_id.has_value());
    EXPECT_EQ(r.config.radio_delay, 0u);
    EXPECT_TRUE(r.config.messages.empty());
    EXPECT_TRUE(r.config.link_pacing);
    EXPECT_TRUE(r.config.attached);
    EXPECT_EQ(r.config.units, 1u);
}

TEST(SimConfig, AcceptedValuesSetTheUnit) {
    const Read r = read({{"UNITHID_SIM_UNITS", "16"},
                         {"UNITHID_SIM_MEMORY", "/tmp/unit.mem"},
                         {"UNITHID_SIM_RADIO_ID", "0xFFFFFFFFFF"},
                         {"UNITHID_SIM_RADIO_DELAY_MS", "250"},
                         {"UNITHID_SIM_MESSAGE", "1,2; 0x10,4294967295@1500"},
                         {"UNITHID_SIM_LINK", "none"},
                         {"UNITHID_SIM_ATTACHED", "0"}});
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_EQ(r.config.units, 16u);
    EXPECT_EQ(r.config.memory_file, "/tmp/unit.mem");
    // This is the largest 40-bit value; the next one, 0x10000000000, is among the bad values
    // below.
    EXPECT_EQ(r.config.radio_id, std::optional<std::uint64_t>(0xFFFFFFFFFFu));
    EXPECT_EQ(r.config.radio_delay, 250 * kMillisecond);
    // A semicolon separates messages, a comma the two numbers, and an optional @ gives a delay in
    // milliseconds. So "0x10,4294967295@1500" becomes 16, the 32-bit maximum and 1500 ms, while
    // "1,2" has a delay of 0.
    ASSERT_EQ(r.config.messages.size(), 2u);
    EXPECT_EQ(r.config.messages[0].first, 1u);
    EXPECT_EQ(r.config.messages[0].second, 2u);
    EXPECT_EQ(r.config.messages[0].after, 0u);
    EXPECT_EQ(r.config.messages[1].first, 0x10u);
    EXPECT_EQ(r.config.messages[1].second, 0xFFFFFFFFu);
    EXPECT_EQ(r.config.messages[1].after, 1500 * kMillisecond);
    EXPECT_FALSE(r.config.link_pacing);
    EXPECT_FALSE(r.config.attached);
}

TEST(SimConfig, EmptyValuesMeanTheDefault) {
    // The radio ID is a single space, which counts as empty too and raises no warning.
    const Read r = read({{"UNITHID_SIM_MEMORY", ""}, {"UNITHID_SIM_RADIO_ID", " "},
                         {"UNITHID_SIM_LINK", ""}});
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.config.memory_file.empty());
    EXPECT_FALSE(r.config.radio_id.has_value());
    EXPECT_TRUE(r.config.link_pacing);
}

TEST(SimConfig, BadValueIsNamedInOneLineAndKeepsTheDefault) {
    // The rows include trailing letters, a sign, a prefix without digits, and numbers one past
    // their limit, such as 4294967296 for 32 bits and 17 for the 16 units accepted above. In
    // "1,2;x,3" the first message is well formed, yet the whole value is dropped.
    const struct {
        const char* name;
        const char* value;
    } rows[] = {
        {"UNITHID_SIM_RADIO_ID", "12ab"},          {"UNITHID_SIM_RADIO_ID", "0x10000000000"},
        {"UNITHID_SIM_RADIO_ID", "-1"},            {"UNITHID_SIM_RADIO_ID", "0x"},
        {"UNITHID_SIM_RADIO_DELAY_MS", "4294967296"},
        {"UNITHID_SIM_MESSAGE", "1"},              {"UNITHID_SIM_MESSAGE", "1,2@"},
        {"UNITHID_SIM_MESSAGE", "1,0x100000000"},  {"UNITHID_SIM_MESSAGE", "1,2;x,3"},
        {"UNITHID_SIM_LINK", "slow"},              {"UNITHID_SIM_ATTACHED", "yes"},
        {"UNITHID_SIM_UNITS", "0"},                {"UNITHID_SIM_UNITS", "17"},
        {"UNITHID_SIM_UNITS", "two"},
    };
    const SimConfig defaults;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        const Read r = read({{row.name, row.value}});
        // This must be fatal, since the checks below index the first warning.
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_NE(r.warnings[0].find(row.name), std::string::npos) << r.warnings[0];
        EXPECT_NE(r.warnings[0].find(row.value), std::string::npos) << r.warnings[0];
        EXPECT_EQ(r.warnings[0].find('\n'), std::string::npos);
        // These fields are compared for every row, whichever variable was bad, so a bad value may
        // not disturb another setting either.
        EXPECT_EQ(r.config.radio_id, defaults.radio_id);
        EXPECT_EQ(r.config.radio_delay, defaults.radio_delay);
        EXPECT_TRUE(r.config.messages.empty());
        EXPECT_EQ(r.config.link_pacing, defaults.link_pacing);
        EXPECT_EQ(r.config.attached, defaults.attached);
        EXPECT_EQ(r.config.units, defaults.units);
    }
}

TEST(SimConfig, TheScheduleAndTheSerialNumbersSayHowUnitsComeAndGo) {
    const Read r = read({{"UNITHID_SIM_UNITS", "3"},
                         {"UNITHID_SIM_SCHEDULE", "+2@0.5, -2@3,+2@4.025,-1@0"},
                         {"UNITHID_SIM_SERIALS", "TWIN,TWIN,"},
                         {"UNITHID_SIM_RESET_REPLUG_MS", "250"}});
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_EQ(r.config.reset_replug, std::optional<Micros>(250 * kMillisecond));
    // Each pair is a time and a zero-based unit. The order is that of the text, not of time:
    // "-1@0" is the earliest event but stays last.
    const std::vector<std::pair<Micros, std::size_t>> arrivals_and_departures = {
        {500 * kMillisecond, 1}, {3000 * kMillisecond, 1}, {4025 * kMillisecond, 1}, {0, 0}};
    ASSERT_EQ(r.config.schedule.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.config.schedule[i].after, arrivals_and_departures[i].first);
        EXPECT_EQ(r.config.schedule[i].unit, arrivals_and_departures[i].second);
        EXPECT_EQ(r.config.schedule[i].arrives, i == 0 || i == 2);
    }
    // The trailing comma counts, giving the third unit an empty serial number.
    EXPECT_EQ(r.config.serials, (std::vector<std::string>{"TWIN", "TWIN", ""})) << "equal ones, and one without";
    // Unlike the variables that fall back to a default when empty, an empty list here is one entry
    // holding an empty serial number.
    EXPECT_TRUE(read({{"UNITHID_SIM_SERIALS", ""}}).config.serials == std::vector<std::string>{""});
}

TEST(SimConfig, ABadScheduleOrTooManySerialNumbersAreNamedAndChangeNothing) {
    // No unit count is set, so there is one unit and "+2@1" names one that does not exist. Units
    // count from 1, which rules out 0; four decimals are too fine, and a trailing comma is refused
    // here though the serial numbers accept it.
    for (const char* bad : {"+2@1", "2@1", "+1", "+1@", "+1@x", "+1@1.2345", "+0@1", "*1@1", "+1@1,"}) {
        SCOPED_TRACE(bad);
        const Read r = read({{"UNITHID_SIM_SCHEDULE", bad}});
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_NE(r.warnings[0].find("UNITHID_SIM_SCHEDULE"), std::string::npos) << r.warnings[0];
        EXPECT_TRUE(r.config.schedule.empty());
    }
    // Two serial numbers are too many for the single default unit. Each bad variable gets its own
    // warning, hence two.
    const Read r = read({{"UNITHID_SIM_SERIALS", "A,B"}, {"UNITHID_SIM_RESET_REPLUG_MS", "soon"}});
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_TRUE(r.config.serials.empty());
    EXPECT_FALSE(r.config.reset_replug.has_value());
}

TEST(SimConfig, EachUnitHasAMemoryFileOfItsOwnAndTheFirstKeepsTheNameGiven) {
    EXPECT_EQ(memory_file_of_unit("unit.mem", 0), "unit.mem");
    // The suffix is the index plus one, so index 15 gives ".16", in step with unit numbers that
    // count from 1.
    EXPECT_EQ(memory_file_of_unit("unit.mem", 1), "unit.mem.2");
    EXPECT_EQ(memory_file_of_unit("unit.mem", 15), "unit.mem.16");
    // An empty name must stay empty; with the suffix added, index 3 would yield a file called
    // ".4".
    EXPECT_EQ(memory_file_of_unit("", 3), "") << "no file: every memory in the process";
}

}  // namespace
}  // namespace unithid::sim
