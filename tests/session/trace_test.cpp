// SPDX-License-Identifier: MIT
// The trace of the wire: a unit's trace sink hears every report its calls
// move, one line each with the time stamp of the clock, the direction, the
// bytes, and a note where a report did not go as usual; UNITHID_TRACE=FILE
// writes the same lines, with the unit's path, for every unit of both
// faces. The variable is read the first time a trace is asked for, so this
// program sets it before any test runs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

std::string trace_file() { return ::testing::TempDir() + "unithid_trace_test.log"; }

class TraceFileEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::remove(trace_file().c_str());
#ifdef _WIN32
        _putenv_s("UNITHID_TRACE", trace_file().c_str());
#else
        setenv("UNITHID_TRACE", trace_file().c_str(), 1);
#endif
    }
};
::testing::Environment* const trace_environment = ::testing::AddGlobalTestEnvironment(new TraceFileEnvironment);

std::vector<std::string> lines_of_file() {
    std::ifstream in(trace_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void hear_trace(void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->emplace_back(line); }

class Trace : public HandleTest {
protected:
    void trace_into(std::vector<std::string>& lines) { unithid_set_trace(u, hear_trace, &lines); }
};

TEST_F(Trace, EveryReportIsALineWithItsTimeDirectionAndBytes) {
    open();
    std::vector<std::string> lines;
    trace_into(lines);
    const Bytes data(10, 0xAB);
    ASSERT_EQ(unithid_write_memory(u, 0x100, data.data(), 10), UNITHID_OK);
    ASSERT_EQ(lines.size(), 4u) << "the command, its acknowledgement, the data, the checksum";
    const std::string stamp = std::to_string(now() / 1000000u) + "." + std::to_string(now() % 1000000u + 1000000u).substr(1);
    EXPECT_EQ(lines[0].substr(0, stamp.size() + 20), stamp + " > 00 01 00 00 01 00") << "report ID, memory_write at 0x100";
    EXPECT_EQ(lines[0].size(), stamp.size() + 2 + 65 * 3) << "all 65 bytes of an output report";
    EXPECT_EQ(lines[1].substr(stamp.size(), 9), " < 55 00 ");
    EXPECT_EQ(lines[2].substr(stamp.size(), 15), " > 00 AB AB AB ");
    EXPECT_EQ(lines[3].substr(stamp.size(), 3), " < ");

    unithid_set_trace(u, nullptr, nullptr);
    lines.clear();
    ASSERT_EQ(unithid_write_memory(u, 0x100, data.data(), 10), UNITHID_OK);
    EXPECT_TRUE(lines.empty()) << "no sink, no lines";
}

TEST_F(Trace, AReportDroppedNotWrittenOrNotReadSaysSo) {
    open();
    std::vector<std::string> lines;
    trace_into(lines);
    unit().fail_write(0);
    EXPECT_EQ(unithid_refresh_parameters(u), UNITHID_E_WRITE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 14), " (not written)");
    lines.clear();
    unit().read_error_at(0);
    std::uint64_t id = 0;
    EXPECT_EQ(unithid_catch_radio_id(u, 1, 0, &id), UNITHID_E_READ);
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " < (read failed)");
    lines.clear();
    unit().queue_raw(Bytes{1, 2, 3}, now());
    Bytes back(64);
    EXPECT_EQ(unithid_read_memory(u, 0, back.data(), 64), UNITHID_OK) << reason();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(lines[0].find(' '), 21), " < 01 02 03 00 00 00 ");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 10), " (dropped)") << "what the failed capture left owed";
}

// Both faces trace into the file, each line with its unit's path.
TEST_F(Trace, TheFileHasEveryUnitsReportsWithItsPath) {
    env().set_unit_count(2);
    ASSERT_EQ(pHID.connect(), 0);
    EXPECT_EQ(pHID.refresh_parameters(), 0);
    pHID.disconnect();
    unithid_unit* second = nullptr;
    ASSERT_EQ(unithid_open("sim:unit2", &second), UNITHID_OK);
    EXPECT_EQ(unithid_send_message(second, 1, 2), UNITHID_OK);
    unithid_close(second);
    const std::vector<std::string> lines = lines_of_file();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(" sim:unit > 00 06 55 4E"), std::string::npos) << lines[lines.size() - 2];
    EXPECT_NE(lines.back().find(" sim:unit2 > 00 05 00 00 00 01 00 00 00 02"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace unithid::testing
