// SPDX-License-Identifier: MIT
// The handle interface's operations. Each call on a unit runs under that
// unit's lock, with its thread's messages routed to the unit's line sink,
// and ends with a result of the handle interface and, on failure, a reason.
#include "session/unit_handle.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/console.h"
#include "protocol/control_commands.h"
#include "protocol/memory_transfer.h"
#include "protocol/protocol.h"
#include "session/open_units.h"
#include "transfer/file_transfer.h"

namespace unithid::handle {
namespace {

// How long a unit must stay quiet before what a cancelled read left owed is
// taken as drained, and how many reports are dropped at most (a memory read
// owes at most 1024 data reports).
constexpr int kDrainQuietMs = 100;
constexpr std::size_t kDrainLimit = 2048;

// Why this thread's last unithid_open or unithid_list failed. A plain array:
// nothing to destroy when the thread ends or the library is unloaded.
thread_local char thread_reason[kReasonSize] = "";
thread_local int thread_system_error = 0;

void vformat(char* out, const char* format, std::va_list args) {
    std::vsnprintf(out, kReasonSize, format, args);
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void say(char* out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vformat(out, format, args);
    va_end(args);
}

// Assembles the call's messages into lines for the unit's sink: one call of
// the sink per complete line, without its line end; a line longer than the
// buffer comes in pieces, and what is left at the end of the call comes as
// a line of its own.
class LineRoute final : public MessageRoute {
public:
    LineRoute(unithid_lines_fn sink, void* user) : sink_(sink), user_(user) {}
    void text(const char* text, std::size_t length) noexcept override {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '\n') {
                emit();
                continue;
            }
            if (used_ == sizeof line_ - 1) emit();
            line_[used_++] = text[i];
        }
    }
    void finish() noexcept {
        if (used_ > 0) emit();
    }

private:
    void emit() noexcept {
        line_[used_] = '\0';
        used_ = 0;
        if (sink_ == nullptr) return;
        // The host's code runs with messages on their ordinary way, in case
        // it calls the eleven.
        MessageRoute* const mine = route_messages(nullptr);
        sink_(user_, line_);
        route_messages(mine);
    }

    unithid_lines_fn sink_;
    void* user_;
    char line_[1024];
    std::size_t used_ = 0;
};

// One call on a unit: the cancel flag cleared, the callbacks as they were
// set when it began, the thread's messages routed to the line sink.
class Call {
public:
    explicit Call(unithid_unit& unit) : Call(unit, Callbacks::of(unit)) {}
    ~Call() {
        route_.finish();
        route_messages(previous_);
        unit_.channel.set_interrupt(nullptr);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    unithid_unit& unit() { return unit_; }
    ReportChannel& channel() { return unit_.channel; }

    // Tells the progress callback; a nonzero answer cancels the call.
    void progress(std::uint64_t done, std::uint64_t total) {
        if (progress_ == nullptr) return;
        MessageRoute* const mine = route_messages(nullptr);
        const int stop = progress_(progress_user_, done, total);
        route_messages(mine);
        if (stop != 0) unit_.cancel.store(true);
    }

    // What a cancelled read left the unit sending is dropped before this
    // call's first exchange, so that none of it is taken as a reply.
    bool drain_owed() {
        if (!unit_.owes_reports) return true;
        unit_.channel.set_interrupt(&unit_.cancel);
        unit_.channel.drain(kDrainQuietMs, kDrainLimit);
        unit_.channel.set_interrupt(nullptr);
        if (unit_.cancel.load()) return false;
        unit_.owes_reports = false;
        return true;
    }

#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    std::int32_t fail(std::int32_t result, const char* format, ...) {
        std::va_list args;
        va_start(args, format);
        vformat(unit_.reason, format, args);
        va_end(args);
        return result;
    }

