// SPDX-License-Identifier: MIT
#include "session/trace.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/console.h"

namespace unithid {
namespace {

// The process's trace file, opened the first time a trace is asked of it,
// from UNITHID_TRACE; closed when the library is unloaded (the simulated
// one may be, again and again), after which nothing is written to it.
class TraceFile {
public:
    TraceFile() noexcept = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    ~TraceFile() {
        const std::lock_guard<std::mutex> held(mutex_);
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        closed_ = true;
    }

    bool wanted() noexcept {
        const std::lock_guard<std::mutex> held(mutex_);
        if (!looked_ && !closed_) {
            looked_ = true;
            const char* const path = platform::host_setting("UNITHID_TRACE");
            if (path != nullptr && path[0] != '\0') file_ = platform::open_trace_file(path);
        }
        return file_ != nullptr;
    }
    void write(const char* line) noexcept {
        const std::lock_guard<std::mutex> held(mutex_);
        if (file_ == nullptr) return;
        std::fputs(line, file_);
        std::fputc('\n', file_);
        std::fflush(file_);  // a line is whole in the file when the report has moved
    }

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool looked_ = false;
    bool closed_ = false;
};

TraceFile trace_file;

const char* note_of(ReportTrace::Event event) {
    switch (event) {
        case ReportTrace::Event::not_sent: return " (not written)";
        case ReportTrace::Event::dropped: return " (dropped)";
        case ReportTrace::Event::read_failed: return "(read failed)";
        default: return "";
    }
}

}  // namespace

Tracer::Tracer(unithid_trace_fn sink, void* user, const std::string& path) noexcept
    : sink_(sink), user_(user), path_(path), to_file_(trace_file.wanted()) {}

void Tracer::report(Event event, const std::uint8_t* bytes, std::size_t length) noexcept {
    const std::uint64_t us = platform::monotonic_us();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%" PRIu64 ".%06u", us / 1000000u, static_cast<unsigned>(us % 1000000u));
    // The direction, up to 65 bytes of three characters each, and a note.
    char body[256];
    std::size_t at = 0;
    body[at++] = event == Event::sent || event == Event::not_sent ? '>' : '<';
    for (std::size_t i = 0; i < length && at + 4 < sizeof body; ++i)
        at += static_cast<std::size_t>(std::snprintf(body + at, sizeof body - at, " %02X", bytes[i]));
    std::snprintf(body + at, sizeof body - at, "%s%s", length == 0 ? " " : "", note_of(event));
    char line[sizeof body + 320];
    if (sink_ != nullptr) {
        std::snprintf(line, sizeof line, "%s %s", stamp, body);
        sink_(user_, line);
    }
    if (to_file_) {
        std::snprintf(line, sizeof line, "%s %.256s %s", stamp, path_.empty() ? "(unit)" : path_.c_str(), body);
        trace_file.write(line);
    }
}

}  // namespace unithid
