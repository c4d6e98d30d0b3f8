// SPDX-License-Identifier: MIT
#include "tools/unitctl/fleet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"

namespace unitctl {
namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string shown_serial(const FleetUnit& u) { return u.serial.empty() ? u.path : u.serial; }

// A unit's lines into its row.
class RowVoice final : public Voice {
public:
    RowVoice(Board& board, std::size_t row) : board_(board), row_(row) {}
    void out(const std::string& text) override { board_.line(row_, false, text); }
    void err(const std::string& text) override { board_.line(row_, true, text); }

private:
    Board& board_;
    std::size_t row_;
};

struct Observed {
    Board* board;
    std::size_t row;
};

void observe_progress(void* user, const std::string& label, std::uint64_t done, std::uint64_t total) {
    auto* o = static_cast<Observed*>(user);
    try {
        o->board->progress(o->row, label, done, total);
    } catch (...) {  // nothing escapes into the library
    }
}

}  // namespace

// --- The board. ---

std::size_t Board::add(const FleetUnit& unit) {
    const std::lock_guard<std::mutex> held(lock_);
    Row row;
    row.unit = unit;
    row.state = "opening";
    row.started = now_seconds();
    rows_.push_back(row);
    draw(true);
    return rows_.size() - 1;
}

std::string Board::render(const Row& row, int width) const {
    const std::string serial = shown_serial(row.unit);
    if (!row.state.empty() && row.state != "running") {
        std::string text = serial + "  " + row.state;
        if (width > 0 && text.size() > static_cast<std::size_t>(width)) text.resize(static_cast<std::size_t>(width));
        return text;
    }
    return render_bar(serial + "  " + row.label, row.done, row.total, now_seconds() - row.started, width);
}

void Board::erase() {
    if (!terminal_ || drawn_ == 0) return;
    const std::string up = "\033[" + std::to_string(drawn_) + "A\r\033[J";
    os::write_all(2, up.data(), up.size());
    drawn_ = 0;
}

void Board::draw(bool now) {
    if (!terminal_ || quiet_ || json_) return;
    const double t = now_seconds();
    if (!now && t - last_draw_ < 0.1) return;
    last_draw_ = t;
    const int width = os::terminal_width(2);
    const int room = (width > 0 ? width : 80) - 1;
    std::string text = drawn_ > 0 ? "\033[" + std::to_string(drawn_) + "A" : "";
    std::size_t shown = 0;
    for (const Row& row : rows_) {
        if (row.dropped) continue;
        text += "\r\033[K" + render(row, room) + "\n";
        ++shown;
    }
    // Rows dropped since the last time: the lines below are cleared.
    if (shown < drawn_) text += "\033[J";
    os::write_all(2, text.data(), text.size());
    drawn_ = shown;
}

void Board::progress(std::size_t row, const std::string& label, std::uint64_t done, std::uint64_t total) {
    const std::lock_guard<std::mutex> held(lock_);
    Row& r = rows_[row];
    r.label = label;
    r.done = done;
    r.total = total;
    r.state = "running";
    // In a pipe, a plain line at each quarter of the way.
    const int quarter = total == 0 ? 4 : static_cast<int>(done * 4 / total);
    if (!terminal_ && !quiet_ && !json_ && quarter > r.quarter && quarter < 4) {
        r.quarter = quarter;
        std::fprintf(stderr, "%s: %s %d%% (%s of %s)\n", shown_serial(r.unit).c_str(), label.c_str(), quarter * 25,
                     human_bytes(done).c_str(), human_bytes(total).c_str());
    }
    draw(false);
}

void Board::line(std::size_t row, bool error, const std::string& text) {
    const std::lock_guard<std::mutex> held(lock_);
    erase();
    const std::string serial = shown_serial(rows_[row].unit);
    std::fflush(stdout);
    if (error && text.rfind("unitctl: ", 0) == 0) std::fprintf(stderr, "unitctl: %s: %s", serial.c_str(), text.c_str() + 9);
    else std::fprintf(error ? stderr : stdout, "%s: %s", serial.c_str(), text.c_str());
    std::fflush(error ? stderr : stdout);
    draw(true);
}

