// SPDX-License-Identifier: MIT
// Every exchange step of every operation against every fault the simulated
// unit can inject there, once through each face: the write of each command
// and data block, and the wait for each acknowledgement, checksum, data
// report, message and identifier. Each cell checks the operation's result
// and everything it printed (the eleven: on standard output; a handle: as
// lines of its sink, nothing on standard output, and its reason), that the
// unit is still open and holds one handle and no more file descriptors than
// before, that an image file on disk survives any failure, and, after a
// reply that came too late, that the next read takes exactly that reply
// first (the cells ..._LateReplyStaysForTheNextRead): nothing is discarded
// and nothing is done to get back in step. After the matrix, what that
// means for the eleven's next transfer.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lane_checksum_oracle.h"
#include "protocol/memory_transfer.h"
#include "support/files.h"
#include "session/unit.h"
#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

enum class Fault {
    write_fails,            // the host's write fails and the unit never sees the block
    write_fails_delivered,  // the write reports failure, but the block reached the unit
    read_error,
    no_reply,
    late_reply,             // the reply comes 3 s late, past every wait, and stays queued
    no_marker,
    status,                 // the unit refuses with status 7
    wrong_checksum,
    short_report,           // the report carries 1 byte
    unplug,                 // the unit leaves the bus at this step
};

const char* name_of(Fault f) {
    switch (f) {
        case Fault::write_fails: return "WriteFails";
        case Fault::write_fails_delivered: return "WriteFailsAfterDelivery";
        case Fault::read_error: return "ReadError";
        case Fault::no_reply: return "NoReply";
        case Fault::late_reply: return "LateReplyStaysForTheNextRead";
        case Fault::no_marker: return "NoMarker";
        case Fault::status: return "NonzeroStatus";
        case Fault::wrong_checksum: return "WrongChecksum";
        case Fault::short_report: return "ShortReport";
        case Fault::unplug: return "Unplug";
    }
    return "?";
}

enum class Kind {
    command,      // a command block written
    data_block,   // a data block of a memory write
    write_ack,    // the 2-byte acknowledgement of a memory write
    read_ack,     // the acknowledgement of a memory read, with the data's checksum
    data_sum,     // the unit's checksum of the data it received
    data_report,  // a data report of a memory read
    message,      // a message reply
    radio_ack,    // the acknowledgement of an identifier capture
    radio_id,     // the identifier report
};

std::vector<Fault> faults_for(Kind k) {
    using F = Fault;
    switch (k) {
        case Kind::command:
        case Kind::data_block: return {F::write_fails, F::write_fails_delivered, F::unplug};
        case Kind::write_ack:
        case Kind::radio_ack:
            return {F::read_error, F::no_reply, F::late_reply, F::no_marker,
                    F::status,     F::short_report, F::unplug};
        case Kind::read_ack:
            return {F::read_error, F::no_reply,       F::late_reply,   F::no_marker,
                    F::status,     F::wrong_checksum, F::short_report, F::unplug};
        case Kind::data_sum:
        case Kind::data_report:
            return {F::read_error,     F::no_reply,     F::late_reply,
                    F::wrong_checksum, F::short_report, F::unplug};
        case Kind::message:
            return {F::read_error,     F::no_reply,     F::late_reply, F::no_marker,
                    F::wrong_checksum, F::short_report, F::unplug};
        case Kind::radio_id:
            return {F::read_error, F::no_reply, F::late_reply, F::short_report, F::unplug};
    }
    return {};
}

bool is_write(Kind k) { return k == Kind::command || k == Kind::data_block; }

enum class Op {
    reset_unit,
    refresh_parameters,
    rtc_update,
    send_message,
    read_message,
    catch_radio_id,
    catch_long_radio_id,
    send_bytearray,
    recv_bytearray,
    write_from_file,
    read_to_file,
};

// One step of an operation: which write (counted from the operation's first)
// or which input report (counted from its first) it is, the write of the
// command it belongs to (where knobs for that command's reply are set), the
// part or chunk, and which data report of that chunk.
struct Step {
    std::string label;
    Kind kind;
    std::size_t write = 0;
    std::size_t input = 0;
    std::size_t command = 0;
    int part = 0;
    std::size_t report = 0;
    bool last_block = false;
};

struct Operation {
    Op op;
    std::string name;
    std::vector<Step> steps;
};

