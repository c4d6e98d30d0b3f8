// SPDX-License-Identifier: MIT
// The handle interface against the simulated unit on a virtual clock: open
// and list, results kept apart from the unit's status, lines and progress as
// values, cancelling, reasons, bad arguments, re-entered and nested calls.
#include <algorithm>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/platform_skip.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

Bytes pattern(std::size_t n, unsigned seed = 7) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * seed) % 251 + 1);
    return data;
}

using Handle = HandleTest;

// --- Opening ---

void count_units(void* user, const char* path, const char* serial) {
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(path) + " " + serial);
}

TEST_F(Handle, ListGivesEachUnitsPathAndSerialNumber) {
    std::vector<std::string> found;
    EXPECT_EQ(unithid_list(count_units, &found), 1);
    EXPECT_EQ(found, std::vector<std::string>{"sim:unit SIM-0001"});
    EXPECT_EQ(unithid_list(nullptr, nullptr), 1);
    unit().unplug();
    EXPECT_EQ(unithid_list(count_units, &found), 0);
}

TEST_F(Handle, OpenSaysWhyItFailed) {
    unithid_unit* other = reinterpret_cast<unithid_unit*>(&heard);
    EXPECT_EQ(unithid_open("sim:elsewhere", &other), UNITHID_E_NO_UNIT);
    EXPECT_EQ(other, nullptr) << "a failed open stores NULL";
    EXPECT_EQ(std::string(unithid_reason(nullptr)), "no unit at sim:elsewhere (on the bus: sim:unit)");

    env().fail_open = true;
    EXPECT_EQ(unithid_open("sim:unit", &other), UNITHID_E_OPEN);
    EXPECT_NE(std::string(unithid_reason(nullptr)).find("this user may not open it"), std::string::npos);
    EXPECT_NE(std::string(unithid_reason(nullptr)).find("70-unithid.rules"), std::string::npos);
    env().fail_open = false;

    unit().unplug();
    EXPECT_EQ(unithid_open(nullptr, &other), UNITHID_E_NO_UNIT);
    EXPECT_EQ(std::string(unithid_reason(nullptr)), "no unit (USB 0403:da91) on the bus");
    EXPECT_EQ(unithid_open(nullptr, nullptr), UNITHID_E_ARGUMENT);
    EXPECT_EQ(env().open_handles, 0u);
}

TEST_F(Handle, AUnitIsOpenOnceInTheProcessThroughAHandleOrConnect) {
    open();
    unithid_unit* second = nullptr;
    EXPECT_EQ(unithid_open(nullptr, &second), UNITHID_E_BUSY);
    EXPECT_NE(std::string(unithid_reason(nullptr)).find("open in this process already"), std::string::npos);
    capture();
    EXPECT_EQ(pHID.connect(), 1) << "connect must not open the handle's unit a second time";
    EXPECT_EQ(stop_capture(), "Connect failed\n");
    EXPECT_EQ(env().open_handles, 1u);

    close_device();
    ASSERT_EQ(pHID.connect(), 0);
    EXPECT_EQ(unithid_open(nullptr, &second), UNITHID_E_BUSY) << "connect holds the unit";
    pHID.disconnect();
    ASSERT_EQ(unithid_open(nullptr, &second), UNITHID_OK);
    unithid_close(second);
}

// connect takes the first unit as hid_open does, and claims that very
// device: a unit plugged in while it opens, into a port the system lists
// first, is not claimed in its place. Where hidapi cannot say which device
// it opened, one enumeration stands in.
TEST_F(Handle, ConnectClaimsTheDeviceItOpenedNotOnePluggedInMeanwhile) {
    env().set_unit_count(2);
    env().after_open = [this] { env().list_first(1); };
    env().calls = {};
    ASSERT_EQ(::connect(), 0);
    EXPECT_EQ(env().calls.enumerate, 0u) << "hidapi said which device it opened";
    unithid_unit* other = nullptr;
    EXPECT_EQ(unithid_open("sim:unit", &other), UNITHID_E_BUSY) << "connect holds the unit it opened";
    ASSERT_EQ(unithid_open("sim:unit2", &other), UNITHID_OK) << "and not the one plugged in meanwhile";
    unithid_close(other);
    ::disconnect();

    env().device_info_unknown = true;
    env().calls = {};
    ASSERT_EQ(::connect(), 0);
    EXPECT_EQ(env().calls.enumerate, 1u) << "one enumeration where hidapi cannot say";
    EXPECT_EQ(unithid_open("sim:unit2", &other), UNITHID_E_BUSY) << "the first one listed, as hid_open takes";
    ::disconnect();
}

// --- Results ---

// Every step of every call against every fault is the fault matrix's
// (fault_matrix_test.cpp, once for each face); here, the statuses that the
// eleven's integers cannot tell from a transport failure.
TEST_F(Handle, AUnitStatusOfOneOrTwoIsItsOwnResult) {
    open();
    for (const int status : {1, 2}) {
        SCOPED_TRACE(status);
        unit().refuse_next(static_cast<std::uint8_t>(status));
        Bytes data(200);
        EXPECT_EQ(unithid_read_memory(u, 0x100, data.data(), 200), UNITHID_STATUS_BASE + status);
        EXPECT_EQ(reason(), "the unit refused memory_read with status " + std::to_string(status) +
                                " (after 0 of 200 bytes)");
    }
}

TEST_F(Handle, AStatusIsNeverTakenForATransportFailure) {
    for (int status = 1; status <= 255; ++status) {
        SCOPED_TRACE(status);
        const std::int32_t result = UNITHID_STATUS_BASE + status;
        EXPECT_TRUE(UNITHID_IS_STATUS(result));
        EXPECT_EQ(UNITHID_STATUS(result), status);
        EXPECT_EQ(std::string(unithid_result_name(result)), "unit status " + std::to_string(status));
    }
    for (std::int32_t result = UNITHID_E_GONE; result <= UNITHID_OK; ++result) {
        EXPECT_FALSE(UNITHID_IS_STATUS(result)) << result;
        EXPECT_EQ(std::string(unithid_result_name(result)).rfind("UNITHID_", 0), 0u) << result;
    }
}

