// SPDX-License-Identifier: MIT
#include "session/hid_session.h"

#include "platform/console.h"
#include "protocol/control_commands.h"
#include "protocol/memory_transfer.h"
#include "protocol/protocol.h"
#include "session/call_lock.h"
#include "session/open_units.h"
#include "transfer/file_transfer.h"

namespace unithid {
namespace {

// The unit's memory for file transfer: the memory transfer over a channel.
class ChannelMemory final : public UnitMemory {
public:
    explicit ChannelMemory(ReportChannel& channel) : channel_(channel) {}
    std::int32_t write_part(const std::uint8_t* data, std::uint32_t address,
                            std::uint16_t length) override {
        return send_bytearray(channel_, data, address, length);
    }
    std::int32_t read_chunk(std::uint8_t* buffer, std::uint32_t address,
                            std::uint16_t size) override {
        return recv_bytearray(channel_, buffer, address, size);
    }

private:
    ReportChannel& channel_;
};

void take_first(void* context, const ReportChannel::Found& unit) {
    auto& first = *static_cast<std::string*>(context);
    if (first.empty()) first = unit.path;
}

// The path of the unit hid_open takes: the first of the enumeration.
std::string first_unit_path() {
    std::string first;
    ReportChannel::enumerate(kVendorId, kProductId, take_first, &first);
    return first;
}

}  // namespace

HidSession::~HidSession() {
    // On unload (dlclose, or the end of the process) a call may still be
    // under way: on another thread of the host, or on this one when the end
    // comes from a signal handler. Closing the device would pull it from
    // under that call, and waiting for the call could wait forever; so the
    // device is closed only when no call holds the lock, and otherwise left
    // to the call (and to the system, when the process ends).
    if (call_lock.try_lock()) {
        disconnect();
        call_lock.unlock();
    } else {
        channel_.keep_open();
    }
}

std::int32_t HidSession::connect() {
    // A device this session already holds is closed first, so that a connect
    // that returns 0 always holds a device it opened itself.
    channel_.close();
    release_claim();
    try {
        // The unit hid_open would take may be open through a handle already:
        // a second opener's reports would interleave with its own.
        if (any_unit_claimed() && unit_claimed(first_unit_path())) {
            print_message("Connect failed\n");
            return 1;
        }
        switch (channel_.open(kVendorId, kProductId)) {
            case ReportChannel::Opened::yes: break;
            case ReportChannel::Opened::no_device: print_message("Connect failed\n"); return 1;
            case ReportChannel::Opened::not_configured: return 1;
        }
        std::string path = first_unit_path();
        if (!path.empty()) {
            if (!claim_unit(path)) {  // a handle took it meanwhile
                channel_.close();
                print_message("Connect failed\n");
                return 1;
            }
            path_ = std::move(path);
        }
        return 0;
    } catch (...) {  // no memory for a path
        channel_.close();
        return 1;
    }
}

void HidSession::disconnect() {
    channel_.close();
    release_claim();
}

void HidSession::release_claim() noexcept {
    if (path_.empty()) return;
    release_unit(path_);
    path_.clear();
}

std::int32_t HidSession::reset_unit() { return unithid::reset_unit(channel_); }
std::int32_t HidSession::refresh_parameters() { return unithid::refresh_parameters(channel_); }
std::int32_t HidSession::rtc_update() { return unithid::rtc_update(channel_); }
std::int32_t HidSession::send_message(std::uint32_t first, std::uint32_t second) {
    return unithid::send_message(channel_, first, second);
}
std::int32_t HidSession::read_message(std::uint32_t* first, std::uint32_t* second) {
    return unithid::read_message(channel_, first, second);
}
std::int32_t HidSession::catch_radio_id(std::uint8_t wait_seconds) {
    return unithid::catch_radio_id(channel_, wait_seconds);
}
std::int64_t HidSession::catch_long_radio_id(std::uint8_t wait_seconds) {
    return unithid::catch_long_radio_id(channel_, wait_seconds);
}

std::int32_t HidSession::read_to_file(const char* path, std::uint32_t address,
                                      std::uint32_t size) {
    ChannelMemory memory(channel_);
    return unithid::read_to_file(memory, path, address, size);
}
std::int32_t HidSession::write_from_file(const char* path, std::uint32_t address) {
    ChannelMemory memory(channel_);
    return unithid::write_from_file(memory, path, address);
}

}  // namespace unithid