void Board::finish(std::size_t row, const UnitRecord& record) {
    const std::lock_guard<std::mutex> held(lock_);
    Row& r = rows_[row];
    char took[32];
    std::snprintf(took, sizeof took, "%.2f s", record.seconds);
    r.state = record.status == kOk ? std::string("ok, ") + took
                                   : "FAILED (exit status " + std::to_string(record.status) + "): " + record.error;
    if (!record.state.empty()) r.state = record.state;
    erase();
    if (json_) {
        std::printf("%s\n", record.json.str().c_str());
        std::fflush(stdout);
    }
    draw(true);
}

void Board::state(std::size_t row, const std::string& text) {
    const std::lock_guard<std::mutex> held(lock_);
    rows_[row].state = text;
    draw(true);
}

void Board::drop(std::size_t row) {
    const std::lock_guard<std::mutex> held(lock_);
    rows_[row].dropped = true;
    draw(true);
}

void Board::note(const std::string& text) {
    const std::lock_guard<std::mutex> held(lock_);
    erase();
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    draw(true);
}

void Board::close() {
    const std::lock_guard<std::mutex> held(lock_);
    drawn_ = 0;  // the rows stay as they were last drawn
}

// --- The fleet. ---

std::size_t Fleet::start(const ListedUnit& unit) {
    const std::lock_guard<std::mutex> held(lock_);
    FleetUnit member{unit.path, unit.serial, ++started_, nullptr};
    const std::size_t row = board_.add(member);
    workers_.push_back(std::make_unique<Worker>());
    Worker* worker = workers_.back().get();
    worker->thread = std::thread([this, row, member, worker] {
        try {
            run(row, member);
        } catch (...) {  // a unit's thread ends with a record, never std::terminate
            UnitRecord record;
            record.unit = member;
            record.status = kFailed;
            record.error = "out of memory";
            try {
                end(row, record);
            } catch (...) {
            }
        }
        worker->ended.store(true);
    });
    return row;
}

void Fleet::end(std::size_t row, UnitRecord& record) {
    if (finished_) finished_(row, record);
    board_.finish(row, record);
    const std::lock_guard<std::mutex> held(lock_);
    records_.push_back(record);
}

