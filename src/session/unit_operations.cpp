// SPDX-License-Identifier: MIT
#include "session/unit_operations.h"

#include "protocol/control_commands.h"
#include "protocol/memory_transfer.h"
#include "session/call.h"
#include "session/call_memory.h"
#include "session/opening.h"
#include "transfer/file_transfer.h"

namespace unithid::operations {

std::int32_t reset_unit(unithid_unit* unit) noexcept {
    return on_unit(unit, [](Call& call) { return call.fail(send_reset(call.channel())); });
}

std::int32_t refresh_parameters(unithid_unit* unit) noexcept {
    return on_unit(unit, [](Call& call) { return call.fail(send_refresh(call.channel())); });
}

std::int32_t rtc_update(unithid_unit* unit) noexcept {
    return on_unit(unit, [](Call& call) { return call.fail(send_clock(call.channel())); });
}

std::int32_t send_message(unithid_unit* unit, std::uint32_t first, std::uint32_t second) noexcept {
    return on_unit(unit,
                   [=](Call& call) { return call.fail(send_message_values(call.channel(), first, second)); });
}

std::int32_t read_message(unithid_unit* unit, std::uint32_t* first, std::uint32_t* second) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (first == nullptr || second == nullptr)
            return call.fail(UNITHID_E_ARGUMENT, "nowhere to store the message (first or second is NULL)");
        call.channel().set_interrupt(&call.unit().cancel);
        return call.fail(call.heard(read_message_values(call.channel(), *first, *second)));
    });
}

std::int32_t catch_radio_id(unithid_unit* unit, std::uint8_t wait_seconds, bool long_id,
                            std::uint64_t* id) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (id == nullptr) return call.fail(UNITHID_E_ARGUMENT, "nowhere to store the identifier (id is NULL)");
        call.channel().set_interrupt(&call.unit().cancel);
        std::uint64_t caught = 0;
        const Outcome got = call.heard(catch_identifier(call.channel(), wait_seconds, long_id, caught));
        if (got.ending == Ending::interrupted) call.unit().owes_reports = true;
        if (got.ok()) *id = caught;
        return call.fail(got);
    });
}

std::int32_t write_memory(unithid_unit* unit, std::uint32_t address, const void* data,
                          std::uint32_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (data == nullptr && size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "no data to write (data is NULL, size %u)",
                             static_cast<unsigned>(size));
        CallMemory memory(call);
        const TransferResult result = write_from_buffer(memory, static_cast<const std::uint8_t*>(data), size,
                                                        address, memory.past_the_end());
        return transfer_result(call, result, {address, true, nullptr});
    });
}

std::int32_t read_memory(unithid_unit* unit, std::uint32_t address, void* data, std::uint32_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (data == nullptr && size > 0)
            return call.fail(UNITHID_E_ARGUMENT, "nowhere to read into (data is NULL, size %u)",
                             static_cast<unsigned>(size));
        if (size == 0) return UNITHID_OK;
        CallMemory memory(call);
        const TransferResult result =
            read_to_buffer(memory, static_cast<std::uint8_t*>(data), address, size, memory.past_the_end());
        return transfer_result(call, result, {address, false, nullptr});
    });
}

std::int32_t write_from_file(unithid_unit* unit, const char* path, std::uint32_t address) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (path == nullptr && !call.eleven())
            return call.fail(UNITHID_E_ARGUMENT, "no file to write from (path is NULL)");
        CallMemory memory(call);
        const TransferResult result = unithid::write_from_file(memory, path, address, memory.past_the_end());
        return transfer_result(call, result, {address, true, path});
    });
}

std::int32_t read_to_file(unithid_unit* unit, const char* path, std::uint32_t address,
                          std::uint32_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        if (path == nullptr && !call.eleven())
            return call.fail(UNITHID_E_ARGUMENT, "no file to read into (path is NULL)");
        CallMemory memory(call);
        const TransferResult result = unithid::read_to_file(memory, path, address, size, memory.past_the_end());
        return transfer_result(call, result, {address, false, path});
    });
}

std::int32_t write_memory_block(unithid_unit* unit, const std::uint8_t* data, std::uint32_t address,
                                std::uint16_t length) noexcept {
    return on_unit(unit, [=](Call& call) {
        return call.fail(call.heard(unithid::write_memory_block(call.channel(), data, address, length)));
    });
}

std::int32_t read_memory_block(unithid_unit* unit, std::uint8_t* buffer, std::uint32_t address,
                               std::uint16_t size) noexcept {
    return on_unit(unit, [=](Call& call) {
        return call.fail(call.heard(unithid::read_memory_block(call.channel(), buffer, address, size)));
    });
}

std::int32_t connect(unithid_unit* unit) noexcept {
    const std::int32_t result = on_unit(unit, [](Call& call) { return connect_first(call.unit()); });
    if (result == UNITHID_E_NESTED) {
        // Refused for its depth, connect fails as it fails when no unit can
        // be opened, and says so on standard output, the eleven's way
        // whichever call's lines this thread routes (a re-entered connect
        // says nothing).
        StdoutRoute out;
        MessageRoute* const previous = route_messages(&out);
        print_message("Connect failed\n");
        route_messages(previous);
    }
    return result;
}

void disconnect(unithid_unit* unit) noexcept {
    (void)on_unit(unit, [](Call& call) {
        unithid::disconnect(call.unit());
        return UNITHID_OK;
    });
}

}  // namespace unithid::operations