// The transfers: 200 bytes are four data blocks or reports. The file write
// is 300 bytes at 0x1F80, two parts (128 bytes at 0x1F80, 172 at 0x2000);
// the file read is 65735 bytes at 0x10000, two chunks (65535 and 200).
constexpr std::uint32_t kMemAddress = 0x3000;
constexpr std::uint16_t kMemLength = 200;
constexpr std::uint32_t kFileWriteAddress = 0x1F80;
constexpr std::uint32_t kFileWriteLength = 300;
constexpr std::uint32_t kPartLength[2] = {128, 172};
constexpr std::uint32_t kFileReadAddress = 0x10000;
constexpr std::uint32_t kChunkLength[2] = {65535, 200};
constexpr std::uint32_t kFileReadLength = kChunkLength[0] + kChunkLength[1];
constexpr std::uint32_t kFirst = 0x11223344, kSecond = 0x55667788;
// The unit catches one identifier; the short capture takes its low 16 bits.
constexpr std::uint64_t kLongId = 0x123456789Aull;
constexpr std::uint16_t kShortId = 0x789A;

// The steps of one memory write of `blocks` data blocks, starting at write
// `w` and input `in`.
void write_steps(std::vector<Step>& steps, const std::string& prefix, int part, std::size_t w,
                 std::size_t in, std::size_t blocks) {
    steps.push_back({prefix + "Command", Kind::command, w, 0, w, part});
    steps.push_back({prefix + "Ack", Kind::write_ack, 0, in, w, part});
    steps.push_back({prefix + "FirstBlock", Kind::data_block, w + 1, 0, w, part});
    if (blocks > 2) steps.push_back({prefix + "MiddleBlock", Kind::data_block, w + 2, 0, w, part});
    steps.push_back({prefix + "LastBlock", Kind::data_block, w + blocks, 0, w, part, 0, true});
    steps.push_back({prefix + "Checksum", Kind::data_sum, 0, in + 1, w, part});
}

// The steps of one memory read of `reports` data reports.
void read_steps(std::vector<Step>& steps, const std::string& prefix, int part, std::size_t w,
                std::size_t in, std::size_t reports, bool all) {
    steps.push_back({prefix + "Command", Kind::command, w, 0, w, part});
    steps.push_back({prefix + "Ack", Kind::read_ack, 0, in, w, part});
    if (all) {
        steps.push_back({prefix + "FirstReport", Kind::data_report, 0, in + 1, w, part, 0});
        steps.push_back({prefix + "MiddleReport", Kind::data_report, 0, in + 1 + reports / 2, w,
                         part, reports / 2});
    }
    steps.push_back({prefix + "LastReport", Kind::data_report, 0, in + reports, w, part,
                     reports - 1});
}

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    const std::vector<Step> command_only = {{"Command", Kind::command}};
    ops.push_back({Op::reset_unit, "ResetUnit", command_only});
    ops.push_back({Op::refresh_parameters, "RefreshParameters", command_only});
    ops.push_back({Op::rtc_update, "RtcUpdate", command_only});
    ops.push_back({Op::send_message, "SendMessage", command_only});
    ops.push_back({Op::read_message, "ReadMessage", {{"Reply", Kind::message}}});
    const std::vector<Step> capture = {{"Command", Kind::command},
                                       {"Ack", Kind::radio_ack, 0, 0},
                                       {"Identifier", Kind::radio_id, 0, 1}};
    ops.push_back({Op::catch_radio_id, "CatchRadioId", capture});
    ops.push_back({Op::catch_long_radio_id, "CatchLongRadioId", capture});

    Operation send{Op::send_bytearray, "SendBytearray", {}};
    write_steps(send.steps, "", 0, 0, 0, 4);
    ops.push_back(send);
    Operation recv{Op::recv_bytearray, "RecvBytearray", {}};
    read_steps(recv.steps, "", 0, 0, 0, 4, true);
    ops.push_back(recv);

    Operation wff{Op::write_from_file, "WriteFromFile", {}};
    write_steps(wff.steps, "Part1", 0, 0, 0, 2);  // writes 0-2, inputs 0-1
    write_steps(wff.steps, "Part2", 1, 3, 2, 3);  // writes 3-6, inputs 2-3
    ops.push_back(wff);
    Operation rtf{Op::read_to_file, "ReadToFile", {}};
    read_steps(rtf.steps, "Chunk1", 0, 0, 0, 1024, true);    // inputs 0-1024
    read_steps(rtf.steps, "Chunk2", 1, 1, 1025, 4, false);   // inputs 1025-1029
    ops.push_back(rtf);
    return ops;
}

struct Cell {
    Face face = Face::eleven;
    std::size_t op = 0, step = 0;
    Fault fault = Fault::write_fails;
};

std::vector<Cell> all_cells() {
    std::vector<Cell> cells;
    const auto ops = operations();
    for (const Face face : {Face::eleven, Face::handle})
        for (std::size_t o = 0; o < ops.size(); ++o)
            for (std::size_t s = 0; s < ops[o].steps.size(); ++s)
                for (Fault f : faults_for(ops[o].steps[s].kind)) cells.push_back({face, o, s, f});
    return cells;
}

