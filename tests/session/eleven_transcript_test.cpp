// SPDX-License-Identifier: MIT
// The eleven as a host sees them, pinned down: one fixed script of calls
// (connect, every command, a 64 KiB write and read, failed reads,
// disconnect) against the simulated unit on its virtual clock, written out
// as a transcript of every call's result, standard output, output reports
// and polls, and compared with the transcript recorded in the repository.
// A change below the eleven that alters one byte on the wire, one character
// they print, one poll or one result shows here.
//
// The transcript is recorded again, deliberately, with
//   UNITHID_RECORD_TRANSCRIPT=1 build/tests/.../eleven_transcript_test
// which writes it over the recorded file instead of comparing.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/sim_fixture.h"
#include "unithid.h"

#ifndef UNITHID_TRANSCRIPT_FILE
#error "the build names the recorded transcript (UNITHID_TRANSCRIPT_FILE)"
#endif

namespace unithid::testing {
namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string hex(const std::uint8_t* bytes, std::size_t length) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(bytes[i]));
        out += two;
    }
    return out;
}

// FNV-1a, 64 bits: the digest of a step's output reports, every byte.
std::uint64_t digest(const std::vector<sim::OutputRecord>& outputs, std::size_t from) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = from; i < outputs.size(); ++i)
        for (const std::uint8_t b : outputs[i].bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

class ElevenTranscript : public ElevenTest {
protected:
    // Runs one step of the script and writes what it did into the
    // transcript: its result, what it printed, the commands the unit
    // decoded (their headers), a digest of every output report, the polls
    // and the time it took.
    template <typename Call>
    void step(const char* name, Call call) {
        const std::size_t outputs_before = unit().outputs().size();
        const std::size_t commands_before = unit().commands().size();
        const std::size_t reads_before = env().calls.read;
        const sim::Micros start = now();
        capture();
        const long long result = call();
        std::string printed = stop_capture();
        // The scratch directory's name is the machine's, not the transcript's.
        for (std::size_t at = printed.find(scratch_.path()); at != std::string::npos;
             at = printed.find(scratch_.path(), at))
            printed.replace(at, scratch_.path().size(), "SCRATCH");
        const auto& outputs = unit().outputs();
        const auto& commands = unit().commands();
        out_ << "== " << name << "\n";
        out_ << "result " << result << "\n";
        out_ << "stdout \"" << escaped(printed) << "\"\n";
        for (std::size_t i = commands_before; i < commands.size(); ++i)
            out_ << "command " << hex(commands[i].header.data(), commands[i].header.size()) << "\n";
        char line[160];
        std::snprintf(line, sizeof line, "reports %zu digest %016" PRIx64 "\n", outputs.size() - outputs_before,
                      digest(outputs, outputs_before));
        out_ << line;
        out_ << "polls " << (env().calls.read - reads_before) << "\n";
        out_ << "elapsed_us " << (now() - start) << "\n";
    }

    std::ostringstream out_;
    TempDir scratch_{"unithid_transcript"};
};

TEST_F(ElevenTranscript, AFixedScriptOfCallsGivesTheRecordedTranscript) {
    std::tm local{};
    local.tm_sec = 6;
    local.tm_min = 7;
    local.tm_hour = 8;
    local.tm_mday = 31;
    local.tm_wday = 3;
    local.tm_yday = 364;
    local.tm_mon = 11;
    local.tm_year = 125;
    env().local_time = local;
    unit().set_link_pacing(true);  // real frames, so that times and rates mean something

    const std::string image = scratch_.path() + "/image.bin";
    const std::string back = scratch_.path() + "/back.bin";
    const std::string kept = scratch_.path() + "/kept.bin";
    Bytes data(65536);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31 + 7) ^ (i >> 8));
    write_file(image, data);
    write_file(kept, Bytes{1, 2, 3});

    step("connect", [] { return ::connect(); });
    step("reset_unit", [] { return ::reset_unit(); });
    step("refresh_parameters", [] { return ::refresh_parameters(); });
    step("rtc_update", [] { return ::rtc_update(); });
    step("send_message", [] { return ::send_message(0x12345678u, 0x9ABCDEF0u); });
    unit().volunteer_message(0xCAFEF00D, 0x80000001, now() + ms(250), 0x12, 0x34);
    step("read_message", [] {
        std::uint32_t first = 0, second = 0;
        const std::int32_t r = ::read_message(&first, &second);
        return r == 0 ? static_cast<long long>((static_cast<std::uint64_t>(first) << 32) | second) : r;
    });
    step("read_message without a message", [] {
        std::uint32_t first = 0, second = 0;
        return ::read_message(&first, &second);
    });
    unit().set_radio_id(0x2345, ms(300));
    step("catch_radio_id", [] { return ::catch_radio_id(2); });
    unit().set_radio_id(0x123456789Aull, ms(40));
    step("catch_long_radio_id", [] { return ::catch_long_radio_id(1); });
    unit().set_radio_id(std::nullopt);
    step("catch_radio_id without an identifier", [] { return ::catch_radio_id(0); });
    step("write_from_file 64 KiB", [&] { return ::write_from_file(image.c_str(), 0x10F00); });
    step("read_to_file 64 KiB", [&] { return ::read_to_file(back.c_str(), 0x10F00, 65536); });
    EXPECT_EQ(read_file(back), data);
    unit().drop_reply(20);
    step("read_to_file with a report that never comes", [&] { return ::read_to_file(kept.c_str(), 0, 8192); });
    unit().refuse_next(3);
    step("write_from_file refused", [&] { return ::write_from_file(image.c_str(), 0x3000); });
    unit().corrupt_next_checksum();
    step("read_to_file with a wrong checksum", [&] { return ::read_to_file(kept.c_str(), 0, 100); });
    EXPECT_EQ(read_file(kept), (Bytes{1, 2, 3}));
    step("read_to_file into a missing directory",
         [&] { return ::read_to_file((scratch_.path() + "/none/x.bin").c_str(), 0, 16); });
    step("disconnect", [] {
        ::disconnect();
        return 0;
    });
    step("refresh_parameters without a unit", [] { return ::refresh_parameters(); });

    const std::string transcript = out_.str();

    if (std::getenv("UNITHID_RECORD_TRANSCRIPT") != nullptr) {
        std::ofstream(UNITHID_TRANSCRIPT_FILE, std::ios::binary) << transcript;
        GTEST_SKIP() << "recorded " << UNITHID_TRANSCRIPT_FILE;
    }
    std::ifstream in(UNITHID_TRANSCRIPT_FILE, std::ios::binary);
    ASSERT_TRUE(in) << "no recorded transcript at " << UNITHID_TRANSCRIPT_FILE;
    const std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Line by line, so that a difference names its step.
    std::istringstream want(recorded), got(transcript);
    std::string want_line, got_line, current_step;
    for (int n = 1;; ++n) {
        const bool more_want = static_cast<bool>(std::getline(want, want_line));
        const bool more_got = static_cast<bool>(std::getline(got, got_line));
        if (!more_want && !more_got) break;
        if (more_want && want_line.rfind("== ", 0) == 0) current_step = want_line;
        ASSERT_EQ(more_want ? want_line : "(end)", more_got ? got_line : "(end)")
            << "line " << n << " of the transcript, in step " << current_step;
    }
}

}  // namespace
}  // namespace unithid::testing
