// Sending command headers: one header, one command block, one output report.
#include <cstring>

#include "platform/clock.h"
#include "protocol/command_header.h"
#include "session/hid_session.h"

namespace unithid {

std::int32_t HidSession::send_header(const std::uint8_t* header) {
    std::uint8_t block[kBlockSize] = {};  // bytes 13 to 63 stay 0
    std::memcpy(block, header, kHeaderSize);
    return write_block(block) == -1 ? 1 : 0;
}

std::int32_t HidSession::send_command(CommandType type, std::uint32_t address,
                                      std::uint32_t length, std::uint32_t value) {
    Header header;
    switch (type) {
        case CommandType::memory_write:
        case CommandType::memory_read:
            header = memory_header(type, address, length, value);
            break;
        case CommandType::clock_update: {
            std::tm local{};
            if (!platform::local_time_now(local)) return 1;  // nothing is sent
            header = clock_header(local);
            break;
        }
        default:
            header = filler_header(type);
            break;
    }
    const std::int32_t result = send_header(header.data());
    // A unit told to reset may leave the bus before the write completes.
    return type == CommandType::reset ? 0 : result;
}

}  // namespace unithid