std::string cell_text(const Cell& c) {
    const auto ops = operations();
    const Operation& op = ops[c.op];
    return std::string(c.face == Face::eleven ? "Eleven_" : "Handle_") + op.name + "_" + op.steps[c.step].label +
           "_" + name_of(c.fault);
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) { return cell_text(info.param); }

// Named, not dumped byte by byte (which would show the struct's padding).
void PrintTo(const Cell& c, std::ostream* os) { *os << cell_text(c); }

// The unit's memory and the host's file: fixed patterns, nonzero almost
// everywhere, so that a report cut short cannot pass its checksum.
std::uint8_t memory_byte(std::uint32_t address) {
    return static_cast<std::uint8_t>(address * 7u + (address >> 8) + 1u);
}
Bytes memory_bytes(std::uint32_t address, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = memory_byte(address + static_cast<std::uint32_t>(i));
    return b;
}
Bytes file_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13u + 5u);
    return b;
}

const std::string kTimedOut = "hid_read call timed out\n";

std::string message_line(const Bytes& reply) {
    std::string s;
    char b[8];
    for (std::uint8_t byte : reply) {
        std::snprintf(b, sizeof b, "0x%x ", byte);
        s += b;
    }
    return s + "\n";
}

Bytes message_reply(std::uint32_t first, std::uint32_t second) {
    Bytes m = {0x55,
               static_cast<std::uint8_t>(first >> 24), static_cast<std::uint8_t>(first >> 16),
               static_cast<std::uint8_t>(first >> 8),  static_cast<std::uint8_t>(first),
               static_cast<std::uint8_t>(second >> 24), static_cast<std::uint8_t>(second >> 16),
               static_cast<std::uint8_t>(second >> 8), static_cast<std::uint8_t>(second),
               0, 0};
    unsigned sum = 0;
    for (std::uint8_t b : m) sum += b;
    const unsigned check = 0xFFFFu - sum;
    m.push_back(static_cast<std::uint8_t>(check >> 8));
    m.push_back(static_cast<std::uint8_t>(check));
    return m;
}

// How a fault ends one exchange, as each face tells it: the eleven's
// integer, the handle interface's result and reason (before how far a
// transfer got), the lines printed at that step, or that the exchange goes
// on as if nothing had happened.
struct Ends {
    std::int64_t eleven = 0;
    std::int32_t handle = UNITHID_OK;
    std::string reason;
    std::string lines;
    bool goes_on = false;
};

Ends went_on() {
    Ends e;
    e.goes_on = true;
    return e;
}
Ends not_written(std::int64_t eleven, const std::string& step) {
    return {eleven, UNITHID_E_WRITE, "the unit did not take " + step + " (hid_write failed)", "", false};
}
Ends read_failed(std::int64_t eleven, const std::string& step) {
    return {eleven, UNITHID_E_READ, "reading " + step + " failed: has the unit left the bus?", "", false};
}
Ends timed_out(std::int64_t eleven, const std::string& step, unsigned waited_ms = 1000) {
    return {eleven, UNITHID_E_TIMEOUT, step + " did not come within " + std::to_string(waited_ms) + " ms",
            kTimedOut, false};
}
Ends unmarked(std::int64_t eleven, const std::string& step, const std::string& lines = "") {
    return {eleven, UNITHID_E_PROTOCOL, step + " came without the reply marker 0x55", lines, false};
}
Ends refused(std::int64_t eleven, const std::string& command) {
    return {eleven, UNITHID_STATUS_BASE + 7, "the unit refused " + command + " with status 7", "", false};
}
Ends bad_sum(std::int64_t eleven, const std::string& step, const std::string& lines) {
    return {eleven, UNITHID_E_CHECKSUM, step + " failed the checksum", lines, false};
}