// --- Lines and progress ---

TEST_F(Handle, LinesGoToTheSinkOneWholeLineAtATimeAndNothingToStandardOutput) {
    open();
    const Bytes data = pattern(300);
    capture();
    ASSERT_EQ(unithid_write_memory(u, 0x1F80, data.data(), 300), UNITHID_OK);
    std::uint32_t first = 0, second = 0;
    unit().volunteer_message(7, 9, now());
    ASSERT_EQ(unithid_read_message(u, &first, &second), UNITHID_OK);
    EXPECT_EQ(stop_capture(), "");
    ASSERT_EQ(heard.lines.size(), 4u);
    EXPECT_EQ(heard.lines[0], ">>> Sending part 1... Write data CRC correct.");
    EXPECT_EQ(heard.lines[1], ">>> Sending part 2... Write data CRC correct.");
    EXPECT_EQ(without_rate(heard.lines[2]), ">>> Wrote 300 bytes to device. (R kB/s)");
    EXPECT_EQ(heard.lines[3].rfind("0x55 0x0 0x0 0x0 0x7 ", 0), 0u) << heard.lines[3];
    EXPECT_EQ(unit_memory(0x1F80, 300), data);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(7u, 9u));
}

TEST_F(Handle, ProgressComesAtLeastEvery4096BytesAndEndsAtTheTotal) {
    open();
    const Bytes data = pattern(70000);
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "write" : "read");
        heard.progress.clear();
        Bytes back(70000);
        ASSERT_EQ(writing ? unithid_write_memory(u, 0x10010, data.data(), 70000)
                          : unithid_read_memory(u, 0x10010, back.data(), 70000),
                  UNITHID_OK);
        ASSERT_FALSE(heard.progress.empty());
        std::uint64_t last = 0;
        for (const auto& [done, total] : heard.progress) {
            EXPECT_EQ(total, 70000u);
            EXPECT_GT(done, last);
            EXPECT_LE(done - last, 4096u);
            last = done;
        }
        EXPECT_EQ(last, 70000u);
        if (!writing) {
            EXPECT_EQ(back, data);
        }
    }
}

// A transfer of nothing tells its progress (0, 0) once, whichever way,
// and its line gives a rate that is a number.
TEST_F(Handle, ATransferOfNoBytesTellsItsProgressOnceAndARateThatIsANumber) {
    open();
    Bytes none;
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "write" : "read");
        heard.progress.clear();
        heard.lines.clear();
        ASSERT_EQ(writing ? unithid_write_memory(u, 0x100, none.data(), 0) : unithid_read_memory(u, 0x100, none.data(), 0),
                  UNITHID_OK);
        EXPECT_EQ(heard.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
        for (const std::string& line : heard.lines) EXPECT_EQ(line.find("nan"), std::string::npos) << line;
    }
    EXPECT_EQ(heard.lines, std::vector<std::string>{}) << "a read of nothing asks nothing";
    ASSERT_EQ(unithid_write_memory(u, 0x100, none.data(), 0), UNITHID_OK);
    EXPECT_EQ(heard.lines.back(), ">>> Wrote 0 bytes to device. (0.00 kB/s)");
}

// --- Cancelling ---

// A progress callback that answers nonzero when everything has moved still
// cancels the call: a file read is not put in place.
TEST_F(Handle, ANonzeroAnswerToTheLastProgressCancelsTheCall) {
    TempDir dir("unithid_handle");
    const std::string target = dir / "image.bin";
    write_file(target, Bytes{4, 5, 6});
    open();
    const Bytes data = pattern(5000);
    heard.cancel_at = 5000;
    EXPECT_EQ(unithid_write_memory(u, 0x1000, data.data(), 5000), UNITHID_CANCELLED);
    EXPECT_EQ(reason(), "cancelled after 5000 of 5000 bytes; the unit holds the first 5000 bytes from 0x00001000");
    EXPECT_EQ(unit_memory(0x1000, 5000), data);
    Bytes back(5000);
    EXPECT_EQ(unithid_read_memory(u, 0x1000, back.data(), 5000), UNITHID_CANCELLED);
    EXPECT_EQ(unithid_read_to_file(u, target.c_str(), 0x1000, 5000), UNITHID_CANCELLED);
    EXPECT_EQ(read_file(target), (Bytes{4, 5, 6}));
    heard.cancel_at = 0;
    EXPECT_EQ(unithid_read_to_file(u, target.c_str(), 0x1000, 5000), UNITHID_OK);
    EXPECT_EQ(read_file(target), data);
}


TEST_F(Handle, ACancelledReadEndsAtOnceAndTheNextCallIsNotConfusedByWhatTheUnitOwed) {
    open();
    const Bytes data = pattern(256 * 1024);
    unit().memory().write(0x10000, data.data(), data.size());
    heard.cancel_at = 8192;
    Bytes back(data.size());
    const sim::Micros before = now();
    EXPECT_EQ(unithid_read_memory(u, 0x10000, back.data(), 256 * 1024), UNITHID_CANCELLED);
    EXPECT_EQ(reason(), "cancelled after 8192 of 262144 bytes");
    EXPECT_LT(now() - before, ms(250));
    // The unit still sends the rest of its 65535-byte chunk; none of it may
    // pass for the reply of the next exchange.
    heard.cancel_at = 0;
    Bytes again(1000);
    ASSERT_EQ(unithid_read_memory(u, 0x10000 + 5000, again.data(), 1000), UNITHID_OK) << reason();
    EXPECT_EQ(again, Bytes(data.begin() + 5000, data.begin() + 6000));
}

