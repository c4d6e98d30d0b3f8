// SPDX-License-Identifier: MIT
#include "tools/unitctl/station.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/command.h"
#include "tools/unitctl/context.h"
#include "tools/unitctl/fleet.h"
#include "tools/unitctl/names.h"
#include "tools/unitctl/os.h"
#include "tools/unitctl/progress.h"

namespace unitctl {
namespace {

// The most bytes one value may have: a page of the unit's memory.
constexpr std::size_t kMaxValue = 4096;

// Pads to eight digits, so 0x1000 shows as 0x00001000. It takes 64 bits so that an address plus an
// offset can be passed without being cut.
std::string hex32(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX64, v);
    return buf;
}

std::string hex_of(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Tests the last byte's address, in 64 bits so that the sum cannot wrap: 4 bytes at 0xFFFFFFFC end
// at 0xFFFFFFFF and fit, 5 do not. Size 0 is answered first, because at address 0 the "- 1" would
// wrap around.
bool fits(std::uint32_t address, std::size_t size) { return size == 0 || address + std::uint64_t{size} - 1 <= 0xFFFFFFFFull; }

// The time now in UTC, ISO 8601 to the millisecond: "2027-01-02T10:11:12.345Z".
std::string utc_now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The milliseconds and the seconds come from the same reading of the clock, so they cannot
    // fall on different sides of a second.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm parts = os::utc(system_clock::to_time_t(now));
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace

// --- The patch. ---

PatchSpec parse_patch(const std::string& text) {
    // Splits at the first '=', so the name of a list file may hold more of them. An empty part on
    // either side is refused.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        throw UsageError{"--patch: '" + text + "' is not ADDRESS=LIST (LIST: a file, counter:START or serial)"};
    PatchSpec p;
    p.address = parse_u32("--patch ADDRESS", text.substr(0, eq));
    const std::string what = text.substr(eq + 1);
    // "serial" has to match whole and "counter:" as a prefix; anything else is the name of a list
    // file, so a file called serial needs a path such as ./serial.
    if (what == "serial") {
        p.kind = PatchSpec::Kind::serial;
    } else if (what.rfind("counter:", 0) == 0) {
        p.kind = PatchSpec::Kind::counter;
        p.counter = parse_u32("--patch counter:START", what.substr(8));
        // Only a counter's size is known this early. List values are checked by read_patch_list,
        // and a serial number by patch_value once its unit is there.
        if (!fits(p.address, 4)) throw UsageError{"--patch: a counter's 4 bytes at " + hex32(p.address) + " run past 0xFFFFFFFF"};
    } else {
        p.kind = PatchSpec::Kind::list;
        p.list = what;
    }
    return p;
}

// Checks each value's size and place as it is read, so patch_value can hand list values out
// without checking them again. On failure p may already hold the values of earlier lines.
bool read_patch_list(PatchSpec& p, std::string& error) {
    std::ifstream in(p.list, std::ios::binary);
    if (!in) {
        error = "--patch: cannot read " + printable(p.list) + ": " + os::error_text(errno);
        return false;
    }
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        // The file is opened in binary, so lines that end in CR LF still carry their "\r" here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines hold no value but still count in the line numbers of the messages.
        if (line.empty()) continue;
        const std::string where = printable(p.list) + " line " + std::to_string(number);
        std::vector<std::uint8_t> bytes;
        if (line.rfind("hex:", 0) == 0) {
            std::string digits;
            for (std::size_t i = 4; i < line.size(); ++i)
                if (line[i] != ' ' && line[i] != '\t') digits += line[i];
            // "hex:5a 01" leaves the digits 5a01 and gives the bytes 0x5A and 0x01. No digits at
            // all, or an odd number of them, is an error.
            bool ok = !digits.empty() && digits.size() % 2 == 0;
            for (std::size_t i = 0; ok && i < digits.size(); i += 2) {
                const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
                ok = hi >= 0 && lo >= 0;
                if (ok) bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
            }
            if (!ok) {
                error = "--patch: " + where + ": hex: wants pairs of hex digits";
                return false;
            }
        } else {
            // Any other line is taken byte for byte, spaces included, with no terminator added.
            bytes.assign(line.begin(), line.end());
        }
        if (bytes.size() > kMaxValue) {
            error = "--patch: " + where + ": a value is at most " + std::to_string(kMaxValue) + " bytes";
            return false;
        }
        if (!fits(p.address, bytes.size())) {
            error = "--patch: " + where + ": " + std::to_string(bytes.size()) + " bytes at " + hex32(p.address) +
                    " run past 0xFFFFFFFF";
            return false;
        }
        // shown and values grow together, because patch_value uses one index for both.
        p.shown.push_back(line);
        p.values.push_back(std::move(bytes));
    }
    // getline stops in the same way at the end of the file and on a read error; bad() tells the
    // error apart, so a list cut short is not taken for a whole one.
    if (in.bad()) {
        error = "--patch: cannot read " + printable(p.list);
        return false;
    }
    if (p.values.empty()) {
        error = "--patch: " + printable(p.list) + " holds no value";
        return false;
    }
    return true;
}

// index counts the units from 1. With no patch asked for, it returns true and leaves the outputs
// untouched.
bool patch_value(const PatchSpec& p, std::size_t index, const std::string& serial, std::vector<std::uint8_t>& bytes,
                 std::string& shown, std::string& error) {
    switch (p.kind) {
        case PatchSpec::Kind::none: return true;
        case PatchSpec::Kind::list:
            if (index > p.values.size()) {
                error = "the patch list " + printable(p.list) + " ran out: its " + std::to_string(p.values.size()) +
                        " value(s) went to the units before; nothing was written";
                return false;
            }
            bytes = p.values[index - 1];
            shown = p.shown[index - 1];
            return true;
        case PatchSpec::Kind::counter: {
            // The first unit gets START itself: with START 100, the third gets 102. The sum is
            // made in 64 bits so that running past 0xFFFFFFFF is noticed and does not wrap.
            const std::uint64_t value = std::uint64_t{p.counter} + index - 1;
            if (value > 0xFFFFFFFFull) {
                error = "the patch counter ran past 0xFFFFFFFF; nothing was written";
                return false;
            }
            bytes.clear();
            // Most significant byte first: 258 becomes 00 00 01 02.
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
            shown = std::to_string(value);
            return true;
        }
        case PatchSpec::Kind::serial:
            if (serial.empty()) {
                error = "the unit has no serial number to patch; nothing was written";
                return false;
            }
            if (serial.size() > kMaxValue || !fits(p.address, serial.size())) {
                error = "the unit's serial number does not fit at " + hex32(p.address) + "; nothing was written";
                return false;
            }
            bytes.assign(serial.begin(), serial.end());
            shown = serial;
            return true;
    }
    return true;
}

// --- The station. ---

namespace {

// One arrival: the unit, its value, and how its run went.
struct Arrival {
    ListedUnit unit;
    std::size_t row = 0;
    // has_patch means that a value was found, patched that it was written, gone that a library
    // call returned UNITHID_E_GONE, ended that finished() has run, and left that the unit's
    // departure was seen. The entry can be erased only once both ended and left are set.
    bool has_patch = false, patched = false, gone = false, ended = false, left = false;
    std::vector<std::uint8_t> patch;
    std::string shown, patch_error;
    double load_seconds = 0;  // the image's load (and verify) alone
};

class Station;

// A unit's run, on its own thread (Fleet::run calls it with the unit open).
class UnitJob final : public Job {
public:
    explicit UnitJob(Station& station) : station_(station) {}
    int run(Context& c) override;

private:
    Station& station_;
};

// Takes units as they arrive and follows each to its log record. run() watches the bus and passes
// events to arrived() and left(); the fleet runs load_one() for each unit and reports the end to
// finished(). They share arrivals_, keyed by an index that has to be the same as the fleet's own
// number for the unit.
class Station {
public:
    Station(Context& c, const StationSettings& s, std::FILE* log)
        : c_(c), s_(s), log_(log), board_(os::cursor_moves(2), c.options.quiet, c.options.json),
          colour_(!c.options.json && os::cursor_moves(1)), job_(*this),
          fleet_(c.options, c.command, job_, *c.library, board_) {
        // Registered before any unit is started, so no run can end unreported.
        fleet_.on_finish([this](std::size_t row, UnitRecord& r) { finished(row, r); });
    }
    int run();
    int load_one(Context& c);

private:
    Arrival arrival(std::size_t index) {
        const std::lock_guard<std::mutex> held(lock_);
        // Returns a copy, so the caller can work without the lock. Changes have to be made in
        // arrivals_ itself, with the lock held.
        return arrivals_[index];
    }
    void arrived(const ListedUnit& unit);
    void left(const std::string& path);
    void finished(std::size_t row, UnitRecord& record);
    void summary(int status, double seconds);