// What a memory exchange gives when `fault` strikes a step of `kind`.
Ends memory_ends(bool writing, Kind kind, Fault fault, bool last_block) {
    using F = Fault;
    if (is_write(kind)) {
        const std::string command = writing ? "the memory_write command" : "the memory_read command";
        // A failed last block is left to the unit's checksum to judge.
        if (!last_block) return not_written(1, kind == Kind::command ? command : "a data block of memory_write");
        if (fault == F::write_fails_delivered) return went_on();
        if (fault == F::write_fails) return timed_out(2, "the data checksum of memory_write");  // the unit waits
        return read_failed(1, "the data checksum of memory_write");  // unplugged: the read fails
    }
    const std::string ack = kind == Kind::write_ack ? "the acknowledgement of memory_write"
                                                    : "the acknowledgement of memory_read";
    const std::string step = kind == Kind::data_sum      ? "the data checksum of memory_write"
                             : kind == Kind::data_report ? "the data of memory_read"
                                                         : ack;
    switch (fault) {
        case F::read_error:
        case F::unplug: return read_failed(1, step);
        case F::no_reply:
            // Without its acknowledgement, a read's first data report is
            // taken for it, and that has no marker.
            if (kind == Kind::read_ack) return unmarked(-1, ack);
            return timed_out(2, step);
        case F::late_reply: return timed_out(2, step);
        case F::no_marker: return unmarked(-1, ack);
        case F::status: return refused(7, kind == Kind::write_ack ? "memory_write" : "memory_read");
        case F::wrong_checksum:
        case F::short_report:
            if (kind == Kind::write_ack) return went_on();  // status reads as 0
            if (kind == Kind::data_sum) return bad_sum(-1, "the data of memory_write", "Write data CRC incorrect!\n");
            return bad_sum(-1, "the data of memory_read", "Read data CRC incorrect!\n");
        default: break;
    }
    ADD_FAILURE() << "no outcome for this cell";
    return {};
}

// What a command that is only sent gives when its block cannot be written.
Ends command_ends(Op op) {
    switch (op) {
        case Op::reset_unit: return not_written(0, "the reset command");  // the eleven's reset is always 0
        case Op::refresh_parameters: return not_written(1, "the refresh command");
        case Op::rtc_update: return not_written(1, "the clock_update command");
        default: return not_written(1, "the message command");
    }
}

Ends message_ends(Fault fault) {
    using F = Fault;
    switch (fault) {
        case F::read_error:
        case F::unplug: return read_failed(1, "a message of the unit");
        case F::no_reply:
        case F::late_reply: return timed_out(2, "a message of the unit");
        case F::no_marker: {
            Bytes r = message_reply(kFirst, kSecond);
            r[0] = 0x00;
            std::string buffer = "Buffer: ";
            char b[8];
            for (std::size_t i = 0; i < 10; ++i) {
                std::snprintf(b, sizeof b, "%x ", r[i]);
                buffer += b;
            }
            return unmarked(-1, "the message reply", message_line(r) + "Header Error\n" + buffer + "\n");
        }
        case F::wrong_checksum: {
            Bytes r = message_reply(kFirst, kSecond);
            r[12] ^= 0x01;
            return bad_sum(-2, "the message reply", message_line(r) + "CRC Error!\n");
        }
        case F::short_report: {
            Bytes r(13, 0);
            r[0] = 0x55;
            return bad_sum(-2, "the message reply", message_line(r) + "CRC Error!\n");
        }
        default: break;
    }
    ADD_FAILURE() << "no outcome for this cell";
    return {};
}

// An identifier capture with a wait of 1 s: (1 + 1) * 1000 ms for the
// identifier. The eleven give the identifier or 0; the handle interface its
// result, with the identifier stored on success.
Ends capture_ends(Op op, const Step& step, Fault fault) {
    using F = Fault;
    const std::int64_t id = op == Op::catch_long_radio_id ? static_cast<std::int64_t>(kLongId) : kShortId;
    const std::string ack = "the acknowledgement of radio_id";
    if (step.kind == Kind::command) return not_written(0, "the radio_id command");
    if (step.kind == Kind::radio_ack) {
        switch (fault) {
            case F::late_reply: return timed_out(0, ack);
            // Only a marked refusal ends the capture: without the marker the
            // host waits on, but the unit has abandoned the command. Without
            // its acknowledgement, the identifier is taken for it, and that
            // has no marker.
            case F::no_reply:
            case F::no_marker: return timed_out(0, "a radio identifier", 2000);
            case F::short_report: return {id, UNITHID_OK, "", "", false};
            case F::status: return refused(0, "radio_id");
            default: return read_failed(0, ack);
        }
    }
    switch (fault) {
        case F::no_reply:
        case F::late_reply: return timed_out(0, "a radio identifier", 2000);
        // The identifier cut to its first byte: the rest reads as 0.
        case F::short_report: return {0x7800, UNITHID_OK, "", "", false};
        default: return read_failed(0, "a radio identifier");
    }
}

// What each face is expected to give in a cell.
struct Expected {
    std::int64_t result = 0;  // the eleven's integer, or the handle's result
    std::string output;       // the eleven's standard output, or the handle's lines (each with "\n")
    std::string reason;       // the handle's reason; "" on success
    std::uint64_t id = 0;     // the handle's identifier, for a capture that succeeded
};