TEST_F(Handle, ACancelledWriteFinishesItsPageAndSaysWhatTheUnitHolds) {
    open();
    const Bytes data = pattern(5 * 4096);
    heard.cancel_at = 4096;
    EXPECT_EQ(unithid_write_memory(u, 0x20000, data.data(), 5 * 4096), UNITHID_CANCELLED);
    EXPECT_EQ(reason(), "cancelled after 4096 of 20480 bytes; the unit holds the first 4096 bytes from 0x00020000");
    EXPECT_EQ(unit_memory(0x20000, 4096), Bytes(data.begin(), data.begin() + 4096));
    EXPECT_EQ(unit_memory(0x21000, 4096), Bytes(4096, 0)) << "nothing after the page under way";
    heard.cancel_at = 0;
    std::uint32_t first = 0, second = 0;
    EXPECT_EQ(unithid_read_message(u, &first, &second), UNITHID_E_TIMEOUT) << "no stray reply";
}

TEST_F(Handle, ACancelledReadToFileLeavesTheTargetAsItWas) {
    TempDir dir("unithid_handle");
    const std::string target = dir / "image.bin";
    write_file(target, Bytes{1, 2, 3});
    open();
    heard.cancel_at = 4096;
    EXPECT_EQ(unithid_read_to_file(u, target.c_str(), 0, 128 * 1024), UNITHID_CANCELLED);
    EXPECT_EQ(reason(), "cancelled after 4096 of 131072 bytes; " + target + " is as it was");
    EXPECT_EQ(read_file(target), (Bytes{1, 2, 3}));
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u) << "a temporary file was left";
}

TEST_F(Handle, ACancelEndsARadioIdentifierWaitAtItsNextPoll) {
    open();
    // Cancelled from inside hidapi's poll, as another thread or a signal
    // handler would, during the long wait.
    unithid_unit* const waiting = u;
    env().before_read(3, [waiting] { unithid_cancel(waiting); });
    std::uint64_t id = 0;
    const sim::Micros before = now();
    EXPECT_EQ(unithid_catch_radio_id(u, 200, 0, &id), UNITHID_CANCELLED);
    EXPECT_LT(now() - before, ms(1000));
    EXPECT_EQ(reason(), "cancelled while waiting for a radio identifier");
}

// --- Reasons, arguments, re-entry ---

TEST_F(Handle, AFileThatCannotBeOpenedIsNamedWithTheSystemsReason) {
    open();
    const std::string missing = ::testing::TempDir() + "no-such-dir/image.bin";
    EXPECT_EQ(unithid_write_from_file(u, missing.c_str(), 0), UNITHID_E_FILE);
    EXPECT_EQ(reason().rfind("cannot open " + missing + ": ", 0), 0u) << reason();
    EXPECT_EQ(unithid_read_to_file(u, missing.c_str(), 0, 16), UNITHID_E_FILE);
    EXPECT_EQ(reason().rfind("cannot open " + missing + ": ", 0), 0u) << reason();
#ifndef _WIN32
    EXPECT_NE(reason().find("No such file or directory"), std::string::npos) << reason();
    EXPECT_EQ(unithid_system_error(u), ENOENT);
#else
    EXPECT_EQ(unithid_system_error(u), ERROR_PATH_NOT_FOUND);
#endif
    EXPECT_EQ(env().calls.device_calls(), 0u) << "nothing was sent";
    EXPECT_EQ(unithid_refresh_parameters(u), UNITHID_OK);
    EXPECT_EQ(unithid_system_error(u), 0) << "a call that succeeds has no system error";
}

// A source the library refuses itself has its own reason, and no system
// error behind it (none is left over from an earlier call either).
TEST_F(Handle, ASourceThatIsNotAFileIsNamedForWhatItIs) {
    TempDir dir("unithid_handle");
    open();
    struct Row {
        std::string path;
        const char* why;
    };
    std::vector<Row> rows = {{dir.path(), "is a directory"}};
#ifndef _WIN32
    rows.push_back({"/dev/null", "is not a regular file"});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(unithid_write_from_file(u, (dir / "missing").c_str(), 0), UNITHID_E_FILE);
        EXPECT_NE(unithid_system_error(u), 0);
        EXPECT_EQ(unithid_write_from_file(u, row.path.c_str(), 0), UNITHID_E_FILE);
        EXPECT_EQ(reason(), "cannot open " + row.path + ": " + row.why);
        EXPECT_EQ(unithid_system_error(u), 0);
    }
    EXPECT_EQ(env().calls.device_calls(), 0u) << "nothing was sent";
}

#ifndef _WIN32
// A file of the kernel's that states a size (a page) but holds less, as
// sysfs files do; "" where none of these is there to read.
std::string a_file_that_holds_less_than_it_states(std::uint64_t& stated, std::uint64_t& held) {
    for (const char* path : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                             "/sys/kernel/profiling", "/sys/module/kernel/parameters/panic"}) {
        struct stat st {};
        const Bytes content = read_file(path);
        if (::stat(path, &st) != 0 || content.empty() || static_cast<std::uint64_t>(st.st_size) <= content.size())
            continue;
        stated = static_cast<std::uint64_t>(st.st_size);
        held = content.size();
        return path;
    }
    return "";
}
#endif

