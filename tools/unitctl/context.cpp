// SPDX-License-Identifier: MIT
#include "tools/unitctl/context.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/unitctl/cancel.h"
#include "tools/unitctl/os.h"

namespace unitctl {

Context::Context(const Options& o, const Command& c)
    : options(o),
      command(c),
      lines(o.verbose ? (o.json ? stderr : stdout) : nullptr),
      progress(!o.json && !o.quiet && !o.verbose && os::is_terminal(2)) {
    lines.set_before_line(&ProgressDisplay::erase_for, &progress);
}

void Context::say(const char* format, ...) {
    if (options.json || options.quiet) return;
    progress.erase();
    va_list args;
    va_start(args, format);
    std::vfprintf(say_on_stderr ? stderr : stdout, format, args);
    va_end(args);
}

void Context::value(const char* format, ...) {
    if (options.json) return;
    progress.erase();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

int Context::fail(const std::string& message) {
    status_ = kFailed;
    if (error_.empty()) error_ = message;
    progress.erase();
    std::fflush(stdout);
    std::fprintf(stderr, "unitctl: %s\n", message.c_str());
    return kFailed;
}

void Context::show_held_lines() {
    std::string json = "[";
    for (std::size_t i = 0; i < lines.held().size(); ++i) {
        const std::string& line = lines.held()[i];
        json += (i ? "," : "") + json_quote(line);
        std::fprintf(stderr, "%s\n", line.c_str());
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
    const char* why = library && unit != nullptr ? library->reason(unit) : "";
    function_ = function;
    result_ = result;
    failure_.add("result_name", name).add("library_reason", why);
    std::string message = std::string(function) + " failed" + (what.empty() ? "" : " (" + what + ")") + ": " + name;
    if (why != nullptr && why[0] != '\0') message += ": " + std::string(why);
    return fail(message);
}

int Context::interrupted() { return cancel::requested() ? cancelled() : kOk; }

int Context::cancelled() {
    if (status_ == cancel::kExitStatus) return status_;
    std::string line = std::string(command.name) + " cancelled";
    if (cancel_detail) line += cancel_detail();
    progress.erase();
    std::fflush(stdout);
    // On a terminal the "^C" it echoed goes first.
    if (os::is_terminal(2)) std::fputs(os::clear_line(2).c_str(), stderr);
    std::fprintf(stderr, "unitctl: %s\n", line.c_str());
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

void Context::print_json(int status) {
    JsonObject o;
    o.add("command", command.name);
    o.add("ok", status == kOk);
    o.add("exit_status", status);
    if (result_) o.add("result", *result_);
    if (!function_.empty()) o.add("function", function_);
    if (!error_.empty()) o.add("error", error_);
    o.merge(failure_);
    o.merge(fields);
    std::printf("%s\n", o.str().c_str());
}

}  // namespace unitctl
