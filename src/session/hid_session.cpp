#include "session/hid_session.h"

#include "platform/console.h"
#include "protocol/control_commands.h"
#include "protocol/memory_transfer.h"
#include "protocol/protocol.h"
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

}  // namespace

HidSession::~HidSession() { disconnect(); }

std::int32_t HidSession::connect() {
    // A device this session already holds is closed first, so that a connect
    // that returns 0 always holds a device it opened itself.
    switch (channel_.open(kVendorId, kProductId)) {
        case ReportChannel::Opened::yes: return 0;
        case ReportChannel::Opened::no_device: print_message("Connect failed\n"); return 1;
        case ReportChannel::Opened::not_configured: return 1;
    }
    return 1;
}

void HidSession::disconnect() { channel_.close(); }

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