// Every source or target the library rejects has a reason of its own,
// naming the path at fault and no other file, never "Success" or the text
// of an earlier failure; the system error agrees with it (0 for what the
// library refuses itself, the system's error code where a system call
// failed, or what the system says of the refusal). Nothing is sent.
TEST_F(Handle, EveryRejectedSourceOrTargetHasItsOwnReason) {
    UNITHID_SKIP_ON_WINDOWS(kSkipPosixPaths);
#ifndef _WIN32
    TempDir dir("unithid_handle");
    open();
    struct Row {
        bool target;  // read_to_file's target, else write_from_file's source
        const char* step;
        std::string path;
        std::string why;
        int system_error;
    };
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir / "big.bin";
    write_file(big, Bytes());
    std::filesystem::resize_file(big, 4ull << 30);  // sparse
    std::vector<Row> rows = {
        {false, "open", dir.path(), "is a directory", 0},
        {false, "open", "/dev/zero", "is not a regular file", 0},
        {false, "open", fifo, "is not a regular file", 0},
        {false, "open", big, "is 4 GiB or larger", 0},
        {false, "open", dir / "none.bin", std::strerror(ENOENT), ENOENT},
        {true, "open", fifo, std::string("is a FIFO that nobody reads (") + std::strerror(ENXIO) + ")", ENXIO},
        {true, "open", dir.path(), std::strerror(EISDIR), EISDIR},
        {true, "open", dir / "none/x.bin", std::strerror(ENOENT), ENOENT},
    };
    std::uint64_t stated = 0, held = 0;
    const std::string short_file = a_file_that_holds_less_than_it_states(stated, held);
    if (!short_file.empty())
        rows.push_back({false, "read", short_file,
                        "states " + std::to_string(stated) + " bytes but holds " + std::to_string(held), 0});
    if (::access("/proc/version", W_OK) == 0)  // as root: it opens for writing, but its directory takes no file
        rows.push_back({true, "open", "/proc/version",
                        std::string("no new file can be made in its directory, where its replacement is written "
                                    "first (") + std::strerror(ENOENT) + ")", ENOENT});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // An earlier failure of another file, whose words must not stay.
        EXPECT_EQ(unithid_write_from_file(u, (dir / "earlier.bin").c_str(), 0), UNITHID_E_FILE);
        env().calls = {};
        const std::int32_t result = row.target ? unithid_read_to_file(u, row.path.c_str(), 0, 16)
                                               : unithid_write_from_file(u, row.path.c_str(), 0);
        EXPECT_EQ(result, UNITHID_E_FILE);
        EXPECT_EQ(reason(), std::string("cannot ") + row.step + " " + row.path + ": " + row.why);
        EXPECT_EQ(unithid_system_error(u), row.system_error);
        EXPECT_EQ(env().calls.device_calls(), 0u) << "something was sent";
    }
#endif
}

// A path holds any byte but 0: in a reason and in a handle's line each
// control character is shown escaped, as `ls -b` shows it, so that both
// stay one line (and put nothing on a terminal but text). The eleven print
// the path as given, as their line always has.
TEST_F(Handle, AReasonAndALineStayOneLineWhateverThePathHolds) {
    const std::string dir = ::testing::TempDir() + "no-such-dir/";
    struct Row {
        std::string name, shown;
    };
    const Row rows[] = {
        {"line\nend", "line\\nend"},
        {"tab\there", "tab\\there"},
        {"cr\rbell\a", "cr\\rbell\\a"},
        {"escape\x1b[2Jclear", "escape\\033[2Jclear"},
        {"del\x7f", "del\\177"},
        {"c1 \xc2\x9b" "csi", "c1 \\302\\233csi"},
        {"utf-8 \xc3\xa9 and back\\slash", "utf-8 \xc3\xa9 and back\\slash"},
    };
    open();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        heard.lines.clear();
        const std::string path = dir + row.name;
        EXPECT_EQ(unithid_read_to_file(u, path.c_str(), 0, 16), UNITHID_E_FILE);
        EXPECT_EQ(reason().rfind("cannot open " + dir + row.shown + ": ", 0), 0u) << reason();
        EXPECT_EQ(heard.lines, std::vector<std::string>{">>> Could not open " + dir + row.shown + "."});
    }
    close_device();
    ASSERT_EQ(pHID.connect(), 0);
    capture();
    EXPECT_EQ(pHID.read_to_file((dir + rows[0].name).c_str(), 0, 16), -1);
    EXPECT_EQ(stop_capture(), ">>> Could not open " + dir + rows[0].name + ".\n");
}

// A line reaches the sink whole and a reason names its path whole,
// however long: here a path of 4000 characters.
TEST_F(Handle, ALongPathIsNamedWholeInItsLineAndItsReason) {
    const std::string path = ::testing::TempDir() + "no-such-dir/" + std::string(3980, 'p');
    open();
    EXPECT_EQ(unithid_read_to_file(u, path.c_str(), 0, 16), UNITHID_E_FILE);
    EXPECT_EQ(heard.lines, std::vector<std::string>{">>> Could not open " + path + "."});
    EXPECT_EQ(reason().rfind("cannot open " + path + ": ", 0), 0u) << reason().size();
    // The next reason, short again, is the new one alone.
    EXPECT_EQ(unithid_write_memory(u, 0xFFFFFFF0u, nullptr, 0), UNITHID_OK);
    Bytes big(17);
    EXPECT_EQ(unithid_write_memory(u, 0xFFFFFFF0u, big.data(), 17), UNITHID_E_ARGUMENT);
    EXPECT_EQ(reason(), "the region of 17 bytes at 0xFFFFFFF0 passes 0xFFFFFFFF");
}

// A FIFO or a device has no earlier content to keep: it is written in place
// as the chunks arrive, so after a cancel or a failure its reason says what
// its reader got, not that it is as it was.
TEST_F(Handle, AFifoTargetSaysWhatItsReaderGotWhenTheReadEndsEarly) {
    UNITHID_SKIP_ON_WINDOWS(kSkipPosixPaths);
#ifndef _WIN32
    TempDir dir("unithid_handle");
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 17) << "room in the pipe for two chunks";
    const Bytes data = pattern(100000);
    open();
    unit().memory().write(0, data.data(), data.size());
    const auto drained = [reader] {
        Bytes got(1 << 20);
        const ssize_t n = ::read(reader, got.data(), got.size());
        got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return got;
    };

    heard.cancel_at = 70000;
    EXPECT_EQ(unithid_read_to_file(u, fifo.c_str(), 0, 100000), UNITHID_CANCELLED);
    const std::string got = " is written in place (not a regular file): its reader got the first 65535 bytes";
    EXPECT_EQ(reason().substr(reason().find("; ")), "; " + fifo + got) << reason();
    EXPECT_EQ(drained(), Bytes(data.begin(), data.begin() + 65535));

    heard.cancel_at = 0;
    unit().drop_reply(1030);  // the second chunk's last data report
    EXPECT_EQ(unithid_read_to_file(u, fifo.c_str(), 0, 100000), UNITHID_E_TIMEOUT);
    EXPECT_EQ(reason().substr(reason().find("; ")), "; " + fifo + got) << reason();
    EXPECT_EQ(drained(), Bytes(data.begin(), data.begin() + 65535));
    ::close(reader);
