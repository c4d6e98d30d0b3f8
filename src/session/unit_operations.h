// SPDX-License-Identifier: MIT
// The operations on a unit, for both faces: each runs as one call on the
// unit (session/call.h) over the protocol and transfer layers, and returns
// a result of the handle interface (UNITHID_*), its reason left on the
// unit. The handle interface's exports forward to them as they are; the
// eleven map each result to their own integers (legacy_session.cpp).
#pragma once

#include <cstdint>

#include "session/unit.h"

namespace unithid::operations {

std::int32_t reset_unit(unithid_unit* unit) noexcept;
std::int32_t refresh_parameters(unithid_unit* unit) noexcept;
std::int32_t rtc_update(unithid_unit* unit) noexcept;
std::int32_t send_message(unithid_unit* unit, std::uint32_t first, std::uint32_t second) noexcept;
std::int32_t read_message(unithid_unit* unit, std::uint32_t* first, std::uint32_t* second) noexcept;
std::int32_t catch_radio_id(unithid_unit* unit, std::uint8_t wait_seconds, bool long_id,
                            std::uint64_t* id) noexcept;

// Memory in parts that never cross a page (writes) or chunks of one memory
// read (reads), with progress and cancel.
std::int32_t write_memory(unithid_unit* unit, std::uint32_t address, const void* data,
                          std::uint32_t size) noexcept;
std::int32_t read_memory(unithid_unit* unit, std::uint32_t address, void* data, std::uint32_t size) noexcept;
std::int32_t write_from_file(unithid_unit* unit, const char* path, std::uint32_t address) noexcept;
std::int32_t read_to_file(unithid_unit* unit, const char* path, std::uint32_t address,
                          std::uint32_t size) noexcept;

// One memory exchange of up to 65535 bytes, as it is: no parts, no lines
// of a transfer (the eleven's send_bytearray and recv_bytearray).
std::int32_t write_memory_block(unithid_unit* unit, const std::uint8_t* data, std::uint32_t address,
                                std::uint16_t length) noexcept;
std::int32_t read_memory_block(unithid_unit* unit, std::uint8_t* buffer, std::uint32_t address,
                               std::uint16_t size) noexcept;

// The eleven's connect and disconnect, on their own unit.
std::int32_t connect(unithid_unit* unit) noexcept;
void disconnect(unithid_unit* unit) noexcept;

}  // namespace unithid::operations
