// SPDX-License-Identifier: MIT
// Every unit at once: one command line's command run on several units in
// parallel (--all, or --unit given more than once), one thread per unit.
// Its parts are kept apart so that a command that takes units as they come
// (a station) can use them as they are:
//   - UnitRecord: how one unit's run ended (its unit, exit status, failure,
//     seconds, and the command's JSON object);
//   - Board: what the people at the bench see: on a terminal one row per
//     unit (serial, bar, rate, state) redrawn in place and never wider than
//     the terminal, elsewhere plain lines; each unit's own lines prefixed
//     with its serial number; one JSON object per unit as each ends;
//   - Fleet: start(unit) runs the command on that unit on a thread of its
//     own, at any time (rows are added as units start); wait() waits for
//     every unit started, and status() is the fleet's exit status.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/unit.h"

namespace unitctl {

struct UnitRecord {
    FleetUnit unit;
    int status = kOk;
    std::string error;  // the failure's line; "" for success
    double seconds = 0;
    JsonObject json;    // the command's object, with the unit's path and serial
};

class Board {
public:
    // `terminal`: rows redrawn in place on standard error; `quiet` and
    // `json` as the options say.
    Board(bool terminal, bool quiet, bool json) : terminal_(terminal), quiet_(quiet), json_(json) {}
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    std::size_t add(const FleetUnit& unit);
    void progress(std::size_t row, const std::string& label, std::uint64_t done, std::uint64_t total);
    // A unit's own line (with its line end): standard output's, or an error.
    void line(std::size_t row, bool error, const std::string& text);
    void finish(std::size_t row, const UnitRecord& record);
    // Off the terminal's rows: before the summary.
    void close();

private:
    struct Row {
        FleetUnit unit;
        std::string label, state;
        std::uint64_t done = 0, total = 0;
        int quarter = 0;  // plain lines: the last quarter told
        double started = 0;
    };
    void erase();
    void draw(bool now);
    std::string render(const Row& row, int width) const;

    std::mutex lock_;
    std::vector<Row> rows_;
    bool terminal_, quiet_, json_;
    std::size_t drawn_ = 0;
    double last_draw_ = -1;
};

class Fleet {
public:
    Fleet(const Options& options, const Command& command, Job& job, const Library& library, Board& board)
        : options_(options), command_(command), job_(job), library_(library), board_(board) {}
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;
    ~Fleet() { wait(); }

    void start(const ListedUnit& unit);
    void wait();
    std::vector<UnitRecord> records();
    // 0 when every unit succeeded; 130 after a cancel; else the status the
    // failures share, or 1.
    int status();

private:
    void run(std::size_t row, FleetUnit unit);

    const Options& options_;
    const Command& command_;
    Job& job_;
    const Library& library_;
    Board& board_;
    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<UnitRecord> records_;
    std::size_t started_ = 0;
};

// The command on every chosen unit: the units chosen (--all, or each
// --unit), the fleet run, the summary. Its exit status.
int run_on_units(Context& context, Job& job);

// FILE for one unit of several: {serial} (the serial number, with any
// character but letters, digits, '.', '_' and '-' made '_') and {n} (its
// place in the list) put in.
std::string file_for(const std::string& pattern, const Context& context);

}  // namespace unitctl