    // The result and reason of a failed exchange; `after` is appended to
    // the reason (how far a transfer got).
    std::int32_t fail(const Outcome& outcome, const char* after = "") {
        const char* step = outcome.step != nullptr ? outcome.step : "the unit's reply";
        switch (outcome.ending) {
            case Ending::done: return UNITHID_OK;
            case Ending::not_written:
                return fail(UNITHID_E_WRITE, "the unit did not take %s (hid_write failed)%s", step, after);
            case Ending::read_error:
                return fail(UNITHID_E_READ, "reading %s failed: has the unit left the bus?%s", step,
                            after);
            case Ending::timed_out:
                return fail(UNITHID_E_TIMEOUT, "%s did not come within %u ms%s", step,
                            static_cast<unsigned>(outcome.waited_ms), after);
            case Ending::no_marker:
                return fail(UNITHID_E_PROTOCOL, "%s came without the reply marker 0x55%s", step, after);
            case Ending::refused:
                return fail(UNITHID_STATUS_BASE + outcome.status, "the unit refused %s with status %u%s",
                            step, static_cast<unsigned>(outcome.status), after);
            case Ending::bad_checksum:
                return fail(UNITHID_E_CHECKSUM, "%s failed the checksum%s", step, after);
            case Ending::interrupted:
                return fail(UNITHID_CANCELLED, "cancelled while waiting for %s%s", step, after);
            case Ending::no_time:
                return fail(UNITHID_E_SYSTEM, "the host's local time could not be had");
        }
        return fail(UNITHID_E_READ, "%s failed", step);
    }

private:
    // The unit's callbacks as they are set now, taken together.
    struct Callbacks {
        unithid_lines_fn lines;
        void* lines_user;
        unithid_progress_fn progress;
        void* progress_user;
        static Callbacks of(unithid_unit& unit) {
            const std::lock_guard<std::mutex> held(unit.settings);
            return {unit.lines, unit.lines_user, unit.progress, unit.progress_user};
        }
    };

    Call(unithid_unit& unit, const Callbacks& callbacks)
        : unit_(unit),
          route_(callbacks.lines, callbacks.lines_user),
          progress_(callbacks.progress),
          progress_user_(callbacks.progress_user) {
        unit.cancel.store(false);
        unit.system_error = 0;
        previous_ = route_messages(&route_);
    }

    unithid_unit& unit_;
    LineRoute route_;
    MessageRoute* previous_ = nullptr;
    unithid_progress_fn progress_ = nullptr;
    void* progress_user_ = nullptr;
};

// A call's way into the unit's memory for the transfer layer: progress at
// every part and every 4096 bytes of a read, the cancel flag between pages
// and at each report of a read, and what went wrong, kept for the reason.
class HandleMemory final : public UnitMemory, public ReadWatch {
public:
    explicit HandleMemory(Call& call) : call_(call) {}

    bool begin(std::uint32_t address, std::uint64_t total) override {
        address_ = address;
        total_ = total;
        if (total > 0 && address + (total - 1) > 0xFFFFFFFFull) {
            past_the_end_ = true;
            return false;
        }
        return true;
    }
    bool go_on() override {
        if (!call_.unit().cancel.load()) return true;
        stopped_ = true;
        return false;
    }
    std::int32_t write_part(const std::uint8_t* data, std::uint32_t address,
                            std::uint16_t length) override {
        // A page under way is always finished: the unit is never left
        // inside one.
        call_.channel().set_interrupt(nullptr);
        failed_ = write_memory_block(call_.channel(), data, address, length);
        if (!failed_.ok()) return legacy_result(failed_);
        moved(length);
        return 0;
    }
    std::int32_t read_chunk(std::uint8_t* buffer, std::uint32_t address,
                            std::uint16_t size) override {
        call_.channel().set_interrupt(&call_.unit().cancel);
        failed_ = read_memory_block(call_.channel(), buffer, address, size, this);
        call_.channel().set_interrupt(nullptr);
        if (failed_.ending == Ending::interrupted) {
            // The rest of the chunk is still on its way from the unit.
            call_.unit().owes_reports = true;
            stopped_ = true;
            return kTransferStopped;
        }
        return failed_.ok() ? 0 : legacy_result(failed_);
    }
    void received(std::uint32_t bytes) override { moved(bytes); }
    void file_failed(const char* what, const char* path) override {
        file_error_code_ = platform::last_error_code();  // first: errno is fresh
        platform::error_text(file_error_code_, file_error_, sizeof file_error_);
        file_what_ = what;
        file_path_ = path;
    }

    // Progress at the end of a transfer that moved nothing: one that moved
    // bytes ended its reports with done == total already.
    void finished() {
        if (total_ == 0) call_.progress(0, 0);
    }

