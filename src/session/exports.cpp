// The exported C interface: one-line forwarders to the one session. Nothing
// below can throw: the operations catch what they can raise themselves.
#include "unithid.h"

#include "session/hid_session.h"

namespace unithid {
HidSession pHID;
}  // namespace unithid

using unithid::pHID;

extern "C" {

int32_t connect(void) { return pHID.connect(); }
void disconnect(void) { pHID.disconnect(); }
int32_t reset_unit(void) { return pHID.reset_unit(); }
int32_t refresh_parameters(void) { return pHID.refresh_parameters(); }
int32_t rtc_update(void) { return pHID.rtc_update(); }
int32_t send_message(uint32_t first, uint32_t second) { return pHID.send_message(first, second); }
int32_t read_message(uint32_t* first, uint32_t* second) { return pHID.read_message(first, second); }
int32_t catch_radio_id(uint8_t wait_seconds) { return pHID.catch_radio_id(wait_seconds); }
int64_t catch_long_radio_id(uint8_t wait_seconds) { return pHID.catch_long_radio_id(wait_seconds); }
int32_t read_to_file(const char* path, uint32_t address, uint32_t size) {
    return pHID.read_to_file(path, address, size);
}
int32_t write_from_file(const char* path, uint32_t address) {
    return pHID.write_from_file(path, address);
}

}  // extern "C"