#endif
}

TEST_F(Handle, BadArgumentsGetTheirOwnResultAndNoTraffic) {
    std::uint32_t value = 0;
    std::uint64_t id = 0;
    Bytes buffer(16);
    EXPECT_EQ(unithid_reset_unit(nullptr), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_read_message(nullptr, &value, &value), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_read_memory(nullptr, 0, buffer.data(), 16), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_catch_radio_id(nullptr, 1, 0, &id), UNITHID_E_ARGUMENT);
    unithid_cancel(nullptr);
    unithid_set_lines(nullptr, hear_line, nullptr);
    unithid_close(nullptr);
    open();
    EXPECT_EQ(unithid_read_message(u, nullptr, &value), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_catch_radio_id(u, 1, 1, nullptr), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_read_memory(u, 0, nullptr, 16), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_write_memory(u, 0, nullptr, 16), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_read_to_file(u, nullptr, 0, 16), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_write_memory(u, 0xFFFFFFF0u, buffer.data(), 16), UNITHID_OK) << "ends at the top";
    env().calls = {};
    Bytes big(17);
    EXPECT_EQ(unithid_write_memory(u, 0xFFFFFFF0u, big.data(), 17), UNITHID_E_ARGUMENT);
    EXPECT_EQ(reason(), "the region of 17 bytes at 0xFFFFFFF0 passes 0xFFFFFFFF");
    EXPECT_EQ(unithid_read_memory(u, 0xFFFFFFF0u, big.data(), 17), UNITHID_E_ARGUMENT);
    EXPECT_EQ(env().calls.device_calls(), 0u);
}

TEST_F(Handle, NothingCaughtIsATimeoutAndACaughtIdentifierComesThroughItsPointer) {
    open();
    std::uint64_t id = 99;
    EXPECT_EQ(unithid_catch_radio_id(u, 1, 0, &id), UNITHID_E_TIMEOUT);
    EXPECT_EQ(reason(), "a radio identifier did not come within 2000 ms");
    EXPECT_EQ(id, 99u);
    unit().set_radio_id(0x0C0D0E0A0Bull);
    ASSERT_EQ(unithid_catch_radio_id(u, 1, 1, &id), UNITHID_OK);
    EXPECT_EQ(id, 0x0C0D0E0A0Bull);
    ASSERT_EQ(unithid_catch_radio_id(u, 1, 0, &id), UNITHID_OK);
    EXPECT_EQ(id, 0x0A0Bu);
}

TEST_F(Handle, ACallbackThatCallsItsOwnUnitGetsAResultNotADeadlock) {
    open();
    struct Reentry {
        unithid_unit* unit;
        std::int32_t result = 0;
    } reentry{u};
    unithid_set_lines(u, [](void* user, const char*) {
        auto& r = *static_cast<Reentry*>(user);
        r.result = unithid_refresh_parameters(r.unit);
    }, &reentry);
    EXPECT_EQ(unithid_send_message(u, 1, 2), UNITHID_OK);  // prints no line: nothing re-enters
    const Bytes data = pattern(10);
    EXPECT_EQ(unithid_write_memory(u, 0, data.data(), 10), UNITHID_OK);
    EXPECT_EQ(reentry.result, UNITHID_E_BUSY);
    EXPECT_NE(reason().find("under way on this thread"), std::string::npos);

    // Closed from its own callback: when the call returns.
    unithid_set_lines(u, [](void* user, const char*) { unithid_close(static_cast<unithid_unit*>(user)); }, u);
    EXPECT_EQ(unithid_write_memory(u, 0, data.data(), 10), UNITHID_OK);
    u = nullptr;
    EXPECT_EQ(env().open_handles, 0u);
}

// --- Nested calls ---

// A chain of units, each one's progress callback calling the next unit
// once: calls nested as deep as the chain is long, on one thread.
struct Chain {
    std::vector<unithid_unit*> units;
    std::vector<std::int32_t> results;
    // At this depth (a link's callback): connect, and close `spare`.
    std::size_t extra_at = SIZE_MAX;
    unithid_unit* spare = nullptr;
    std::int32_t connected = -100;

    struct Link {
        Chain* chain;
        std::size_t at;
        bool done = false;
    };
    std::vector<Link> links;

    static int progress(void* user, std::uint64_t, std::uint64_t) {
        Link& link = *static_cast<Link*>(user);
        Chain& chain = *link.chain;
        if (link.done) return 0;
        link.done = true;
        if (link.at == chain.extra_at) {
            chain.connected = ::connect();
            unithid_close(chain.spare);
        }
        const std::size_t next = link.at + 1;
        if (next < chain.units.size()) chain.results[next] = chain.call(next);
        return 0;
    }
    std::int32_t call(std::size_t k) {
        const std::uint8_t byte = 0x5A;
        return unithid_write_memory(units[k], 0x100, &byte, 1);
    }
};

class NestedCalls : public Handle {
protected:
    void TearDown() override {
        for (unithid_unit* unit : chain.units) unithid_close(unit);
        pHID.disconnect();
        Handle::TearDown();
    }
    void make_chain(std::size_t length) {
        env().set_unit_count(length + 1);
        chain.units.assign(length, nullptr);
        chain.results.assign(length, -100);
        chain.links.resize(length);
        for (std::size_t k = 0; k < length; ++k) {
            ASSERT_EQ(unithid_open(("sim:unit" + (k == 0 ? std::string() : std::to_string(k + 1))).c_str(),
                                   &chain.units[k]), UNITHID_OK) << unithid_reason(nullptr);
            chain.links[k] = {&chain, k};
            unithid_set_progress(chain.units[k], Chain::progress, &chain.links[k]);
        }
        ASSERT_EQ(unithid_open(("sim:unit" + std::to_string(length + 1)).c_str(), &chain.spare), UNITHID_OK);
    }
    Chain chain;
};