    // The result and reason of a transfer that did not return 0.
    // `kept`: the file a read leaves as it was; null for the memory calls.
    std::int32_t failure(bool writing, const char* kept) {
        char after[160];
        std::snprintf(after, sizeof after, " (after %" PRIu64 " of %" PRIu64 " bytes)", done_, total_);
        if (past_the_end_)
            return call_.fail(UNITHID_E_ARGUMENT,
                              "the region of %" PRIu64 " bytes at 0x%08X passes 0xFFFFFFFF", total_,
                              static_cast<unsigned>(address_));
        if (stopped_) {
            if (writing)
                return call_.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64
                                  " bytes; the unit holds the first %" PRIu64 " bytes from 0x%08X",
                                  done_, total_, done_, static_cast<unsigned>(address_));
            if (kept != nullptr)
                return call_.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64
                                  " bytes; %s is as it was", done_, total_, kept);
            return call_.fail(UNITHID_CANCELLED, "cancelled after %" PRIu64 " of %" PRIu64 " bytes",
                              done_, total_);
        }
        if (!failed_.ok()) return call_.fail(failed_, after);
        if (file_what_ != nullptr) {
            call_.unit().system_error = file_error_code_;
            return call_.fail(UNITHID_E_FILE, "cannot %s %s: %s", file_what_, file_path_, file_error_);
        }
        return call_.fail(UNITHID_E_NO_MEMORY, "no memory for the transfer's buffer");
    }

private:
    void moved(std::uint64_t bytes) {
        done_ += bytes;
        call_.progress(done_, total_);
    }

    Call& call_;
    Outcome failed_;
    std::uint32_t address_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    bool past_the_end_ = false;
    bool stopped_ = false;
    const char* file_what_ = nullptr;
    const char* file_path_ = nullptr;
    char file_error_[200] = "";
    int file_error_code_ = 0;
};

// Runs `op` as one call on `unit`: refused for a NULL unit and for a call
// re-entered on the thread that holds the unit; nothing thrown gets out.
template <typename Op>
std::int32_t on_unit(unithid_unit* unit, Op op) noexcept {
    if (unit == nullptr) {
        say(thread_reason, "the unit is NULL");
        return UNITHID_E_ARGUMENT;
    }
    if (!unit->lock.enter()) {
        say(unit->reason, "a call on this unit is under way on this thread (a callback or a "
                          "signal handler of that call may not call the unit again)");
        return UNITHID_E_BUSY;
    }
    std::int32_t result;
    try {
        Call call(*unit);
        result = call.drain_owed() ? op(call)
                                   : call.fail(UNITHID_CANCELLED, "cancelled while the unit's "
                                                                  "earlier reply was drained");
    } catch (...) {
        say(unit->reason, "the host's memory ran out");
        result = UNITHID_E_NO_MEMORY;
    }
    const bool close_now = unit->close_pending;
    unit->lock.leave();
    if (close_now) close(unit);
    return result;
}

void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// hidapi's wide serial number (UTF-32, or UTF-16 on Windows) as UTF-8.
std::string utf8(const wchar_t* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        auto cp = static_cast<std::uint32_t>(*p);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        put_utf8(out, cp);
    }
    return out;
}

struct Listed {
    std::string path, serial;
};

void collect(void* context, const ReportChannel::Found& unit) {
    static_cast<std::vector<Listed>*>(context)->push_back(Listed{unit.path, utf8(unit.serial)});
}

std::vector<Listed> units_on_the_bus() {
    std::vector<Listed> units;
    ReportChannel::enumerate(kVendorId, kProductId, collect, &units);
    return units;
}

const Listed* find(const std::vector<Listed>& units, const char* path) {
    if (units.empty()) return nullptr;
    if (path == nullptr) return &units.front();
    for (const Listed& unit : units)
        if (unit.path == path) return &unit;
    return nullptr;
}

