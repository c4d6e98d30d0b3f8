// SPDX-License-Identifier: MIT
// The public header as C++: extern "C" names with exactly their types.
#include "unithid.h"

#include <type_traits>

static_assert(std::is_same_v<decltype(&connect), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&disconnect), void (*)()>);
static_assert(std::is_same_v<decltype(&reset_unit), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&refresh_parameters), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&rtc_update), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&send_message), int32_t (*)(uint32_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&read_message), int32_t (*)(uint32_t*, uint32_t*)>);
static_assert(std::is_same_v<decltype(&catch_radio_id), int32_t (*)(uint8_t)>);
static_assert(std::is_same_v<decltype(&catch_long_radio_id), int64_t (*)(uint8_t)>);
static_assert(std::is_same_v<decltype(&read_to_file),
                             int32_t (*)(const char*, uint32_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&write_from_file), int32_t (*)(const char*, uint32_t)>);

int main() {
    // Linked against the simulated library: the C names resolve, unmangled.
    const int32_t opened = connect();
    disconnect();
    return opened == 0 ? 0 : 1;
}