// How far a transfer had got when a cell's fault ended it: "(after X of Y
// bytes)". A read counts its data in slices of 4096 bytes as they arrive;
// a write counts whole parts.
std::string after(Op op, const Step& step, Fault fault, bool checksum_failed) {
    std::uint64_t moved = 0, total = 0;
    switch (op) {
        case Op::send_bytearray:
            total = kMemLength;
            break;
        case Op::recv_bytearray:
            total = kMemLength;
            moved = checksum_failed ? kMemLength : 0;
            break;
        case Op::write_from_file:
            total = kFileWriteLength;
            moved = step.part == 0 ? 0 : kPartLength[0];
            break;
        case Op::read_to_file: {
            total = kFileReadLength;
            const std::uint64_t base = step.part == 0 ? 0 : kChunkLength[0];
            if (checksum_failed) {
                moved = base + kChunkLength[step.part];
            } else if (step.kind == Kind::data_report && fault == Fault::no_reply) {
                // The reports behind the one dropped come all the same: the
                // chunk's last report is the one missing.
                moved = base + (kChunkLength[step.part] - 1) / 4096 * 4096;
            } else if (step.kind == Kind::data_report) {
                moved = base + (step.report * 64) / 4096 * 4096;
            } else {
                moved = base;
            }
            break;
        }
        default: return "";
    }
    return " (after " + std::to_string(moved) + " of " + std::to_string(total) + " bytes)";
}

// A handle takes no reply of a fixed form (an acknowledgement, a checksum,
// an identifier) that came cut short: where the eleven read the missing
// bytes as 0, it fails the exchange. The step it names, or "" where the
// cut report is data or a message (whose checksums judge them).
std::string cut_reply(Kind kind) {
    switch (kind) {
        case Kind::write_ack: return "the acknowledgement of memory_write";
        case Kind::read_ack: return "the acknowledgement of memory_read";
        case Kind::radio_ack: return "the acknowledgement of radio_id";
        case Kind::data_sum: return "the data checksum of memory_write";
        case Kind::radio_id: return "a radio identifier";
        default: return "";
    }
}

// A handle finds out that an unplugged unit has left the bus: the failed
// read or write of its step is UNITHID_E_GONE, with the same step.
Ends gone(Ends e) {
    const std::string read = "reading ", wrote = "the unit did not take ";
    std::string step;
    if (e.reason.rfind(read, 0) == 0) step = "reading " + e.reason.substr(read.size(), e.reason.find(" failed:") - read.size());
    if (e.reason.rfind(wrote, 0) == 0)
        step = "sending " + e.reason.substr(wrote.size(), e.reason.find(" (hid_write") - wrote.size());
    if (step.empty()) return e;
    e.handle = UNITHID_E_GONE;
    e.reason = "the unit left the bus (" + step + " failed)";
    return e;
}

Expected expected_for(Face face, Op op, const Step& step, Fault fault) {
    const bool eleven = face == Face::eleven;
    Ends e;
    const std::string cut = fault == Fault::short_report && !eleven ? cut_reply(step.kind) : "";
    switch (op) {
        case Op::reset_unit:
        case Op::refresh_parameters:
        case Op::rtc_update:
        case Op::send_message: e = command_ends(op); break;
        case Op::read_message: e = message_ends(fault); break;
        case Op::catch_radio_id:
        case Op::catch_long_radio_id: {
            e = capture_ends(op, step, fault);
            if (!cut.empty()) e = {0, UNITHID_E_PROTOCOL, cut + " came cut short", "", false};
            if (!eleven && e.handle == UNITHID_OK) return {UNITHID_OK, e.lines, "", static_cast<std::uint64_t>(e.eleven)};
            break;
        }
        default:
            e = memory_ends(op == Op::send_bytearray || op == Op::write_from_file, step.kind, fault, step.last_block);
            break;
    }
    if (!cut.empty()) e = {-1, UNITHID_E_PROTOCOL, cut + " came cut short", "", false};
    if (fault == Fault::unplug && !eleven) e = gone(e);
    const bool transfer = op == Op::send_bytearray || op == Op::recv_bytearray || op == Op::write_from_file ||
                          op == Op::read_to_file;
    if (!transfer) return {eleven ? e.eleven : e.handle, e.lines, eleven ? "" : e.reason};

    // The transfers' lines. On the eleven's face a memory exchange of its
    // own prints none but its own; a handle's memory calls are transfers,
    // with the lines of a file transfer.
    const bool writing = op == Op::send_bytearray || op == Op::write_from_file;
    const std::string ok = writing ? "Write data CRC correct.\n" : "Read data CRC correct.\n";
    const std::string error_line = std::string(">>> pHID.") + (writing ? "send_bytearray" : "recv_bytearray") +
                                   " returned error code: " + std::to_string(e.eleven) + "\n";
    const std::int64_t result = e.goes_on ? (eleven ? 0 : UNITHID_OK) : (eleven ? e.eleven : e.handle);
    const std::string reason = e.goes_on || eleven ? "" : e.reason + after(op, step, fault, e.handle == UNITHID_E_CHECKSUM);
    if (eleven && (op == Op::send_bytearray || op == Op::recv_bytearray))
        return {result, e.goes_on ? ok : e.lines, reason};
    std::string out;
    if (writing) {
        const int parts = op == Op::write_from_file ? 2 : 1;
        for (int p = 0; p < step.part; ++p)
            out += ">>> Sending part " + std::to_string(p + 1) + "... Write data CRC correct.\n";
        out += ">>> Sending part " + std::to_string(step.part + 1) + "... ";
        if (!e.goes_on) return {result, out + e.lines + error_line, reason};
        out += ok;
        for (int p = step.part + 1; p < parts; ++p)
            out += ">>> Sending part " + std::to_string(p + 1) + "... Write data CRC correct.\n";
        const unsigned length = op == Op::write_from_file ? kFileWriteLength : kMemLength;
        return {result, out + ">>> Wrote " + std::to_string(length) + " bytes to device. (R kB/s)\n", reason};
    }
    for (int p = 0; p < step.part; ++p) out += ok;
    return {result, out + e.lines + error_line, reason};
}

