#include "session/hid_session.h"

#include "platform/hid.h"

namespace unithid {

HidSession::~HidSession() { disconnect(); }

std::int32_t HidSession::connect() {
    // A device this session already holds is closed first, so that a connect
    // that returns 0 always holds a device it opened itself.
    disconnect();
    platform::reserve_standard_streams();
    device_ = hid_open(kVendorId, kProductId, nullptr);
    if (device_ == nullptr) {
        print_message("Connect failed\n");
        return 1;
    }
    if (hid_set_nonblocking(device_, 1) != 0) {
        disconnect();
        return 1;
    }
    return 0;
}

void HidSession::disconnect() {
    if (device_ != nullptr) hid_close(device_);
    device_ = nullptr;
}

}  // namespace unithid
