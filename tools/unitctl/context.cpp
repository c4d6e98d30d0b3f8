// SPDX-License-Identifier: MIT
#include "tools/unitctl/context.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/names.h"
#include "tools/unitctl/os.h"

namespace unitctl {

// Keeps one run's outcome and decides where its text goes. check sorts a library result into
// success, cancel or failure; failures go through fail and cancels through cancelled, which record
// the status and first error that print_json later reports. Output paths erase the progress
// display before they print, so text does not land on top of it.
Context::Context(const Options& o, const Command& c)
    : options(o),
      command(c),
      lines(o.verbose ? (o.json ? stderr : stdout) : nullptr),
      progress(!o.json && !o.quiet && !o.verbose && os::is_terminal(2)) {
    // The hook keeps a pointer to progress, so this object must stay where it was built.
    lines.set_before_line(&ProgressDisplay::erase_for, &progress);
}

Context::Context(const Options& o, const Command& c, const FleetUnit& one)
    : options(o), command(c), lines(nullptr), progress(false), member(&one) {}

void Context::put(bool error, const std::string& text) {
    if (member != nullptr && member->voice != nullptr) {
        if (error) member->voice->err(text);
        else member->voice->out(text);
        return;
    }
    std::fputs(text.c_str(), error ? stderr : stdout);
}

namespace {

std::atomic<bool> stdout_told{false};

std::string formatted(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return small;
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

}  // namespace

void Context::say(const char* format, ...) {
    if (options.json || options.quiet) return;
    progress.erase();
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    put(say_on_stderr, text);
}

void Context::value(const char* format, ...) {
    if (options.json) return;
    progress.erase();
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    put(false, text);
}

int Context::fail(const std::string& message, int status) {
    status_ = status;
    if (error_.empty()) error_ = message;
    progress.erase();
    std::fflush(stdout);
    put(true, "unitctl: " + message + "\n");
    return status;
}

void Context::show_held_lines() {
    std::string json = "[";
    for (std::size_t i = 0; i < lines.held().size(); ++i) {
        const std::string& line = lines.held()[i];
        json += (i ? "," : "") + json_quote(line);
        put(true, line + "\n");
    }
    if (!lines.held().empty()) failure_.raw("lines", json + "]");
}

int Context::check(const char* function, std::int32_t result, const std::string& what) {
    if (result == UNITHID_OK) return kOk;
    if (result == UNITHID_CANCELLED || cancel::requested()) return cancelled();
    progress.erase();
    std::fflush(stdout);
    show_held_lines();
    const char* name = library ? library->result_name(result) : "";
    // A reason is one line: whatever in it would break it came from outside
    // (a file's name) and is shown escaped.
    const std::string why_text = printable(library && unit != nullptr ? library->reason(unit) : "");
    const char* why = why_text.c_str();
    function_ = function;
    result_ = result;
    failure_.add("result_name", name).add("library_reason", why);
    std::string message = std::string(function) + " failed" + (what.empty() ? "" : " (" + what + ")") + ": " + name;
    if (why != nullptr && why[0] != '\0') message += ": " + std::string(why);
    return fail(message, result == UNITHID_E_DIFFERS ? kDiffers : result == UNITHID_E_IMAGE ? kBadImage : kFailed);
}

void told_stdout_failure() { stdout_told.store(true); }
bool stdout_failure_was_told() { return stdout_told.load(); }

int Context::output_failed() {
    if (member != nullptr || (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)) return kOk;
    const int e = errno;
    told_stdout_failure();
    return fail("cannot write standard output: " + os::error_text(e));
}

int Context::interrupted() { return cancel::requested() ? cancelled() : kOk; }

int Context::cancelled() {
    if (status_ == cancel::kExitStatus) return status_;
    std::string line = std::string(command.name) + " cancelled";
    if (cancel_detail) line += cancel_detail();
    progress.erase();
    std::fflush(stdout);
    // On a terminal the "^C" it echoed goes first.
    if (member == nullptr && os::is_terminal(2)) std::fputs(os::clear_line(2).c_str(), stderr);
    put(true, "unitctl: " + line + "\n");
    if (error_.empty()) error_ = line;
    status_ = cancel::kExitStatus;
    return status_;
}

bool Context::open_trace() {
    if (options.trace == "-") {
        trace_ = stderr;
        return true;
    }
    trace_ = std::fopen(options.trace.c_str(), "w");
    if (trace_ == nullptr) fail("--trace: cannot write " + options.trace + ": " + std::strerror(errno));
    return trace_ != nullptr;
}

void Context::close_trace() {
    if (trace_ != nullptr && trace_ != stderr && std::fclose(trace_) != 0)
        fail("--trace: cannot write " + options.trace);
    trace_ = nullptr;
}

void UNITHID_CALL Context::trace_line(void* user, const char* line) {
    auto& c = *static_cast<Context*>(user);
    if (c.trace_ == nullptr) return;
    std::fputs(line, c.trace_);
    std::fputc('\n', c.trace_);
}

const std::string& Context::hidapi() const {
    static const std::string system = os::hidapi_library_name();
    return options.hidapi.empty() ? system : options.hidapi;
}

void Context::print_json(int status) { std::printf("%s\n", json(status).str().c_str()); }

JsonObject Context::json(int status) const {
    JsonObject o;
    o.add("command", command.name);
    o.add("ok", status == kOk);
    o.add("exit_status", status);
    if (result_) o.add("result", *result_);
    if (!function_.empty()) o.add("function", function_);
    if (!error_.empty()) o.add("error", error_);
    o.merge(failure_);
    o.merge(fields);
    return o;
}

}  // namespace unitctl
