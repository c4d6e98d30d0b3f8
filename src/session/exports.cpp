// SPDX-License-Identifier: MIT
// The exported C interface: one-line forwarders to the one session, each
// one call under the call lock (session/call_lock.h: re-entry refused,
// cancellation deferred to the call's end). Nothing below can throw: the
// operations catch what they can raise themselves.
#include "unithid.h"

#include <cstdint>

#include "session/call_lock.h"
#include "session/hid_session.h"

namespace unithid {
// In this order: objects of one file are destroyed in reverse, so the lock
// is still there while the session closes its device on unload.
CallLock call_lock;
HidSession pHID;
}  // namespace unithid

namespace {

// Each export's result for a call refused because it was re-entered on its
// own thread (from a signal handler that interrupted a call, say): the
// export's ordinary failure result, returned at once, with nothing printed
// and nothing sent. reset_unit's is 0, as for a write that failed.
constexpr std::int32_t kRefusedConnect = 1;
constexpr std::int32_t kRefusedCommand = 1;
constexpr std::int32_t kRefusedReset = 0;
constexpr std::int32_t kRefusedRead = 1;
constexpr std::int32_t kRefusedCatch = 0;
constexpr std::int32_t kRefusedFile = -1;

template <typename Result, typename Call>
Result serialised(Result refused, Call call) {
    return unithid::run_call(unithid::call_lock, refused, call);
}

}  // namespace

using unithid::pHID;

extern "C" {

int32_t connect(void) { return serialised(kRefusedConnect, [] { return pHID.connect(); }); }
void disconnect(void) {
    unithid::run_call(unithid::call_lock, [] { pHID.disconnect(); });
}
int32_t reset_unit(void) { return serialised(kRefusedReset, [] { return pHID.reset_unit(); }); }
int32_t refresh_parameters(void) {
    return serialised(kRefusedCommand, [] { return pHID.refresh_parameters(); });
}
int32_t rtc_update(void) { return serialised(kRefusedCommand, [] { return pHID.rtc_update(); }); }
int32_t send_message(uint32_t first, uint32_t second) {
    return serialised(kRefusedCommand, [=] { return pHID.send_message(first, second); });
}
int32_t read_message(uint32_t* first, uint32_t* second) {
    return serialised(kRefusedRead, [=] { return pHID.read_message(first, second); });
}
int32_t catch_radio_id(uint8_t wait_seconds) {
    return serialised(kRefusedCatch, [=] { return pHID.catch_radio_id(wait_seconds); });
}
int64_t catch_long_radio_id(uint8_t wait_seconds) {
    return serialised(std::int64_t{kRefusedCatch}, [=] { return pHID.catch_long_radio_id(wait_seconds); });
}
int32_t read_to_file(const char* path, uint32_t address, uint32_t size) {
    return serialised(kRefusedFile, [=] { return pHID.read_to_file(path, address, size); });
}
int32_t write_from_file(const char* path, uint32_t address) {
    return serialised(kRefusedFile, [=] { return pHID.write_from_file(path, address); });
}

}  // extern "C"