TEST_F(NestedCalls, SixteenDeepAllWork) {
    make_chain(16);
    chain.results[0] = chain.call(0);
    EXPECT_EQ(chain.results, std::vector<std::int32_t>(16, UNITHID_OK));
    unithid_close(chain.spare);
}

// Past the depth a thread may be in, a call is refused at once with its own
// result and a reason that says so, set on that unit; connect fails with
// its "Connect failed", and unithid_close still closes.
TEST_F(NestedCalls, PastTheLimitACallIsRefusedWithItsOwnResultAndReason) {
    constexpr std::size_t kLimit = UNITHID_MAX_NESTED_CALLS;
    make_chain(kLimit + 8);
    chain.extra_at = kLimit - 1;  // in the deepest call let in
    capture();
    chain.results[0] = chain.call(0);
    const std::string printed = stop_capture();
    for (std::size_t k = 0; k < kLimit; ++k) EXPECT_EQ(chain.results[k], UNITHID_OK) << "call " << k + 1;
    EXPECT_EQ(chain.results[kLimit], UNITHID_E_NESTED);
    EXPECT_STREQ(unithid_result_name(UNITHID_E_NESTED), "UNITHID_E_NESTED");
    EXPECT_EQ(std::string(unithid_reason(chain.units[kLimit])),
              "this thread is in " + std::to_string(kLimit) +
                  " calls on units already (callbacks that call other units), the most one thread may be in at once");
    EXPECT_EQ(unithid_system_error(chain.units[kLimit]), 0);
    EXPECT_EQ(chain.results[kLimit + 1], -100) << "a refused call runs no callback";
    EXPECT_EQ(chain.connected, 1);
    EXPECT_EQ(printed, "Connect failed\n");
    EXPECT_FALSE(pHID.is_open());
    EXPECT_EQ(env().open_handles, kLimit + 8) << "the spare was closed at the limit";
    // Out of the chain again, the refused unit works.
    EXPECT_EQ(chain.call(kLimit), UNITHID_OK);
}

// --- Several units ---

class TwoUnits : public Handle {
protected:
    void SetUp() override {
        Handle::SetUp();
        env().set_unit_count(2);
    }
    void TearDown() override {
        unithid_close(second);
        Handle::TearDown();
        env().set_unit_count(1);
    }
    unithid_unit* second = nullptr;
};

TEST_F(TwoUnits, EachHandleDrivesItsOwnUnit) {
    std::vector<std::string> found;
    ASSERT_EQ(unithid_list(count_units, &found), 2);
    EXPECT_EQ(found, (std::vector<std::string>{"sim:unit SIM-0001", "sim:unit2 SIM-0002"}));
    ASSERT_EQ(unithid_open("sim:unit", &u), UNITHID_OK);
    ASSERT_EQ(unithid_open("sim:unit2", &second), UNITHID_OK) << unithid_reason(nullptr);
    const Bytes one = pattern(5000, 7), two = pattern(5000, 11);
    ASSERT_EQ(unithid_write_memory(u, 0x300, one.data(), 5000), UNITHID_OK);
    ASSERT_EQ(unithid_write_memory(second, 0x300, two.data(), 5000), UNITHID_OK);
    Bytes back(5000);
    ASSERT_EQ(unithid_read_memory(second, 0x300, back.data(), 5000), UNITHID_OK);
    EXPECT_EQ(back, two);
    Bytes in_unit(5000);
    env().unit(0).memory().read(0x300, in_unit.data(), 5000);
    EXPECT_EQ(in_unit, one);
    // connect takes the first unit, which a handle holds.
    EXPECT_EQ(pHID.connect(), 1);
    unithid_close(u);
    u = nullptr;
    EXPECT_EQ(pHID.connect(), 0);
}

void note_info(void* user, const unithid_unit_info* unit) {
    char release[8];
    std::snprintf(release, sizeof release, "%04x", unit->release);
    static_cast<std::vector<std::string>*>(user)->push_back(std::string(unit->path) + " [" + unit->serial + "] " +
                                                            unit->port + " " + release);
}

std::string info_of(unithid_unit* unit) {
    unithid_unit_info info{};
    EXPECT_EQ(unithid_get_info(unit, &info), UNITHID_OK);
    std::vector<std::string> one;
    note_info(&one, &info);
    return one.front();
}

TEST_F(TwoUnits, EachUnitIsListedAndOpenWithItsPathSerialNumberPortAndRelease) {
    env().set_release(1, 0x0203);
    std::vector<std::string> found;
    ASSERT_EQ(unithid_list_units(note_info, &found), 2);
    EXPECT_EQ(found, (std::vector<std::string>{"sim:unit [SIM-0001] 1-1 0100", "sim:unit2 [SIM-0002] 1-2 0203"}));
    ASSERT_EQ(unithid_open("sim:unit2", &second), UNITHID_OK);
    EXPECT_EQ(info_of(second), "sim:unit2 [SIM-0002] 1-2 0203");
    unithid_unit_info info{};
    EXPECT_EQ(unithid_get_info(nullptr, &info), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_get_info(second, nullptr), UNITHID_E_ARGUMENT);
}