std::int32_t open_listed(const char* path, unithid_unit** out) {
    const std::vector<Listed> units = units_on_the_bus();
    const Listed* const chosen = find(units, path);
    if (chosen == nullptr) {
        if (units.empty()) {
            say(thread_reason, "no unit (USB %04x:%04x) on the bus", kVendorId, kProductId);
        } else {
            std::string paths;
            for (const Listed& unit : units) paths += (paths.empty() ? "" : ", ") + unit.path;
            say(thread_reason, "no unit at %s (on the bus: %s)", path, paths.c_str());
        }
        return UNITHID_E_NO_UNIT;
    }
    std::unique_ptr<unithid_unit> unit(new (std::nothrow) unithid_unit);
    if (!unit) {
        say(thread_reason, "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
    unit->path = chosen->path;
    if (!claim_unit(unit->path)) {
        say(thread_reason, "the unit at %s is open in this process already (through another handle "
                           "or connect)", unit->path.c_str());
        return UNITHID_E_BUSY;
    }
    switch (unit->channel.open_path(unit->path.c_str())) {
        case ReportChannel::Opened::yes: *out = unit.release(); return UNITHID_OK;
        case ReportChannel::Opened::no_device: {
            char error[200];
            thread_system_error = platform::last_error_code();  // first: errno is fresh
            platform::error_text(thread_system_error, error, sizeof error);
            release_unit(unit->path);
            say(thread_reason, "the unit is at %s, but this user may not open it (%s): install the "
                               "udev rule 70-unithid.rules (README, Installing)", unit->path.c_str(), error);
            return UNITHID_E_OPEN;
        }
        case ReportChannel::Opened::not_configured: break;
    }
    release_unit(unit->path);
    say(thread_reason, "the unit at %s was opened, but not switched to non-blocking reads",
        unit->path.c_str());
    return UNITHID_E_OPEN;
}

}  // namespace

std::int32_t list(unithid_found_fn found, void* user) noexcept {
    thread_system_error = 0;
    try {
        const std::vector<Listed> units = units_on_the_bus();
        if (found != nullptr)
            for (const Listed& unit : units) found(user, unit.path.c_str(), unit.serial.c_str());
        return static_cast<std::int32_t>(units.size());
    } catch (...) {
        say(thread_reason, "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
}

std::int32_t open(const char* path, unithid_unit** unit) noexcept {
    thread_system_error = 0;
    if (unit == nullptr) {
        say(thread_reason, "nowhere to store the unit (unit is NULL)");
        return UNITHID_E_ARGUMENT;
    }
    *unit = nullptr;
    try {
        return open_listed(path, unit);
    } catch (...) {
        say(thread_reason, "the host's memory ran out");
        return UNITHID_E_NO_MEMORY;
    }
}

void close(unithid_unit* unit) noexcept {
    if (unit == nullptr) return;
    if (unit->lock.held_here()) {  // from a callback of its own call: when that call returns
        unit->close_pending = true;
        return;
    }
    if (!unit->lock.enter()) return;
    unit->channel.close();
    release_unit(unit->path);
    unit->lock.leave();
    delete unit;
}

const char* reason(const unithid_unit* unit) noexcept {
    return unit != nullptr ? unit->reason : thread_reason;
}

std::int32_t system_error(const unithid_unit* unit) noexcept {
    return unit != nullptr ? unit->system_error : thread_system_error;
}

const char* result_name(std::int32_t result) noexcept {
    switch (result) {
        case UNITHID_OK: return "UNITHID_OK";
        case UNITHID_E_ARGUMENT: return "UNITHID_E_ARGUMENT";
        case UNITHID_E_NO_UNIT: return "UNITHID_E_NO_UNIT";
        case UNITHID_E_OPEN: return "UNITHID_E_OPEN";
        case UNITHID_E_BUSY: return "UNITHID_E_BUSY";
        case UNITHID_E_WRITE: return "UNITHID_E_WRITE";
        case UNITHID_E_READ: return "UNITHID_E_READ";
        case UNITHID_E_TIMEOUT: return "UNITHID_E_TIMEOUT";
        case UNITHID_E_PROTOCOL: return "UNITHID_E_PROTOCOL";
        case UNITHID_E_CHECKSUM: return "UNITHID_E_CHECKSUM";
        case UNITHID_E_FILE: return "UNITHID_E_FILE";
        case UNITHID_E_NO_MEMORY: return "UNITHID_E_NO_MEMORY";
        case UNITHID_CANCELLED: return "UNITHID_CANCELLED";
        case UNITHID_E_SYSTEM: return "UNITHID_E_SYSTEM";
        default: break;
    }
    if (UNITHID_IS_STATUS(result)) {
        // One fixed text per status, made once: 255 names of "unit status N".
        static char names[256][20];
        static const bool made = [] {
            for (int s = 1; s <= 255; ++s) std::snprintf(names[s], sizeof names[s], "unit status %d", s);
            return true;
        }();
        (void)made;
        return names[UNITHID_STATUS(result)];
    }
    return "unknown result";
}

void set_lines(unithid_unit* unit, unithid_lines_fn lines, void* user) noexcept {
    if (unit == nullptr) return;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->lines = lines;
    unit->lines_user = user;
}

void set_progress(unithid_unit* unit, unithid_progress_fn progress, void* user) noexcept {
    if (unit == nullptr) return;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->progress = progress;
    unit->progress_user = user;
}

void cancel(unithid_unit* unit) noexcept {
    if (unit != nullptr) unit->cancel.store(true);
}

std::int32_t reset_unit(unithid_unit* unit) noexcept {
    return on_unit(unit, [](Call& call) { return call.fail(send_reset(call.channel())); });
}

std::int32_t refresh_parameters(unithid_unit* unit) noexcept {
    return on_unit(unit, [](Call& call) { return call.fail(send_refresh(call.channel())); });
}

std::int32_t rtc_update(unithid_unit* unit) noexcept {
    return on_unit(unit, [](Call& call) { return call.fail(send_clock(call.channel())); });
}

std::int32_t send_message(unithid_unit* unit, std::uint32_t first, std::uint32_t second) noexcept {
    return on_unit(unit, [=](Call& call) {
        return call.fail(send_message_values(call.channel(), first, second));
    });
}

std::int32_t read_message(unithid_unit* unit, std::uint32_t* first, std::uint32_t* second) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (first == nullptr || second == nullptr)
            return call.fail(UNITHID_E_ARGUMENT, "nowhere to store the message (first or second is NULL)");
        call.channel().set_interrupt(&call.unit().cancel);
        return call.fail(read_message_values(call.channel(), *first, *second));
    });
}