    Context& c_;
    const StationSettings& s_;
    std::FILE* log_;
    Board board_;
    bool colour_;
    UnitJob job_;
    // Guards arrivals_, under_way_ and log_failed_, and the writing to log_. started_ does without
    // it, being used only by run() and the arrived() it calls.
    std::mutex lock_;
    std::map<std::size_t, Arrival> arrivals_;
    std::size_t started_ = 0, under_way_ = 0;
    bool log_failed_ = false;
    Fleet fleet_;  // last: its threads end before the rest goes
};

int UnitJob::run(Context& c) { return station_.load_one(c); }

int Station::load_one(Context& c) {
    const Library& lib = *c.library;
    const std::size_t index = c.member->index;
    const Arrival a = arrival(index);
    // Fails before the load, which is what makes "nothing was written" in the patch messages true.
    if (!a.patch_error.empty()) return c.fail(a.patch_error);
    const StationImage& im = s_.image;
    // With verify the total is twice the image, so an image of 300 bytes counts as 600.
    c.progress.start(s_.verify ? "load+verify" : "load", im.bytes * (s_.verify ? 2 : 1));
    // The text is built when it is asked for, so it gives the bytes moved by then. It holds c by
    // reference and must not outlive it.
    c.cancel_detail = [&c] {
        return " after " + human_bytes(c.progress.done()) + " of " + human_bytes(c.progress.total()) + " of the image";
    };
    c.begin_call();
    const auto began = std::chrono::steady_clock::now();
    std::int32_t r = lib.load_image(c.unit, im.path.c_str(), im.format, im.address, s_.verify ? UNITHID_VERIFY : 0);
    {
        const std::lock_guard<std::mutex> held(lock_);
        arrivals_[index].load_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    // Called after each transfer and before c.check, which may end the function. It only ever sets
    // the mark, so a later result cannot clear it.
    const auto gone = [&](std::int32_t result) {
        if (result != UNITHID_E_GONE) return;
        const std::lock_guard<std::mutex> held(lock_);
        arrivals_[index].gone = true;
    };
    gone(r);
    if (r == UNITHID_E_DIFFERS) {
        std::uint32_t at = 0;
        if (lib.image_difference(c.unit, &at, nullptr, nullptr) == 1) c.fields.add("first_difference", at);
    }
    if (const int st = c.check("unithid_load_image", r); st != kOk) return st;
    if (!a.has_patch) return c.interrupted();
    const auto size = static_cast<std::uint32_t>(a.patch.size());
    c.begin_call();
    r = lib.write_memory(c.unit, s_.patch.address, a.patch.data(), size);
    gone(r);
    if (const int st = c.check("unithid_write_memory", r, "the patch"); st != kOk) return st;
    {
        const std::lock_guard<std::mutex> held(lock_);
        // Set before the read back, so a patch that reads back differently is still logged as
        // written.
        arrivals_[index].patched = true;
    }
    if (!s_.verify) return kOk;
    std::vector<std::uint8_t> back(a.patch.size());
    c.begin_call();
    r = lib.read_memory(c.unit, s_.patch.address, back.data(), size);
    gone(r);
    if (const int st = c.check("unithid_read_memory", r, "the patch read back"); st != kOk) return st;
    if (back != a.patch) {
        // Both vectors have the same size, so the search stays in bounds. With the patch at 0x1000
        // and its third byte different, at is 2 and the address reported is 0x00001002.
        const auto at = std::mismatch(back.begin(), back.end(), a.patch.begin()).first - back.begin();
        c.fields.add("first_difference", s_.patch.address + static_cast<std::uint32_t>(at));
        return c.fail("the patch reads back differently at " + hex32(s_.patch.address + static_cast<std::uint64_t>(at)),
                      kDiffers);
    }
    return kOk;
}

void Station::arrived(const ListedUnit& unit) {
    if (!c_.options.unit.empty() && !names_unit(c_.options.unit, unit)) return;  // --unit: that one only
    Arrival a;
    a.unit = unit;
    // Counted after the --unit filter, so a unit that is passed over uses up neither a patch value
    // nor a place in the count.
    const std::size_t index = ++started_;
    if (s_.patch.kind != PatchSpec::Kind::none) {
        std::string error;
        // A unit without a value is still started: load_one fails it with this text, so it is
        // shown and logged like other failures.
        a.has_patch = patch_value(s_.patch, index, unit.serial, a.patch, a.shown, error);
        if (!a.has_patch) a.patch_error = error;
    }
    {
        // Entered before the fleet starts the unit, because load_one looks its entry up as soon as
        // it runs.
        const std::lock_guard<std::mutex> held(lock_);
        arrivals_[index] = a;
        ++under_way_;
    }
    // The fleet numbers its units as they start, as the station does.
    fleet_.start(unit);
}

void Station::left(const std::string& path) {
    const std::lock_guard<std::mutex> held(lock_);
    for (auto& [index, a] : arrivals_)
        if (a.unit.path == path && !a.left) {
            // Entries already marked are skipped, since an earlier unit on the same path may still
            // be listed while its run goes on.
            a.left = true;
            // The board's row is known only once finished() has stored it. For a run still going,
            // finished() sees left and drops the row itself.
            if (a.ended) board_.drop(a.row);
        }
    // Those loaded and gone are kept no longer.
    for (auto it = arrivals_.begin(); it != arrivals_.end();)
        it = it->second.ended && it->second.left ? arrivals_.erase(it) : std::next(it);
}

void Station::finished(std::size_t row, UnitRecord& r) {
    const std::size_t index = r.unit.index;
    Arrival a;
    {
        const std::lock_guard<std::mutex> held(lock_);
        // Setting ended and copying the entry under one lock means that either left() sees ended
        // or this copy sees left, so exactly one of them drops the row. The copy is also needed
        // because left() may erase the entry once the lock is released.
        Arrival& mine = arrivals_[index];
        mine.ended = true;
        mine.row = row;
        --under_way_;
        a = mine;
    }
    const bool ok = r.status == kOk;
    JsonObject o;
    o.add("time", utc_now()).add("serial", a.unit.serial).add("port", a.unit.port).add("path", a.unit.path);
    o.add("image", s_.image.name).add("image_sha256", s_.image.sha256);
    o.add("result", ok ? "ok" : "failed");
    if (!ok) o.add("reason", r.error).add("exit_status", r.status);
    if (a.gone) o.add("gone", true);
    o.add("verified", ok && s_.verify).add("seconds", r.seconds);
    if (ok) o.add("load_seconds", a.load_seconds);
    // With a patch asked for, the record has a patch object even when the unit got no value: value
    // is then null and written is false.
    if (s_.patch.kind != PatchSpec::Kind::none) {
        JsonObject p;
        p.add("address", s_.patch.address);
        if (a.has_patch) p.add("value", a.shown).add("bytes", hex_of(a.patch));
        else p.null("value");
        p.add("written", a.patched);
        o.add("patch", p);
    }
    r.json = o;
    const std::string line = o.str() + "\n";
    if (log_ != nullptr) {
        std::string failure;
        {
            const std::lock_guard<std::mutex> held(lock_);
            // The lock keeps the records of units that end together on lines of their own, and the
            // flush hands each one to the system at once. After the first failure nothing more is
            // written, and run() stops taking units.
            if (!log_failed_ && (std::fputs(line.c_str(), log_) < 0 || std::fflush(log_) != 0)) {
                log_failed_ = true;
                // errno is read straight after the failed call, before anything else can change
                // it.
                failure = os::error_text(errno);
            }
        }
        if (!failure.empty())
            board_.note("unitctl: station: cannot write the log " + printable(s_.log) + ": " + failure +
                        "; no more units are taken\n");
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.2f s", r.seconds);
    std::string text = ok ? "ok" : "FAILED";
    if (colour_) text = (ok ? "\033[32m" : "\033[1;31m") + text + "\033[0m";
    text += std::string(", ") + took;
    if (!a.unit.port.empty()) text += ", port " + a.unit.port;
    if (a.has_patch) text += ", patch " + hex32(s_.patch.address) + " = " + printable(a.shown) + (a.patched ? "" : " (not written)");
    if (!ok) text += ": " + r.error;
    // --json prints no such line, and --quiet only those of failed units. The bell sounds only
    // where colour is on, that is, on a terminal.
    if (!c_.options.json && (!c_.options.quiet || !ok)) board_.line(row, false, text + (colour_ ? "\a\n" : "\n"));
    r.state = (ok ? "ok, " + std::string(took) : "FAILED") + (a.left ? "" : ": remove the unit");
    if (a.left) board_.drop(row);
}

void Station::summary(int status, double seconds) {
    const auto records = fleet_.records();
    std::vector<std::string> failed;
    // A unit without a serial number is named by its path, so that each failure can be told apart.
    for (const auto& r : records)
        if (r.status != kOk) failed.push_back(r.unit.serial.empty() ? r.unit.path : r.unit.serial);
    if (c_.options.json) {
        JsonObject o;
        std::string list = "[";
        for (std::size_t i = 0; i < failed.size(); ++i) list += (i ? "," : "") + json_quote(failed[i]);
        o.add("command", "station").add("summary", true).add("ok", status == kOk).add("exit_status", status);
        o.add("units", records.size()).add("succeeded", records.size() - failed.size()).raw("failed", list + "]");
        o.add("seconds", seconds);
        std::printf("%s\n", o.str().c_str());
        std::fflush(stdout);
        return;
    }
    if (!c_.options.quiet)
        std::printf("station: %zu of %zu unit(s) ok\n", records.size() - failed.size(), records.size());
    // Flushed before the line on standard error, so the two come out in order when both go to one
    // place.
    std::fflush(stdout);
    if (failed.empty()) return;
    std::string names;
    for (const auto& f : failed) names += (names.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "unitctl: station: %zu of %zu unit(s) failed: %s\n", failed.size(), records.size(),
                 names.c_str());
}

int Station::run() {
    const Library& lib = *c_.library;
    // A library may lack the watch functions, in which case their pointers are null and the
    // command ends here.
    if (lib.watch_open == nullptr || lib.watch_next == nullptr || lib.watch_cancel == nullptr ||
        lib.watch_close == nullptr)
        return c_.fail(lib.needs(false, "a station", "unithid_watch_open"));
    unithid_watch* watch = nullptr;
    if (lib.watch_open(&watch) != UNITHID_OK) return c_.fail(std::string("cannot watch the bus: ") + lib.reason(nullptr));
    // Gives the cancel code the means to end a wait in watch_next. It is withdrawn again before
    // watch_close, so a later Ctrl-C cannot reach a closed watch.
    cancel::set_watch(watch, lib.watch_cancel);
    const auto start = std::chrono::steady_clock::now();
    if (!c_.options.json && !c_.options.quiet) {
        board_.note("station: loading " + printable(s_.image.name) + " into each unit that arrives; Ctrl-C stops\n");
    }
    int status = kOk;
    for (;;) {
        {
            const std::lock_guard<std::mutex> held(lock_);
            if (log_failed_) break;
        }
        // The count is of units started, so one that fails uses up a place too.
        if (cancel::stopping() || (s_.count && started_ >= *s_.count)) break;
        unithid_event e{};
        // The wait has a limit so that on a quiet bus the loop still comes round to reap the fleet
        // and to notice a stop or a failed log.
        const std::int32_t r = lib.watch_next(watch, 250, &e);
        fleet_.reap();
        if (r == UNITHID_E_TIMEOUT || r == UNITHID_CANCELLED) continue;
        if (r != UNITHID_OK) {
            status = c_.fail(std::string("unithid_watch_next failed: ") + lib.result_name(r));
            break;
        }
        const ListedUnit unit{e.unit.path, e.unit.serial, e.unit.port, e.unit.release};
        if (e.kind == UNITHID_ARRIVED) arrived(unit);
        else left(unit.path);
    }
    cancel::set_watch(nullptr, nullptr);
    lib.watch_close(watch);
    std::size_t under_way;
    {
        const std::lock_guard<std::mutex> held(lock_);
        under_way = under_way_;
    }
    if (under_way > 0 && !c_.options.json && !c_.options.quiet)
        board_.note("station: no more units taken; waiting for the " + std::to_string(under_way) + " under way" +
                    (cancel::stopping() ? " (Ctrl-C again cancels them)\n" : "\n"));
    // The units under way are waited for, so the status and the summary below cover each of them.
    fleet_.wait();
    board_.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failed watch keeps its own status; after it come a cancel, then the fleet's result. A
    // failed log decides only when all of these were fine.
    if (status == kOk) status = cancel::requested() ? cancel::kExitStatus : fleet_.status();
    {
        const std::lock_guard<std::mutex> held(lock_);
        if (status == kOk && log_failed_) status = kFailed;
    }
    summary(status, seconds);
    return status;
}

}  // namespace

// log may be null, for no log. It is not closed here and has to stay open until this returns.
int run_station(Context& c, const StationSettings& s, std::FILE* log) {
    Station station(c, s, log);
    return station.run();
}

}  // namespace unitctl
