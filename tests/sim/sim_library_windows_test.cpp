// SPDX-License-Identifier: MIT
// The simulated DLL (unithid-sim.dll) as a Windows host loads it: unloaded
// with FreeLibrary while another thread is in the middle of a transfer. The
// POSIX form of these cases is sim_library_test (where the library goes).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "unithid.h"

namespace {

template <typename Fn>
Fn* function_of(HMODULE library, const char* name) {
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

std::atomic<bool> under_way{false};

// The DLL stays loaded once loaded (it pins itself, as the shipped one
// does), so the call returns with its result into a host that goes on, and
// a later LoadLibrary finds the DLL as it was.
TEST(SimLibraryWindows, AFreeLibraryDuringACallOnAnotherThreadLeavesTheDllAndNothingCrashes) {
    _putenv_s("UNITHID_SIM_LINK", "fullspeed");
    _putenv_s("UNITHID_SIM_MEMORY", "");
    const HMODULE library = LoadLibraryA(UNITHID_SIM_LIBRARY);
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    unithid_unit* unit = nullptr;
    ASSERT_EQ(function_of<decltype(unithid_open)>(library, "unithid_open")(nullptr, &unit), UNITHID_OK);
    function_of<decltype(unithid_set_progress)>(library, "unithid_set_progress")(
        unit, [](void*, std::uint64_t, std::uint64_t) { under_way = true; return 0; }, nullptr);
    auto* read_memory = function_of<decltype(unithid_read_memory)>(library, "unithid_read_memory");
    auto* close = function_of<decltype(unithid_close)>(library, "unithid_close");
    constexpr std::uint32_t kSize = 32 * 1024;  // half a second at the link's speed
    std::vector<std::uint8_t> buffer(kSize);
    std::atomic<std::int32_t> result{-100};
    std::thread reader([&] {
        result = read_memory(unit, 0, buffer.data(), kSize);
        close(unit);
    });
    while (!under_way) std::this_thread::yield();
    EXPECT_TRUE(FreeLibrary(library));  // while the read is under way
    reader.join();
    EXPECT_EQ(result.load(), UNITHID_OK);
    EXPECT_EQ(LoadLibraryA(UNITHID_SIM_LIBRARY), library) << "the DLL was unloaded";
}

}  // namespace