// The first two bytes of the reply that a step's late fault held back.
Bytes late_head(Op op, const Step& step) {
    switch (step.kind) {
        case Kind::write_ack:
        case Kind::read_ack:
        case Kind::radio_ack: return {0x55, 0x00};
        case Kind::message: return {0x55, static_cast<std::uint8_t>(kFirst >> 24)};
        case Kind::radio_id:
            return {static_cast<std::uint8_t>(kShortId >> 8), static_cast<std::uint8_t>(kShortId)};
        case Kind::data_sum: {
            Bytes data;
            if (op == Op::send_bytearray) {
                data = file_bytes(kMemLength);
            } else {
                const Bytes all = file_bytes(kFileWriteLength);
                const std::size_t from = step.part == 0 ? 0 : kPartLength[0];
                data.assign(all.begin() + static_cast<long>(from),
                            all.begin() + static_cast<long>(from + kPartLength[step.part]));
            }
            const std::uint32_t sum = sim::plain_lane_checksum(data.data(), data.size());
            return {static_cast<std::uint8_t>(sum >> 24), static_cast<std::uint8_t>(sum >> 16)};
        }
        case Kind::data_report: {
            std::uint32_t base = kMemAddress;
            if (op == Op::read_to_file) base = kFileReadAddress + (step.part == 0 ? 0 : kChunkLength[0]);
            return memory_bytes(base + static_cast<std::uint32_t>(step.report * 64), 2);
        }
        default: break;
    }
    return {};
}

std::size_t entries_in(const std::string& dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        ::closedir(d);
    }
    return n;
}

