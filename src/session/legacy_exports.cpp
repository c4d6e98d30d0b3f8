// SPDX-License-Identifier: MIT
// The eleven: one-line forwarders to the one session (legacy_session.h).
// Each is one call on the session's unit under its lock (re-entry on the
// same thread refused, session/call.h), with the thread's cancellation
// deferred to the call's end (session/call_lock.h). Nothing below throws.
#include "session/call_lock.h"
#include "session/legacy_session.h"
#include "unithid.h"

using unithid::pHID;
using unithid::with_cancellation_deferred;

extern "C" {

int32_t connect(void) { return with_cancellation_deferred([] { return pHID.connect(); }); }
void disconnect(void) {
    with_cancellation_deferred([] { pHID.disconnect(); });
}
int32_t reset_unit(void) { return with_cancellation_deferred([] { return pHID.reset_unit(); }); }
int32_t refresh_parameters(void) {
    return with_cancellation_deferred([] { return pHID.refresh_parameters(); });
}
int32_t rtc_update(void) { return with_cancellation_deferred([] { return pHID.rtc_update(); }); }
int32_t send_message(uint32_t first, uint32_t second) {
    return with_cancellation_deferred([=] { return pHID.send_message(first, second); });
}
int32_t read_message(uint32_t* first, uint32_t* second) {
    return with_cancellation_deferred([=] { return pHID.read_message(first, second); });
}
int32_t catch_radio_id(uint8_t wait_seconds) {
    return with_cancellation_deferred([=] { return pHID.catch_radio_id(wait_seconds); });
}
int64_t catch_long_radio_id(uint8_t wait_seconds) {
    return with_cancellation_deferred([=] { return pHID.catch_long_radio_id(wait_seconds); });
}
int32_t read_to_file(const char* path, uint32_t address, uint32_t size) {
    return with_cancellation_deferred([=] { return pHID.read_to_file(path, address, size); });
}
int32_t write_from_file(const char* path, uint32_t address) {
    return with_cancellation_deferred([=] { return pHID.write_from_file(path, address); });
}

}  // extern "C"