// "serial:" and "port:" find a unit whatever its path; a choice that more
// than one unit (or none) answers opens none and says which.
TEST_F(TwoUnits, AUnitOpensByItsSerialNumberOrPortAndAnAmbiguousChoiceOpensNone) {
    struct Row {
        const char* choice;
        std::int32_t result;
        std::string opened_or_reason;
    };
    const Row rows[] = {
        {"serial:SIM-0002", UNITHID_OK, "sim:unit2 [SIM-0002] 1-2 0100"},
        {"port:1-1", UNITHID_OK, "sim:unit [SIM-0001] 1-1 0100"},
        {"serial:SIM-0009", UNITHID_E_NO_UNIT, "no unit with serial number SIM-0009 on the bus"},
        {"port:", UNITHID_E_ARGUMENT, "no port after \"port:\""},
        {"serial:TWIN", UNITHID_E_ARGUMENT, "2 units have serial number TWIN (sim:unit, sim:unit2): open one by its "
                                            "path or port"},
        {"serial:", UNITHID_E_ARGUMENT, "no serial number after \"serial:\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.choice);
        const bool twins = std::string(row.choice) == "serial:TWIN";
        env().set_serial(0, twins ? "TWIN" : "SIM-0001");
        env().set_serial(1, twins ? "TWIN" : "SIM-0002");
        unithid_unit* unit = nullptr;
        ASSERT_EQ(unithid_open(row.choice, &unit), row.result);
        EXPECT_EQ(row.result == UNITHID_OK ? info_of(unit) : std::string(unithid_reason(nullptr)), row.opened_or_reason);
        unithid_close(unit);
    }
    // A unit without a serial number lists one of "".
    env().set_serial(0, "");
    std::vector<std::string> found;
    ASSERT_EQ(unithid_list_units(note_info, &found), 2);
    EXPECT_EQ(found.front(), "sim:unit [] 1-1 0100");
}

TEST_F(TwoUnits, ACallOnOneUnitDoesNotWaitForACallOnTheOther) {
    ASSERT_EQ(unithid_open("sim:unit", &u), UNITHID_OK);
    ASSERT_EQ(unithid_open("sim:unit2", &second), UNITHID_OK);
    const Bytes data = pattern(300);
    std::int32_t other_result = 99;
    // Held inside its first poll on unit 1, the call there lets a second
    // thread make a whole call on unit 2: with one lock for both, the second
    // thread would wait for the first, which waits for it.
    env().before_read(0, [&] {
        auto done = std::async(std::launch::async, [&] {
            return unithid_write_memory(second, 0, data.data(), 300);
        });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the call on the second unit waited for the first";
            std::abort();
        }
        other_result = done.get();
    });
    std::uint32_t first = 0, second_value = 0;
    EXPECT_EQ(unithid_read_message(u, &first, &second_value), UNITHID_E_TIMEOUT);
    EXPECT_EQ(other_result, UNITHID_OK);
    Bytes in_unit(300);
    env().unit(1).memory().read(0, in_unit.data(), 300);
    EXPECT_EQ(in_unit, data);
}

// --- Waits and retries ---

// A message read waits as long as its unit is told, 0 being only a look at
// what has come; so does a capture for its identifier, whose capture then
// goes on in the unit (its identifier is dropped when it comes).
TEST_F(Handle, MessageAndCaptureWaitAsLongAsTheUnitIsTold) {
    open();
    std::uint32_t first = 0, second = 0;
    for (const std::uint32_t wait_ms : {0u, 1u, 250u, UNITHID_WAIT_DEFAULT}) {
        SCOPED_TRACE(wait_ms);
        ASSERT_EQ(unithid_set_waits(u, wait_ms, UNITHID_WAIT_DEFAULT), UNITHID_OK);
        const sim::Micros before = now();
        EXPECT_EQ(unithid_read_message(u, &first, &second), UNITHID_E_TIMEOUT);
        EXPECT_EQ(now() - before, ms(wait_ms == UNITHID_WAIT_DEFAULT ? 1000 : wait_ms)) << "a wait ends at its time";
    }
    ASSERT_EQ(unithid_set_waits(u, 0, 0), UNITHID_OK);
    unit().volunteer_message(3, 4, now());
    EXPECT_EQ(unithid_read_message(u, &first, &second), UNITHID_OK) << "what has come is read at once";

    ASSERT_EQ(unithid_set_waits(u, UNITHID_WAIT_DEFAULT, 300), UNITHID_OK);
    unit().set_radio_id(0x1111, ms(1000));
    std::uint64_t id = 0;
    const sim::Micros before = now();
    EXPECT_EQ(unithid_catch_radio_id(u, 5, 0, &id), UNITHID_E_TIMEOUT);
    EXPECT_EQ(now() - before, ms(300));
    EXPECT_EQ(reason().rfind("a radio identifier did not come within 300 ms; the unit goes on catching for ", 0), 0u)
        << reason();
    ASSERT_EQ(unithid_set_waits(u, UNITHID_WAIT_DEFAULT, UNITHID_WAIT_DEFAULT), UNITHID_OK);
    unit().set_radio_id(0x2222, ms(10));
    ASSERT_EQ(unithid_catch_radio_id(u, 1, 0, &id), UNITHID_OK) << reason();
    EXPECT_EQ(id, 0x2222u) << "the earlier capture's identifier came in its place";
    EXPECT_EQ(unithid_set_waits(nullptr, 0, 0), UNITHID_E_ARGUMENT);
}

