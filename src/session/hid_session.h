// The session: the one object through which every export works, owner of the
// one open device. Its operations are spread over the layers that implement
// them: the session itself (session/), the report channel, command header,
// control commands and memory transfer (protocol/), and file transfer
// (transfer/).
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "protocol/protocol.h"

struct hid_device_;

namespace unithid {

class HidSession {
public:
    HidSession() = default;
    ~HidSession();
    HidSession(const HidSession&) = delete;
    HidSession& operator=(const HidSession&) = delete;

    // Session (session/hid_session.cpp).
    std::int32_t connect();
    void disconnect();
    bool is_open() const { return device_ != nullptr; }

    // Control commands (protocol/control_commands.cpp).
    std::int32_t reset_unit();
    std::int32_t refresh_parameters();
    std::int32_t rtc_update();
    std::int32_t send_message(std::uint32_t first, std::uint32_t second);
    std::int32_t read_message(std::uint32_t* first, std::uint32_t* second);
    std::int32_t catch_radio_id(std::uint8_t wait_seconds);
    std::int64_t catch_long_radio_id(std::uint8_t wait_seconds);

    // File transfer (transfer/file_transfer.cpp).
    std::int32_t read_to_file(const char* path, std::uint32_t address, std::uint32_t size);
    std::int32_t write_from_file(const char* path, std::uint32_t address);

    // The layers below; not exported.

    // Report channel (protocol/report_channel.cpp). write_block sends one
    // 64-byte block as one output report: hid_write's result, -1 on failure.
    // read_bytes collects `count` bytes from consecutive input reports,
    // waiting up to `timeout_ms` for each: 0 done, 1 read error, 2 timeout.
    std::int32_t write_block(const std::uint8_t* block);
    std::int32_t read_bytes(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeout_ms);

    // Command header (protocol/send_command.cpp): builds and sends the header
    // of memory_write, memory_read, clock_update, reset or refresh. 0 when
    // sent, 1 when not (for reset always 0).
    std::int32_t send_command(CommandType type, std::uint32_t address, std::uint32_t length,
                              std::uint32_t value);

    // Memory transfer (protocol/memory_transfer.cpp): at most 65535 bytes.
    std::int32_t send_bytearray(const std::uint8_t* data, std::uint32_t address,
                                std::uint16_t length);
    std::int32_t recv_bytearray(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size);

private:
    // Sends a finished 13-byte header as one command block: 0 sent, 1 not.
    std::int32_t send_header(const std::uint8_t* header);
    // The common exchange of both radio-identifier captures: the identifier
    // reply of `length` bytes in `reply`, or false when any step failed.
    bool catch_identifier(std::uint8_t wait_seconds, std::uint8_t* reply, std::uint32_t length);

    hid_device_* device_ = nullptr;
};

// The one session of the loaded library.
extern HidSession pHID;

}  // namespace unithid