std::int32_t catch_radio_id(unithid_unit* unit, std::uint8_t wait_seconds, bool long_id,
                            std::uint64_t* id) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (id == nullptr) return call.fail(UNITHID_E_ARGUMENT, "nowhere to store the identifier (id is NULL)");
        call.channel().set_interrupt(&call.unit().cancel);
        std::uint64_t caught = 0;
        const Outcome got = catch_identifier(call.channel(), wait_seconds, long_id, caught);
        if (got.ending == Ending::interrupted) call.unit().owes_reports = true;
        if (got.ok()) *id = caught;
        return call.fail(got);
    });
}

std::int32_t write_memory(unithid_unit* unit, std::uint32_t address, const void* data,
                          std::uint32_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (data == nullptr && size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "no data to write (data is NULL, size %u)",
                             static_cast<unsigned>(size));
        HandleMemory memory(call);
        const std::int32_t result =
            write_from_buffer(memory, static_cast<const std::uint8_t*>(data), size, address);
        if (result != 0) return memory.failure(true, nullptr);
        memory.finished();
        return UNITHID_OK;
    });
}

std::int32_t read_memory(unithid_unit* unit, std::uint32_t address, void* data,
                         std::uint32_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (data == nullptr && size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "nowhere to read into (data is NULL, size %u)",
                             static_cast<unsigned>(size));
        if (size == 0) return UNITHID_OK;
        HandleMemory memory(call);
        const std::int32_t result =
            read_to_buffer(memory, static_cast<std::uint8_t*>(data), address, size);
        if (result != 0) return memory.failure(false, nullptr);
        memory.finished();
        return UNITHID_OK;
    });
}

std::int32_t write_from_file(unithid_unit* unit, const char* path, std::uint32_t address) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (path == nullptr) return call.fail(UNITHID_E_ARGUMENT, "no file to write from (path is NULL)");
        HandleMemory memory(call);
        const std::int32_t result = unithid::write_from_file(memory, path, address);
        if (result != 0) return memory.failure(true, nullptr);
        memory.finished();
        return UNITHID_OK;
    });
}

std::int32_t read_to_file(unithid_unit* unit, const char* path, std::uint32_t address,
                          std::uint32_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (path == nullptr) return call.fail(UNITHID_E_ARGUMENT, "no file to read into (path is NULL)");
        HandleMemory memory(call);
        const std::int32_t result = unithid::read_to_file(memory, path, address, size);
        if (result != 0) return memory.failure(false, path);
        memory.finished();
        return UNITHID_OK;
    });
}

}  // namespace unithid::handle
