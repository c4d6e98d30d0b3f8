// SPDX-License-Identifier: MIT
// The handle interface's exports: one-line forwarders to the operations of
// unit_handle.cpp, which take each unit's own lock and catch what they can
// raise themselves. A call that can wait runs with the thread's
// cancellation deferred to its end (session/call_lock.h).
#include "session/call_lock.h"
#include "session/unit_handle.h"
#include "unithid.h"

#ifndef UNITHID_VERSION_STRING
#error "the build names the library's version (UNITHID_VERSION_STRING)"
#endif

namespace h = unithid::handle;
using unithid::with_cancellation_deferred;

extern "C" {

int32_t unithid_list(unithid_found_fn found, void* user) {
    return with_cancellation_deferred([&] { return h::list(found, user); });
}
int32_t unithid_open(const char* path, unithid_unit** unit) {
    return with_cancellation_deferred([&] { return h::open(path, unit); });
}
void unithid_close(unithid_unit* unit) {
    with_cancellation_deferred([&] { h::close(unit); });
}
const char* unithid_reason(const unithid_unit* unit) { return h::reason(unit); }
const char* unithid_result_name(int32_t result) { return h::result_name(result); }
int32_t unithid_system_error(const unithid_unit* unit) { return h::system_error(unit); }
void unithid_set_lines(unithid_unit* unit, unithid_lines_fn lines, void* user) {
    h::set_lines(unit, lines, user);
}
void unithid_set_progress(unithid_unit* unit, unithid_progress_fn progress, void* user) {
    h::set_progress(unit, progress, user);
}
void unithid_cancel(unithid_unit* unit) { h::cancel(unit); }
int32_t unithid_reset_unit(unithid_unit* unit) {
    return with_cancellation_deferred([&] { return h::reset_unit(unit); });
}
int32_t unithid_refresh_parameters(unithid_unit* unit) {
    return with_cancellation_deferred([&] { return h::refresh_parameters(unit); });
}
int32_t unithid_rtc_update(unithid_unit* unit) {
    return with_cancellation_deferred([&] { return h::rtc_update(unit); });
}
int32_t unithid_send_message(unithid_unit* unit, uint32_t first, uint32_t second) {
    return with_cancellation_deferred([&] { return h::send_message(unit, first, second); });
}
int32_t unithid_read_message(unithid_unit* unit, uint32_t* first, uint32_t* second) {
    return with_cancellation_deferred([&] { return h::read_message(unit, first, second); });
}
int32_t unithid_catch_radio_id(unithid_unit* unit, uint8_t wait_seconds, int long_id, uint64_t* id) {
    return with_cancellation_deferred(
        [&] { return h::catch_radio_id(unit, wait_seconds, long_id != 0, id); });
}
int32_t unithid_write_memory(unithid_unit* unit, uint32_t address, const void* data, uint32_t size) {
    return with_cancellation_deferred([&] { return h::write_memory(unit, address, data, size); });
}
int32_t unithid_read_memory(unithid_unit* unit, uint32_t address, void* data, uint32_t size) {
    return with_cancellation_deferred([&] { return h::read_memory(unit, address, data, size); });
}
int32_t unithid_write_from_file(unithid_unit* unit, const char* path, uint32_t address) {
    return with_cancellation_deferred([&] { return h::write_from_file(unit, path, address); });
}
int32_t unithid_read_to_file(unithid_unit* unit, const char* path, uint32_t address, uint32_t size) {
    return with_cancellation_deferred([&] { return h::read_to_file(unit, path, address, size); });
}
const char* unithid_version(void) { return UNITHID_VERSION_STRING; }

}  // extern "C"
