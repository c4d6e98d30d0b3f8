// The exported C interface: one-line forwarders to the one session, each
// holding the call lock for its whole call. Nothing below can throw: the
// operations catch what they can raise themselves.
#include "unithid.h"

#include "session/call_lock.h"
#include "session/hid_session.h"

namespace unithid {
// In this order: objects of one file are destroyed in reverse, so the lock
// is still there while the session closes its device on unload.
CallLock call_lock;
HidSession pHID;
}  // namespace unithid

namespace {

template <typename Call>
auto serialised(Call call) noexcept {
    const std::lock_guard<unithid::CallLock> held(unithid::call_lock);
    return call();
}

}  // namespace

using unithid::pHID;

extern "C" {

int32_t connect(void) { return serialised([] { return pHID.connect(); }); }
void disconnect(void) { serialised([] { pHID.disconnect(); }); }
int32_t reset_unit(void) { return serialised([] { return pHID.reset_unit(); }); }
int32_t refresh_parameters(void) { return serialised([] { return pHID.refresh_parameters(); }); }
int32_t rtc_update(void) { return serialised([] { return pHID.rtc_update(); }); }
int32_t send_message(uint32_t first, uint32_t second) {
    return serialised([=] { return pHID.send_message(first, second); });
}
int32_t read_message(uint32_t* first, uint32_t* second) {
    return serialised([=] { return pHID.read_message(first, second); });
}
int32_t catch_radio_id(uint8_t wait_seconds) {
    return serialised([=] { return pHID.catch_radio_id(wait_seconds); });
}
int64_t catch_long_radio_id(uint8_t wait_seconds) {
    return serialised([=] { return pHID.catch_long_radio_id(wait_seconds); });
}
int32_t read_to_file(const char* path, uint32_t address, uint32_t size) {
    return serialised([=] { return pHID.read_to_file(path, address, size); });
}
int32_t write_from_file(const char* path, uint32_t address) {
    return serialised([=] { return pHID.write_from_file(path, address); });
}

}  // extern "C"
