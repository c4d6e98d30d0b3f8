// SPDX-License-Identifier: MIT
// One unit open through the handle interface: its own report channel, its
// own lock, its line sink and progress callback, its cancel flag and the
// reason of its last failed call. The exports (handle_exports.cpp) are
// one-line forwarders to the operations here, which run the same protocol
// and transfer layers as the eleven, over this unit's channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "protocol/outcome.h"
#include "protocol/report_channel.h"
#include "session/call_lock.h"
#include "unithid.h"

// The handle's type, named by the public header in the global namespace.
struct unithid_unit {
    unithid::ReportChannel channel;
    std::string path;
    // A call re-entered on the thread that is in a call on the unit (from a
    // callback, or a signal handler that interrupted the call) is refused
    // at once instead of waiting for itself (session/call_lock.h).
    unithid::CallLock lock;
    std::atomic<bool> cancel{false};
    bool close_pending = false;   // closed from a callback of its own call
    bool owes_reports = false;    // a cancelled read left the unit sending

    std::mutex settings;          // the callbacks, set from any thread
    unithid_lines_fn lines = nullptr;
    void* lines_user = nullptr;
    unithid_progress_fn progress = nullptr;
    void* progress_user = nullptr;

    char reason[512] = "";
    // The system's error code behind the last failed call (errno, or the
    // Windows error code); 0 when the system gave none.
    int system_error = 0;
};

namespace unithid::handle {

// The limit of a reason, with its terminating 0.
inline constexpr std::size_t kReasonSize = sizeof(unithid_unit::reason);

std::int32_t list(unithid_found_fn found, void* user) noexcept;
std::int32_t open(const char* path, unithid_unit** unit) noexcept;
void close(unithid_unit* unit) noexcept;
const char* reason(const unithid_unit* unit) noexcept;
const char* result_name(std::int32_t result) noexcept;
std::int32_t system_error(const unithid_unit* unit) noexcept;
void set_lines(unithid_unit* unit, unithid_lines_fn lines, void* user) noexcept;
void set_progress(unithid_unit* unit, unithid_progress_fn progress, void* user) noexcept;
void cancel(unithid_unit* unit) noexcept;

std::int32_t reset_unit(unithid_unit* unit) noexcept;
std::int32_t refresh_parameters(unithid_unit* unit) noexcept;
std::int32_t rtc_update(unithid_unit* unit) noexcept;
std::int32_t send_message(unithid_unit* unit, std::uint32_t first, std::uint32_t second) noexcept;
std::int32_t read_message(unithid_unit* unit, std::uint32_t* first, std::uint32_t* second) noexcept;
std::int32_t catch_radio_id(unithid_unit* unit, std::uint8_t wait_seconds, bool long_id,
                            std::uint64_t* id) noexcept;
std::int32_t write_memory(unithid_unit* unit, std::uint32_t address, const void* data,
                          std::uint32_t size) noexcept;
std::int32_t read_memory(unithid_unit* unit, std::uint32_t address, void* data,
                         std::uint32_t size) noexcept;
std::int32_t write_from_file(unithid_unit* unit, const char* path, std::uint32_t address) noexcept;
std::int32_t read_to_file(unithid_unit* unit, const char* path, std::uint32_t address,
                          std::uint32_t size) noexcept;

}  // namespace unithid::handle