void Fleet::wait() {
    std::vector<std::unique_ptr<Worker>> workers;
    {
        const std::lock_guard<std::mutex> held(lock_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w->thread.join();
}

void Fleet::reap() {
    std::vector<std::unique_ptr<Worker>> ended;
    {
        const std::lock_guard<std::mutex> held(lock_);
        for (auto& w : workers_)
            if (w->ended.load()) ended.push_back(std::move(w));
        workers_.erase(std::remove(workers_.begin(), workers_.end(), nullptr), workers_.end());
    }
    for (auto& w : ended) w->thread.join();
}

std::vector<UnitRecord> Fleet::records() {
    const std::lock_guard<std::mutex> held(lock_);
    std::vector<UnitRecord> out = records_;
    std::sort(out.begin(), out.end(), [](const UnitRecord& a, const UnitRecord& b) { return a.unit.index < b.unit.index; });
    return out;
}

int Fleet::status() {
    int shared = kOk;
    for (const auto& r : records()) {
        if (r.status == kOk) continue;
        if (r.status == cancel::kExitStatus) return r.status;
        shared = shared == kOk || shared == r.status ? r.status : kFailed;
    }
    return shared;
}

void Fleet::run(std::size_t row, FleetUnit member) {
    RowVoice voice(board_, row);
    member.voice = &voice;
    Context c(options_, command_, member);
    c.library = library_;
    Observed observed{&board_, row};
    c.progress.observe(observe_progress, &observed);
    const double start = now_seconds();
    int status = kOk;
    unithid_unit* unit = nullptr;
    const std::int32_t opened = library_.open(member.path.c_str(), &unit);
    if (opened != UNITHID_OK) {
        status = c.fail(std::string("cannot open the unit: ") + library_.result_name(opened) + ": " +
                            library_.reason(nullptr),
                        kNoUnit);
    } else {
        c.unit = unit;
        library_.set_lines(unit, &Lines::sink, &c.lines);
        library_.set_progress(unit, &ProgressDisplay::callback, &c.progress);
        cancel::add_unit(unit, library_.cancel);
        status = c.interrupted();
        if (status == kOk) status = job_.run(c);
        cancel::remove_unit(unit);
        library_.close(unit);
        c.unit = nullptr;
    }
    UnitRecord record;
    record.unit = member;
    record.unit.voice = nullptr;
    record.status = status;
    record.error = c.error();
    record.seconds = now_seconds() - start;
    JsonObject who;
    who.add("path", member.path).add("serial", member.serial);
    record.json = c.json(status).add("unit", who);
    end(row, record);
}

// --- Choosing the units, and the summary. ---

namespace {

// The units --all or the --unit options name, in the order they are
// listed; false (and the failure shown) when one named is not there.
bool choose_units(Context& c, std::vector<ListedUnit>& chosen) {
    std::vector<ListedUnit> units;
    if (!list_units(c, units)) return false;
    if (c.options.all) {
        chosen = units;
        if (chosen.empty()) c.fail("no unit is attached", kNoUnit);
        return !chosen.empty();
    }
    for (const auto& u : units)
        for (const auto& wanted : c.options.units)
            if (u.path == wanted || (!u.serial.empty() && u.serial == wanted)) {
                chosen.push_back(u);
                break;
            }
    for (const auto& wanted : c.options.units) {
        const bool there = std::any_of(chosen.begin(), chosen.end(), [&](const ListedUnit& u) {
            return u.path == wanted || u.serial == wanted;
        });
        if (!there) {
            std::string listing;
            for (const auto& u : units) listing += "\n  " + u.path + "\tserial " + (u.serial.empty() ? "-" : u.serial);
            c.fail("no unit '" + wanted + "' among those attached:" + listing, kNoUnit);
            return false;
        }
    }
    return true;
}

void summary(Context& c, Fleet& fleet, int status, double seconds) {
    const auto records = fleet.records();
    std::vector<std::string> failed;
    for (const auto& r : records)
        if (r.status != kOk) failed.push_back(shown_serial(r.unit));
    if (c.options.json) {
        JsonObject o;
        std::string list = "[";
        for (std::size_t i = 0; i < failed.size(); ++i) list += (i ? "," : "") + json_quote(failed[i]);
        o.add("command", c.command.name).add("summary", true).add("ok", status == kOk).add("exit_status", status);
        o.add("units", records.size()).add("succeeded", records.size() - failed.size()).raw("failed", list + "]");
        o.add("seconds", seconds);
        std::printf("%s\n", o.str().c_str());
        return;
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.2f s", seconds);
    if (failed.empty()) {
        if (!c.options.quiet)
            std::printf("%s: %zu of %zu units ok, %s\n", c.command.name, records.size(), records.size(), took);
        return;
    }
    std::string names;
    for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
    std::fflush(stdout);
    std::fprintf(stderr, "unitctl: %s failed on %zu of %zu units: %s\n", c.command.name, failed.size(), records.size(),
                 names.c_str());
}

}  // namespace

int run_on_units(Context& c, Job& job) {
    std::vector<ListedUnit> chosen;
    if (!choose_units(c, chosen)) return c.status();
    Board board(os::cursor_moves(2), c.options.quiet, c.options.json);
    const double start = now_seconds();
    int status = kOk;
    {
        Fleet fleet(c.options, c.command, job, *c.library, board);
        for (const auto& u : chosen) fleet.start(u);
        fleet.wait();
        board.close();
        status = fleet.status();
        summary(c, fleet, status, now_seconds() - start);
    }
    return status;
}

std::string file_for(const std::string& pattern, const Context& c) {
    if (c.member == nullptr) return pattern;
    std::string serial = c.member->serial;
    for (auto& ch : serial)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-') ch = '_';
    if (serial.find_first_not_of('.') == std::string::npos) serial = "unit" + std::to_string(c.member->index);
    std::string out = pattern;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{serial}", serial}, {"{n}", std::to_string(c.member->index)}})
        for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    return out;
}

}  // namespace unitctl