class FaultMatrix : public SimTest, public ::testing::WithParamInterface<Cell> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        dir_ = scratch_.path();
        use_a_fixed_local_time();
        unit().set_radio_id(kLongId, ms(200));
    }

    bool eleven() const { return GetParam().face == Face::eleven; }

    // Through the cell's face: the eleven's connect, or a handle whose lines
    // are heard.
    void open() override {
        if (eleven()) {
            ASSERT_EQ(pHID.connect(), 0);
            return;
        }
        ASSERT_EQ(unithid_open(nullptr, &u_), UNITHID_OK);
        unithid_set_lines(u_, hear_line, &heard_);
    }
    void close_device() override {
        unithid_close(u_);
        u_ = nullptr;
        pHID.disconnect();
    }
    ReportChannel& channel() { return eleven() ? pHID.channel() : u_->channel; }

    // Sets the fault of the cell on the unit, for the step it belongs to.
    void inject(const Step& step, Fault fault) {
        sim::Unit& u = unit();
        switch (fault) {
            case Fault::write_fails: u.fail_write(step.write, false); break;
            case Fault::write_fails_delivered: u.fail_write(step.write, true); break;
            case Fault::unplug:
                if (is_write(step.kind)) u.on_write(step.write, [&u] { u.unplug(); });
                else u.unplug_at_reply(step.input);
                break;
            case Fault::read_error: u.read_error_at(step.input); break;
            case Fault::no_reply: u.drop_reply(step.input); break;
            case Fault::late_reply: u.delay_reply(ms(3000), step.input); break;
            case Fault::short_report: u.shorten_reply(1, step.input); break;
            case Fault::no_marker: u.on_write(step.command, [&u] { u.omit_marker_next(); }); break;
            case Fault::status: u.on_write(step.command, [&u] { u.refuse_next(7); }); break;
            case Fault::wrong_checksum:
                if (step.kind == Kind::data_report) {
                    const std::size_t byte = step.report * 64;
                    u.on_write(step.command, [&u, byte] { u.corrupt_next_read_byte(byte); });
                } else {
                    u.on_write(step.command, [&u] { u.corrupt_next_checksum(); });
                }
                break;
        }
    }

    // The message the unit has waiting for read_message, as the fault makes it.
    void queue_message(Fault fault) {
        sim::InputReport r;
        r.due = now();
        Bytes m = message_reply(kFirst, kSecond);
        switch (fault) {
            case Fault::no_reply: return;
            case Fault::unplug: unit().unplug(); return;
            case Fault::read_error: r.read_error = true; break;
            case Fault::late_reply: r.due = now() + ms(3000); break;
            case Fault::no_marker: m[0] = 0x00; break;
            case Fault::wrong_checksum: m[12] ^= 0x01; break;
            case Fault::short_report: r.length = 1; break;
            default: break;
        }
        std::copy(m.begin(), m.end(), r.data.begin());
        unit().queue_report(r);
    }

    std::int64_t run(Op op) { return eleven() ? run_eleven(op) : run_handle(op); }

    std::int64_t run_eleven(Op op) {
        switch (op) {
            case Op::reset_unit: return pHID.reset_unit();
            case Op::refresh_parameters: return pHID.refresh_parameters();
            case Op::rtc_update: return pHID.rtc_update();
            case Op::send_message: return pHID.send_message(kFirst, kSecond);
            case Op::read_message: return read_message([](std::uint32_t* f, std::uint32_t* s) {
                return pHID.read_message(f, s);
            });
            case Op::catch_radio_id: return pHID.catch_radio_id(1);
            case Op::catch_long_radio_id: return pHID.catch_long_radio_id(1);
            case Op::send_bytearray: {
                const Bytes data = file_bytes(kMemLength);
                return pHID.send_bytearray(data.data(), kMemAddress, kMemLength);
            }
            case Op::recv_bytearray:
                return read_memory([](std::uint8_t* b) { return pHID.recv_bytearray(b, kMemAddress, kMemLength); });
            case Op::write_from_file:
                return pHID.write_from_file((dir_ + "/source.bin").c_str(), kFileWriteAddress);
            case Op::read_to_file:
                return pHID.read_to_file(image().c_str(), kFileReadAddress, kFileReadLength);
        }
        return -1000;
    }

    std::int64_t run_handle(Op op) {
        switch (op) {
            case Op::reset_unit: return unithid_reset_unit(u_);
            case Op::refresh_parameters: return unithid_refresh_parameters(u_);
            case Op::rtc_update: return unithid_rtc_update(u_);
            case Op::send_message: return unithid_send_message(u_, kFirst, kSecond);
            case Op::read_message: return read_message([this](std::uint32_t* f, std::uint32_t* s) {
                return unithid_read_message(u_, f, s);
            });
            case Op::catch_radio_id:
            case Op::catch_long_radio_id: {
                id_ = 0;
                return unithid_catch_radio_id(u_, 1, op == Op::catch_long_radio_id, &id_);
            }
            case Op::send_bytearray: {
                const Bytes data = file_bytes(kMemLength);
                return unithid_write_memory(u_, kMemAddress, data.data(), kMemLength);
            }
            case Op::recv_bytearray:
                return read_memory([this](std::uint8_t* b) { return unithid_read_memory(u_, kMemAddress, b, kMemLength); });
            case Op::write_from_file:
                return unithid_write_from_file(u_, (dir_ + "/source.bin").c_str(), kFileWriteAddress);
            case Op::read_to_file:
                return unithid_read_to_file(u_, image().c_str(), kFileReadAddress, kFileReadLength);
        }
        return -1000;
    }

    // A message read: the outputs are written only on success.
    template <typename Read>
    std::int64_t read_message(Read read) {
        std::uint32_t first = 1, second = 2;
        const std::int32_t r = read(&first, &second);
        if (r != 0) {
            EXPECT_EQ(first, 1u) << "an output was written on failure";
            EXPECT_EQ(second, 2u) << "an output was written on failure";
        }
        return r;
    }
    // A memory read: what came is the unit's memory on success.
    template <typename Read>
    std::int64_t read_memory(Read read) {
        Bytes buffer(kMemLength);
        const std::int32_t r = read(buffer.data());
        if (r == 0) {
            EXPECT_EQ(buffer, memory_bytes(kMemAddress, kMemLength));
        }
        return r;
    }

    // The handle's lines, each with its line end, as the eleven print them.
    std::string heard_text() const {
        std::string text;
        for (const std::string& line : heard_.lines) text += without_rate(line) + "\n";
        return text;
    }

    std::string image() const { return dir_ + "/image.bin"; }
    TempDir scratch_{"unithid_fm"};
    std::string dir_;
    unithid_unit* u_ = nullptr;
    Heard heard_;
    std::uint64_t id_ = 0;
};

