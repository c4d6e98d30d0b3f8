// SPDX-License-Identifier: MIT
// The simulated library (libunithid-sim.so.1) as a hard-pressed host sees
// it, each case in a child process of its own (limits, a process's end, an
// allocator that fails): loaded and unloaded again and again under a tight
// descriptor limit, ended while a call runs on another thread, and out of
// memory in the middle of a transfer. POSIX (dlopen, fork, rlimits).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define UNITHID_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNITHID_TEST_ASAN 1
#endif
#endif
#ifdef UNITHID_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "unithid.h"

// While armed, every allocation of a size in [fail_from, fail_to] fails, as
// it does when the process's memory runs out: the simulated unit's memory
// pages (4096 bytes and their bookkeeping) are of those sizes, and nothing
// else the test reaches is.
namespace {
std::atomic<bool> allocations_fail{false};
constexpr std::size_t kFailFrom = 4097, kFailTo = 4224;

void* allocate(std::size_t size) {
    if (allocations_fail.load() && size >= kFailFrom && size <= kFailTo) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace unithid::testing {
namespace {

// The simulated library, loaded by name as a host loads it.
class Library {
public:
    Library() : handle_(dlopen(UNITHID_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool loaded() const { return handle_ != nullptr; }

    template <typename Fn>
    Fn* fn(const char* name) {
        void* p = dlsym(handle_, name);
        Fn* f = nullptr;
        if (p != nullptr) std::memcpy(&f, &p, sizeof f);
        return f;
    }

private:
    void* handle_;
};

std::size_t heap_in_use() {
#ifdef UNITHID_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

TEST(SimLibrary, LoadingAndUnloadingAgainAndAgainKeepsNeitherMemoryNorMemoryFiles) {
    TempDir dir("unithid_simlib");
    const std::string memory = dir / "unit.mem";
    const ChildRun run = run_in_child([&] {
        set_env("UNITHID_SIM_MEMORY", memory);
        set_env("UNITHID_SIM_UNITS", "2");  // two memory files a load
        set_env("UNITHID_SIM_LINK", "none");
        // A tight limit: a load that kept its two files would reach it
        // within a dozen cycles.
        const std::size_t open_before = open_descriptors();
        const rlimit limit{open_before + 24, open_before + 24};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;

        std::size_t heap_after_warm_up = 0;
        for (int cycle = 0; cycle < 150; ++cycle) {
            Library lib;
            if (!lib.loaded()) {
                std::printf("cycle %d: dlopen failed: %s\n", cycle, dlerror());
                return 1;
            }
            if (lib.fn<decltype(::connect)>("connect")() != 0) {
                std::printf("cycle %d: connect failed\n", cycle);
                return 2;
            }
            const std::uint8_t byte = static_cast<std::uint8_t>(cycle);
            unithid_unit* second = nullptr;
            if (lib.fn<decltype(unithid_open)>("unithid_open")("sim:unit2", &second) != 0 ||
                lib.fn<decltype(unithid_write_memory)>("unithid_write_memory")(second, 0, &byte, 1) != 0) {
                std::printf("cycle %d: the second unit failed\n", cycle);
                return 3;
            }
            lib.fn<decltype(unithid_close)>("unithid_close")(second);
            lib.fn<decltype(::disconnect)>("disconnect")();
            if (cycle == 19) heap_after_warm_up = heap_in_use();
        }
        const std::size_t open_after = open_descriptors();
        const std::size_t heap_after = heap_in_use();
        if (open_after != open_before) {
            std::printf("%zu descriptors before, %zu after\n", open_before, open_after);
            return 4;
        }
        // 130 environments kept would be hundreds of KiB; a few KiB of the
        // loader's and the C library's own are allowed.
        if (heap_after > heap_after_warm_up + 32 * 1024) {
            std::printf("the heap grew by %zu bytes in 130 cycles\n", heap_after - heap_after_warm_up);
            return 5;
        }
        return 0;
    });
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
    Bytes first = read_file(memory + ".2");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], 149) << "the last cycle's byte, in the second unit's file";
}

// The process ends (exit from main) while another thread is in the middle
// of a transfer: the library's end must leave what that call uses in place.
TEST(SimLibrary, TheProcessEndsCleanlyWhileAnotherThreadIsInATransfer) {
    const ChildRun run = run_in_child([] {
        set_env("UNITHID_SIM_LINK", "fullspeed");
        // Never unloaded (unloading under a call is another matter): the
        // process ends around it.
        auto& lib = *new Library;
        unithid_unit* unit = nullptr;
        if (!lib.loaded() || lib.fn<decltype(unithid_open)>("unithid_open")(nullptr, &unit) != 0) return 1;
        static std::atomic<bool> under_way{false};
        lib.fn<decltype(unithid_set_progress)>("unithid_set_progress")(
            unit, [](void*, std::uint64_t, std::uint64_t) { under_way = true; return 0; }, nullptr);
        auto* read_memory = lib.fn<decltype(unithid_read_memory)>("unithid_read_memory");
        std::thread([unit, read_memory] {
            static std::vector<std::uint8_t> buffer(1 << 20);  // 16 s at the link's speed
            read_memory(unit, 0, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        }).detach();
        while (!under_way) std::this_thread::yield();
        std::exit(0);
    });
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
}

// The simulation itself runs out of memory for a page of the unit's memory:
// the host's call fails, the process goes on, and the unit works again once
// memory is back, with nothing of the failed write stored.
TEST(SimLibrary, AnAllocationFailureInTheUnitsMemoryFailsTheCallNotTheProcess) {
    const ChildRun run = run_in_child([] {
        set_env("UNITHID_SIM_LINK", "none");
        set_env("UNITHID_SIM_MEMORY", "");
        static Library lib;
        unithid_unit* unit = nullptr;
        if (!lib.loaded() || lib.fn<decltype(unithid_open)>("unithid_open")(nullptr, &unit) != 0) return 1;
        auto* write = lib.fn<decltype(unithid_write_memory)>("unithid_write_memory");
        auto* read = lib.fn<decltype(unithid_read_memory)>("unithid_read_memory");
        std::vector<std::uint8_t> image(8192), back(8192, 0xEE);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 1);

        allocations_fail = true;
        const std::int32_t failed = write(unit, 0x4000, image.data(), 8192);
        allocations_fail = false;
        if (failed == 0) return 2;
        if (read(unit, 0x4000, back.data(), 8192) != 0) return 3;
        if (back != std::vector<std::uint8_t>(8192, 0)) return 4;  // nothing stored
        if (write(unit, 0x4000, image.data(), 8192) != 0) return 5;
        if (read(unit, 0x4000, back.data(), 8192) != 0 || back != image) return 6;
        lib.fn<decltype(unithid_close)>("unithid_close")(unit);
        return 0;
    });
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
}

}  // namespace
}  // namespace unithid::testing
