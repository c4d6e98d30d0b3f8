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

#include <atomic>
#include <cstdint>
#include <functional>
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
    std::string state;  // the row's last state, when the command says it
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
    // The row's state, as the command sees it ("ok, 1.20 s; remove the unit").
    void state(std::size_t row, const std::string& text);
    // The row off the terminal's rows (a station's unit that left).
    void drop(std::size_t row);
    // A line of the command's own on standard error (with its line end).
    void note(const std::string& text);
    // Off the terminal's rows: before the summary.
    void close();

private:
    struct Row {
        FleetUnit unit;
        std::string label, state;
        std::uint64_t done = 0, total = 0;
        int quarter = 0;  // plain lines: the last quarter told
        double started = 0;
        bool dropped = false;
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

    // Called on each unit's thread once its run has ended, before the board
    // is told: the command may add to the record (a station's log line).
    using Finished = std::function<void(std::size_t row, UnitRecord& record)>;
    void on_finish(Finished finished) { finished_ = std::move(finished); }
    // Its row on the board.
    std::size_t start(const ListedUnit& unit);
    void wait();
    // Joins the threads of the units whose runs have ended (a station, which
    // runs for as long as units come, keeps no thread past its unit).
    void reap();
    std::vector<UnitRecord> records();
    // 0 when every unit succeeded; 130 after a cancel; else the status the
    // failures share, or 1.
    int status();

private:
    void run(std::size_t row, FleetUnit unit);
    void end(std::size_t row, UnitRecord& record);

    const Options& options_;
    const Command& command_;
    Job& job_;
    const Library& library_;
    Board& board_;
    std::mutex lock_;
    struct Worker {
        std::thread thread;
        std::atomic<bool> ended{false};
    };
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<UnitRecord> records_;
    std::size_t started_ = 0;
    Finished finished_;
};

// The command on every chosen unit: the units chosen (--all, or each
// --unit), the fleet run, the summary. Its exit status.
int run_on_units(Context& context, Job& job);

// FILE for one unit of several: {serial} (the serial number, with any
// character but letters, digits, '.', '_' and '-' made '_') and {n} (its
// place in the list) put in.
std::string file_for(const std::string& pattern, const Context& context);

}  // namespace unitctl