const Bytes kOldImage = {'a', 'n', ' ', 'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'i', 'm', 'a', 'g', 'e'};

TEST_P(FaultMatrix, FailureIsReportedAndNothingBreaksOrLeaks) {
    const auto ops = operations();
    const Operation& operation = ops[GetParam().op];
    const Step& step = operation.steps[GetParam().step];
    const Fault fault = GetParam().fault;

    open();
    unit().memory().write(kMemAddress, memory_bytes(kMemAddress, kMemLength).data(), kMemLength);
    const Bytes region = memory_bytes(kFileReadAddress, kFileReadLength);
    unit().memory().write(kFileReadAddress, region.data(), region.size());
    if (operation.op == Op::write_from_file) write_file(dir_ + "/source.bin", file_bytes(kFileWriteLength));
    if (operation.op == Op::read_to_file) write_file(image(), kOldImage);

    if (operation.op == Op::read_message) queue_message(fault);
    else inject(step, fault);

    capture();
    const std::size_t descriptors = open_descriptors();
    const std::int64_t result = run(operation.op);
    EXPECT_EQ(open_descriptors(), descriptors) << "a file descriptor leaked";
    const std::string printed = without_rate(stop_capture());

    const Expected want = expected_for(GetParam().face, operation.op, step, fault);
    EXPECT_EQ(result, want.result);
    if (eleven()) {
        EXPECT_EQ(printed, want.output);
        EXPECT_TRUE(pHID.is_open()) << "the session lost its device";
    } else {
        EXPECT_EQ(printed, "") << "a handle's call printed on standard output";
        EXPECT_EQ(heard_text(), want.output);
        if (want.result != UNITHID_OK) {
            EXPECT_EQ(std::string(unithid_reason(u_)), want.reason);
        }
        EXPECT_EQ(unithid_system_error(u_), 0) << "the unit's failure is no system error";
        EXPECT_EQ(id_, want.id);
        // A unit that left the bus is given up; any other keeps its device.
        EXPECT_EQ(u_->channel.is_open(), want.result != UNITHID_E_GONE) << "the handle lost its device";
    }
    EXPECT_EQ(env().open_handles, !eleven() && want.result == UNITHID_E_GONE ? 0u : 1u);

    if (operation.op == Op::read_to_file) {
        // Every cell here is a failure: the earlier image is untouched and
        // nothing else was left in the directory.
        EXPECT_EQ(read_file(image()), kOldImage);
        EXPECT_EQ(entries_in(dir_), 1u) << "a temporary file was left behind";
    }
    if (fault == Fault::late_reply) {
        // The reply that came too late stays queued: it is the first thing
        // the next read takes, whatever that read asked for.
        Bytes head(2);
        ASSERT_EQ(channel().read_bytes(head.data(), 2, 5000), ReadEnd::done);
        EXPECT_EQ(head, late_head(operation.op, step));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStepEveryFault, FaultMatrix, ::testing::ValuesIn(all_cells()),
                         cell_name);

// What a reply left queued means for the eleven: the next read of any
// export takes it as its own. Here the acknowledgement of region A's read
// comes 3 s late; read_to_file of region B then returns 0 with A's bytes,
// which pass their checksum because they are A's, intact. The checksum
// guards the bytes on their way, not which request they answer; a host
// that must stay in step tells a timeout apart through the handle
// interface and does not take the next reply as the answer to a new read.
class ElevenAfterALateReply : public ElevenTest {};

TEST_F(ElevenAfterALateReply, TheNextReadTakesTheLateReplyAsItsOwn) {
    TempDir dir("unithid_late");
    open();
    const Bytes a = memory_bytes(0x1000, 100), b = memory_bytes(0x8000, 100);
    unit().memory().write(0x1000, a.data(), a.size());
    unit().memory().write(0x8000, b.data(), b.size());
    ASSERT_NE(a, b);
    unit().delay_reply(ms(3000), 0);
    capture();
    EXPECT_EQ(pHID.read_to_file((dir / "a.bin").c_str(), 0x1000, 100), 2);
    clock().advance(ms(3000));  // the host goes on with other work
    EXPECT_EQ(pHID.read_to_file((dir / "b.bin").c_str(), 0x8000, 100), 0);
    EXPECT_EQ(without_rate(stop_capture()),
              "hid_read call timed out\n>>> pHID.recv_bytearray returned error code: 2\n"
              "Read data CRC correct.\n>>> Read 100 bytes from device. (R kB/s)\n");
    EXPECT_EQ(read_file(dir / "b.bin"), a) << "B's file holds A's bytes";
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
}

}  // namespace
}  // namespace unithid::testing