// A part whose data the unit received wrong is sent again, and a chunk
// that timed out or failed its checksum read again, as often as the unit is
// told; what fails otherwise is never tried again.
TEST_F(Handle, AFailedPartOrChunkIsTriedAgainAsOftenAsTheUnitIsTold) {
    open();
    const Bytes data = pattern(3 * 4096);
    unit().memory().write(0x40000, data.data(), data.size());
    struct Row {
        const char* fault;
        bool writing;
        std::uint32_t retries;
        std::int32_t result;
        std::size_t tries_again;
    };
    const Row rows[] = {
        {"a checksum the unit sends", true, 0, UNITHID_E_CHECKSUM, 0},
        {"a checksum the unit sends", true, 1, UNITHID_OK, 1},
        {"two checksums the unit sends", true, 1, UNITHID_E_CHECKSUM, 1},
        {"a refusal", true, 3, UNITHID_STATUS_BASE + 4, 0},
        {"a data report lost", false, 2, UNITHID_OK, 1},
        {"a byte changed", false, 2, UNITHID_OK, 1},
        {"a read error", false, 2, UNITHID_E_READ, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + (row.writing ? ", writing" : ", reading") + ", retries " +
                     std::to_string(row.retries));
        ASSERT_EQ(unithid_set_retries(u, row.retries), UNITHID_OK);
        const std::string fault = row.fault;
        if (fault == "a checksum the unit sends") unit().on_write(0, [this] { unit().corrupt_next_checksum(); });
        if (fault == "two checksums the unit sends") {
            unit().on_write(0, [this] { unit().corrupt_next_checksum(); });
            unit().on_write(66, [this] { unit().corrupt_next_checksum(); });
        }
        if (fault == "a refusal") unit().refuse_next(4);
        if (fault == "a data report lost") unit().drop_reply(30);
        if (fault == "a byte changed") unit().corrupt_next_read_byte(1000);
        if (fault == "a read error") unit().read_error_at(5);
        heard.lines.clear();
        heard.progress.clear();
        Bytes back(data.size());
        const std::int32_t result = row.writing ? unithid_write_memory(u, 0x40000, data.data(), 4096)
                                                : unithid_read_memory(u, 0x40000, back.data(), 3 * 4096);
        EXPECT_EQ(result, row.result) << reason();
        std::size_t tries_again = 0;
        for (const std::string& line : heard.lines) tries_again += line.find("trying it again") != std::string::npos;
        EXPECT_EQ(tries_again, row.tries_again);
        if (result == UNITHID_OK && !row.writing) {
            EXPECT_EQ(back, data);
            EXPECT_TRUE(std::any_of(heard.progress.begin() + 1, heard.progress.end(),
                                    [&](const auto& p) { return p.first < heard.progress.front().first + 1; }))
                << "the progress did not go back to where the chunk began";
        }
        if (result != UNITHID_OK && row.tries_again > 0) {
            EXPECT_NE(reason().find("tried again 1 time)"), std::string::npos) << reason();
        }
        EXPECT_EQ(unit_memory(0x40000, 4096), Bytes(data.begin(), data.begin() + 4096));
    }
    EXPECT_EQ(unithid_set_retries(u, UNITHID_MAX_RETRIES + 1), UNITHID_E_ARGUMENT);
}

// --- A unit that leaves ---

// Unplugged during a 256 KiB read into a file: the call says so within its
// own wait, the file is as it was, and every later call says so at once,
// without reaching for the device. Plugged in again, the unit opens afresh
// and the transfer is redone byte for byte.
TEST_F(Handle, AUnitUnpluggedDuringAReadIsGoneAndCanBeOpenedAgainOnceBack) {
    TempDir dir("unithid_gone");
    const std::string target = dir / "image.bin";
    write_file(target, Bytes{1, 2, 3});
    open();
    const Bytes data = pattern(256 * 1024);
    unit().memory().write(0x10000, data.data(), data.size());
    unit().set_link_pacing(true);
    sim::Micros unplugged = 0;
    env().before_read(2000, [&] {
        unit().unplug();
        unplugged = now();
    });
    EXPECT_EQ(unithid_read_to_file(u, target.c_str(), 0x10000, 256 * 1024), UNITHID_E_GONE);
    EXPECT_LE(now() - unplugged, ms(150)) << "not within the call's own wait";
    EXPECT_EQ(reason().rfind("the unit left the bus (reading the data of memory_read failed) (after ", 0), 0u)
        << reason();
    EXPECT_EQ(read_file(target), (Bytes{1, 2, 3}));
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u) << "a temporary file was left";
    EXPECT_EQ(env().open_handles, 0u) << "the device of a unit gone is given up";

    env().calls = {};
    std::uint32_t first = 0, second = 0;
    EXPECT_EQ(unithid_refresh_parameters(u), UNITHID_E_GONE);
    EXPECT_EQ(unithid_read_message(u, &first, &second), UNITHID_E_GONE);
    EXPECT_NE(reason().find("left the bus during an earlier call"), std::string::npos) << reason();
    EXPECT_EQ(env().calls.device_calls(), 0u);

    unit().plug();
    unithid_unit* again = nullptr;
    ASSERT_EQ(unithid_open("sim:unit", &again), UNITHID_OK) << unithid_reason(nullptr);
    EXPECT_EQ(unithid_read_to_file(again, target.c_str(), 0x10000, 256 * 1024), UNITHID_OK) << unithid_reason(again);
    EXPECT_EQ(read_file(target), data);
    unithid_close(again);
}

// A unit pulled between calls is found gone by the next call, a control
// command too; a read error of a unit still on the bus is no departure.
TEST_F(Handle, AUnitPulledBetweenCallsIsGoneAtTheNextAndAReadErrorIsNot) {
    open();
    unit().read_error_at(0);
    unit().set_radio_id(0x2345);
    std::uint64_t id = 0;
    EXPECT_EQ(unithid_catch_radio_id(u, 1, 0, &id), UNITHID_E_READ);
    EXPECT_EQ(env().open_handles, 1u);
    unit().unplug();
    EXPECT_EQ(unithid_send_message(u, 1, 2), UNITHID_E_GONE);
    EXPECT_EQ(reason(), "the unit left the bus (sending the message command failed)");
}

TEST_F(Handle, VersionIsTheLibrarysAndTheHeadersMacrosSayTheSame) {
    EXPECT_STREQ(unithid_version(), UNITHID_VERSION_STRING);
    EXPECT_EQ(std::to_string(UNITHID_VERSION_MAJOR) + "." + std::to_string(UNITHID_VERSION_MINOR) + "." +
                  std::to_string(UNITHID_VERSION_PATCH),
              UNITHID_VERSION_STRING);
    static_assert(UNITHID_VERSION == UNITHID_MAKE_VERSION(UNITHID_VERSION_MAJOR, UNITHID_VERSION_MINOR,
                                                          UNITHID_VERSION_PATCH));
    static_assert(UNITHID_MAKE_VERSION(1, 3, 0) > UNITHID_MAKE_VERSION(1, 2, 255));
}

}  // namespace
}  // namespace unithid::testing
