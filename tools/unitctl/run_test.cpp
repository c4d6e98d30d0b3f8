// SPDX-License-Identifier: MIT
// unitctl's command lines run one after another in one process, against
// the simulated unit: what one command line set (a flag, an operand, the
// command help was asked about) is not there for the next. Each run's --json
// object is read from what it printed.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/unitctl/run.h"

#ifdef _WIN32
#include <io.h>
// Runs pairs of command lines through run_command_line in one process and checks that the second
// shows nothing of the first. The suite's set-up points the simulated unit's environment variables
// at one temporary prefix and writes a small image there. run() sends descriptor 1 to a file for
// the length of one call and returns the status with the text printed. These names let that
// redirection be written once for both C run-times.
#define unitctl_dup _dup
#define unitctl_dup2 _dup2
#define unitctl_close _close
#define unitctl_open _open
#else
#include <unistd.h>
#define unitctl_dup dup
#define unitctl_dup2 dup2
#define unitctl_close close
#define unitctl_open open
#endif

namespace {

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Ran {
    int status;
    std::string out;
};

class RunCommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = ::testing::TempDir() + "unitctl_run_test_";
        set_environment("UNITHID_SIM_LINK", "none");
        set_environment("UNITHID_SIM_MEMORY", dir + "unit.mem");
        // The low 16 bits, 0x0A0B, are the 2571 that the radio-id row expects when --long is not
        // given.
        set_environment("UNITHID_SIM_RADIO_ID", "0x0C0D0E0A0B");
        // The 300 bytes are the count that the load row looks for in the second run's JSON.
        std::ofstream(dir + "image.bin", std::ios::binary) << std::string(300, '\x5A');
    }
    static void TearDownTestSuite() {
        for (const char* name : {"unit.mem", "image.bin", "stdout"}) std::remove((dir + name).c_str());
    }

    // unitctl ARGS in this process; its status and its standard output.
    static Ran run(std::vector<std::string> args) {
        args.insert(args.begin(), "unitctl");
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change from here until the call
        // returns.
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const std::string out = dir + "stdout";
        // Text still buffered from before would otherwise end up in the file. The second flush,
        // before descriptor 1 is put back, keeps this run's output from going to the real standard
        // output.
        std::fflush(stdout);
        const int saved = unitctl_dup(1);
        const int file = unitctl_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(file, 0);
        unitctl_dup2(file, 1);
        unitctl_close(file);
        const int status = unitctl::run_command_line(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        unitctl_dup2(saved, 1);
        unitctl_close(saved);
        return {status, read_file(out)};
    }

    static std::string dir;  // the start of the names of the test's files
};
std::string RunCommandLine::dir;

TEST_F(RunCommandLine, LeavesNothingOfOneCommandLineForTheNext) {
    const std::string image = dir + "image.bin";
    // Only the second run's output is searched: it must hold each text of second_shows and none of
    // second_lacks. In the write row, operands 1 2 3 kept from the first run would make the second
    // report 4 bytes instead of 1.
    struct Row {
        const char* what;
        std::vector<std::string> first, second;
        std::vector<const char*> second_shows, second_lacks;
    } rows[] = {
        {"write's bytes",
         {"--sim", "--json", "write", "0x10", "1", "2", "3"},
         {"--sim", "--json", "write", "0x10", "9"},
         {R"("bytes":1)"},
         {R"("bytes":4)"}},
        {"radio-id --long",
         {"--sim", "--json", "radio-id", "--long", "--wait", "0"},
         {"--sim", "--json", "radio-id", "--wait", "0"},
         {R"("long":false)", R"("id":2571)"},
         {}},
        {"load --verify --reset",
         {"--sim", "--json", "load", "--verify", "--reset", image, "0"},
         {"--sim", "--json", "load", image, "0x1000"},
         {R"("bytes":300)"},
         {R"("verified")", R"("reset")"}},
        {"help COMMAND", {"--json", "help", "load"}, {"--json", "help"}, {R"("commands":[)"}, {R"("help":{)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Ran first = run(row.first);
        // Stops the test here, since a first command line that failed may not have set what the
        // second is checked for.
        ASSERT_EQ(first.status, 0) << first.out;
        const Ran second = run(row.second);
        ASSERT_EQ(second.status, 0) << second.out;
        for (const char* text : row.second_shows) EXPECT_NE(second.out.find(text), std::string::npos) << second.out;
        for (const char* text : row.second_lacks) EXPECT_EQ(second.out.find(text), std::string::npos) << second.out;
    }
}

}  // namespace
