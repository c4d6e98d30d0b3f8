// SPDX-License-Identifier: MIT
// The handle interface's exports: one-line forwarders to the operations on
// a unit (session/unit_operations.h) and to opening and closing
// (session/opening.h), which take each unit's own lock and catch what they
// can raise themselves. A call that can wait runs with the thread's
// cancellation deferred to its end (session/call_lock.h).
#include <mutex>

#include "session/call_lock.h"
#include "session/opening.h"
#include "session/reasons.h"
#include "session/unit.h"
#include "session/unit_operations.h"
#include "session/watch.h"
#include "unithid.h"

#ifndef UNITHID_VERSION_STRING
#error "the build names the library's version (UNITHID_VERSION_STRING)"
#endif

namespace ops = unithid::operations;
using unithid::with_cancellation_deferred;

extern "C" {

int32_t unithid_list(unithid_found_fn found, void* user) {
    return with_cancellation_deferred([&] { return unithid::list_units(found, user); });
}
int32_t unithid_list_units(unithid_info_fn found, void* user) {
    return with_cancellation_deferred([&] { return unithid::list_unit_infos(found, user); });
}
int32_t unithid_get_info(const unithid_unit* unit, unithid_unit_info* info) { return unithid::unit_info(unit, info); }
int32_t unithid_open(const char* path, unithid_unit** unit) {
    return with_cancellation_deferred([&] { return unithid::open_handle(path, unit); });
}
void unithid_close(unithid_unit* unit) {
    with_cancellation_deferred([&] { unithid::close_handle(unit); });
}
const char* unithid_reason(const unithid_unit* unit) {
    return unit != nullptr ? unit->reason.text() : unithid::thread_reason().text();
}
const char* unithid_result_name(int32_t result) { return unithid::result_name(result); }
int32_t unithid_system_error(const unithid_unit* unit) {
    return unit != nullptr ? unit->system_error : unithid::thread_system_error();
}
void unithid_set_lines(unithid_unit* unit, unithid_lines_fn lines, void* user) {
    if (unit == nullptr) return;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->lines = lines;
    unit->lines_user = user;
}
void unithid_set_progress(unithid_unit* unit, unithid_progress_fn progress, void* user) {
    if (unit == nullptr) return;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->progress = progress;
    unit->progress_user = user;
}
int32_t unithid_set_waits(unithid_unit* unit, uint32_t message_ms, uint32_t capture_ms) {
    if (unit == nullptr) return UNITHID_E_ARGUMENT;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->message_wait_ms = message_ms;
    unit->capture_wait_ms = capture_ms;
    return UNITHID_OK;
}
int32_t unithid_set_retries(unithid_unit* unit, uint32_t retries) {
    if (unit == nullptr || retries > UNITHID_MAX_RETRIES) return UNITHID_E_ARGUMENT;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->retries = retries;
    return UNITHID_OK;
}
void unithid_set_trace(unithid_unit* unit, unithid_trace_fn trace, void* user) {
    if (unit == nullptr) return;
    const std::lock_guard<std::mutex> held(unit->settings);
    unit->trace = trace;
    unit->trace_user = user;
}
// Only sets a flag: safe from any thread and from a signal handler.
void unithid_cancel(unithid_unit* unit) {
    if (unit != nullptr) unit->cancel.store(true);
}
int32_t unithid_reset_unit(unithid_unit* unit) {
    return with_cancellation_deferred([&] { return ops::reset_unit(unit); });
}
int32_t unithid_refresh_parameters(unithid_unit* unit) {
    return with_cancellation_deferred([&] { return ops::refresh_parameters(unit); });
}
int32_t unithid_rtc_update(unithid_unit* unit) {
    return with_cancellation_deferred([&] { return ops::rtc_update(unit); });
}
int32_t unithid_send_message(unithid_unit* unit, uint32_t first, uint32_t second) {
    return with_cancellation_deferred([&] { return ops::send_message(unit, first, second); });
}
int32_t unithid_read_message(unithid_unit* unit, uint32_t* first, uint32_t* second) {
    return with_cancellation_deferred([&] { return ops::read_message(unit, first, second); });
}
int32_t unithid_catch_radio_id(unithid_unit* unit, uint8_t wait_seconds, int long_id, uint64_t* id) {
    return with_cancellation_deferred(
        [&] { return ops::catch_radio_id(unit, wait_seconds, long_id != 0, id); });
}
int32_t unithid_write_memory(unithid_unit* unit, uint32_t address, const void* data, uint32_t size) {
    return with_cancellation_deferred([&] { return ops::write_memory(unit, address, data, size); });
}
int32_t unithid_read_memory(unithid_unit* unit, uint32_t address, void* data, uint32_t size) {
    return with_cancellation_deferred([&] { return ops::read_memory(unit, address, data, size); });
}
int32_t unithid_write_from_file(unithid_unit* unit, const char* path, uint32_t address) {
    return with_cancellation_deferred([&] { return ops::write_from_file(unit, path, address); });
}
int32_t unithid_read_to_file(unithid_unit* unit, const char* path, uint32_t address, uint32_t size) {
    return with_cancellation_deferred([&] { return ops::read_to_file(unit, path, address, size); });
}
int32_t unithid_watch_open(unithid_watch** watch) {
    return with_cancellation_deferred([&] { return unithid::open_watch(watch); });
}
int32_t unithid_watch_next(unithid_watch* watch, uint32_t timeout_ms, unithid_event* event) {
    return with_cancellation_deferred([&] { return unithid::next_event(watch, timeout_ms, event); });
}
// Only sets a flag and wakes the wait: safe from any thread and from a
// signal handler.
void unithid_watch_cancel(unithid_watch* watch) { unithid::cancel_watch(watch); }
intptr_t unithid_watch_descriptor(const unithid_watch* watch) { return unithid::watch_descriptor(watch); }
void unithid_watch_close(unithid_watch* watch) {
    with_cancellation_deferred([&] { unithid::close_watch(watch); });
}
const char* unithid_version(void) { return UNITHID_VERSION_STRING; }

}  // extern "C"
