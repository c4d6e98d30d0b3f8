// SPDX-License-Identifier: MIT
// The simulated library (libunithid-sim.so.1) as a hard-pressed host sees
// it, each case in a child process of its own (limits, a process's end, an
// allocator that fails): loaded and unloaded again and again under a tight
// descriptor limit and a thousand times with nothing left behind, unloaded
// and ended while a call runs on another thread, and out of memory in the
// middle of a transfer. POSIX (dlopen, fork, rlimits).
#include <dlfcn.h>
#include <cstddef>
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
// AddressSanitizer's own count, and LeakSanitizer's check on demand (a
// forked child ends with _exit, where no check runs by itself); their
// headers are not always installed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
extern "C" int __lsan_do_recoverable_leak_check(void);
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
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace unithid::testing {
namespace {

// The simulated library (or the drop-in hidapi), loaded by name as a host
// loads it.
class Library {
public:
    explicit Library(const char* path = UNITHID_SIM_LIBRARY) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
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

struct hid_device_stub;  // hidapi's device, as the drop-in hands it out

// Loads `library` `cycles` times in a child, each time using the second unit
// (`use`, false when that failed) and unloading it again, under a
// descriptor limit that a load keeping its two memory files would reach
// within a dozen cycles; then neither descriptors nor the heap have grown,
// and, under LeakSanitizer, nothing allocated is left unreachable.
// Both the simulated library and the drop-in hidapi are unloaded each time
// (only the shipped library stays loaded once loaded); were the simulated
// one made to stay, its cycles would find it loaded and the drop-in's would
// still show the release.
ChildRun load_cycles(const char* library, const std::string& memory, bool (*use)(Library&, int cycle),
                     int cycles = 150) {
    return run_in_child([&] {
        set_env("UNITHID_SIM_MEMORY", memory);
        set_env("UNITHID_SIM_UNITS", "2");  // two memory files a load
        set_env("UNITHID_SIM_LINK", "none");
        const std::size_t open_before = open_descriptors();
        const rlimit limit{open_before + 24, open_before + 24};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;

        std::size_t heap_after_warm_up = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            Library lib(library);
            if (!lib.loaded()) {
                std::printf("cycle %d: dlopen failed: %s\n", cycle, dlerror());
                return 1;
            }
            if (!use(lib, cycle)) {
                std::printf("cycle %d: the second unit failed\n", cycle);
                return 2;
            }
            if (cycle == 19) heap_after_warm_up = heap_in_use();
        }
        const std::size_t open_after = open_descriptors();
        const std::size_t heap_after = heap_in_use();
        if (open_after != open_before) {
            std::printf("%zu descriptors before, %zu after\n", open_before, open_after);
            return 4;
        }
        // 130 environments kept would be hundreds of KiB; a few KiB of the
        // loader's and the C library's own are allowed. Under
        // AddressSanitizer, whose interceptor of __cxa_atexit keeps a record
        // of each static destructor that a load registers (about 500 bytes a
        // load for any library), LeakSanitizer's check below is the measure.
        if (!kSanitised && heap_after > heap_after_warm_up + 32 * 1024) {
            std::printf("the heap grew by %zu bytes in %d cycles\n", heap_after - heap_after_warm_up, cycles - 20);
            return 5;
        }
#ifdef UNITHID_TEST_ASAN
        if (__lsan_do_recoverable_leak_check() != 0) return 6;  // its report is on standard error
#endif
        return 0;
    });
}

TEST(SimLibrary, LoadingAndUnloadingAgainAndAgainKeepsNeitherMemoryNorMemoryFiles) {
    TempDir dir("unithid_simlib");
    const std::string memory = dir / "unit.mem";
    const ChildRun run = load_cycles(UNITHID_SIM_LIBRARY, memory, [](Library& lib, int cycle) {
        if (lib.fn<decltype(::connect)>("connect")() != 0) return false;
        const auto byte = static_cast<std::uint8_t>(cycle);
        unithid_unit* second = nullptr;
        const bool wrote =
            lib.fn<decltype(unithid_open)>("unithid_open")("sim:unit2", &second) == 0 &&
            lib.fn<decltype(unithid_write_memory)>("unithid_write_memory")(second, 0, &byte, 1) == 0;
        lib.fn<decltype(unithid_close)>("unithid_close")(second);
        lib.fn<decltype(::disconnect)>("disconnect")();
        return wrote;
    });
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
    Bytes first = read_file(memory + ".2");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], 149) << "the last cycle's byte, in the second unit's file";
}

void long_reason_line(void*, const char*) {}

// Each load takes the paths that allocate on the library's own: a unit
// claimed by connect and by a handle, a failed open and a failed file call
// whose reasons are too long for their inline room, a line longer than its
// inline room, and releases them all by closing and unloading.
bool claims_and_long_reasons(Library& lib, int cycle) {
    const std::string long_path = ::testing::TempDir() + "no-such-dir/" + std::string(600, 'r');
    if (lib.fn<decltype(::connect)>("connect")() != 0) return false;
    unithid_unit* second = nullptr;
    auto* open = lib.fn<decltype(unithid_open)>("unithid_open");
    if (open(long_path.c_str(), &second) != UNITHID_E_NO_UNIT || open("sim:unit2", &second) != 0) return false;
    lib.fn<decltype(unithid_set_lines)>("unithid_set_lines")(second, long_reason_line, nullptr);
    const auto byte = static_cast<std::uint8_t>(cycle);
    const bool used =
        lib.fn<decltype(unithid_write_memory)>("unithid_write_memory")(second, 0, &byte, 1) == 0 &&
        lib.fn<decltype(unithid_read_to_file)>("unithid_read_to_file")(second, long_path.c_str(), 0, 1) ==
            UNITHID_E_FILE;
    lib.fn<decltype(unithid_close)>("unithid_close")(second);
    lib.fn<decltype(::disconnect)>("disconnect")();
    return used;
}

TEST(SimLibrary, UnloadedAThousandTimesItLeavesNothingBehind) {
    TempDir dir("unithid_simlib");
    const ChildRun run = load_cycles(UNITHID_SIM_LIBRARY, dir / "unit.mem", claims_and_long_reasons, 1000);
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output << (run.result == 6 ? "LeakSanitizer found a leak" : "");
}

TEST(SimLibrary, TheDropInHidapiLoadedAndUnloadedAgainAndAgainKeepsNothing) {
    TempDir dir("unithid_simlib");
    const std::string memory = dir / "unit.mem";
    const ChildRun run = load_cycles(UNITHID_HIDAPI_DROPIN, memory, [](Library& lib, int) {
        auto* open_path = lib.fn<hid_device_stub*(const char*)>("hid_open_path");
        hid_device_stub* second = open_path != nullptr ? open_path("sim:unit2") : nullptr;
        if (second == nullptr) return false;
        lib.fn<void(hid_device_stub*)>("hid_close")(second);
        return true;
    });
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(memory + ".2")) << "the second unit's memory file";
}

// The process ends (exit from main) while another thread is in the middle
// of a transfer: the library's end must leave what that call uses in place.
TEST(SimLibrary, TheProcessEndsCleanlyWhileAnotherThreadIsInATransfer) {
    const ChildRun run = run_in_child([] {
        set_env("UNITHID_SIM_LINK", "fullspeed");
        // Never unloaded (unloading under a call is another matter): the
        // process ends around it.
        static Library* const kept = new Library;
        Library& lib = *kept;
        unithid_unit* unit = nullptr;
        if (!lib.loaded() || lib.fn<decltype(unithid_open)>("unithid_open")(nullptr, &unit) != 0) return 1;
        static std::atomic<bool> under_way{false};
        lib.fn<decltype(unithid_set_progress)>("unithid_set_progress")(
            unit, [](void*, std::uint64_t, std::uint64_t) { under_way = true; return 0; }, nullptr);
        auto* read_memory = lib.fn<decltype(unithid_read_memory)>("unithid_read_memory");
        constexpr std::uint32_t kSize = 1 << 20;  // 16 s at the link's speed
        static std::uint8_t* const buffer = new std::uint8_t[kSize];  // outlives the process's end
        std::thread([unit, read_memory] { read_memory(unit, 0, buffer, kSize); }).detach();
        while (!under_way) std::this_thread::yield();
        std::exit(0);
    });
    ASSERT_TRUE(run.exited) << "signal " << run.signal << "\n" << run.output;
    EXPECT_EQ(run.result, 0) << run.output;
}

// A host unloads the library while another of its threads is in the middle
// of a transfer: the unload waits for that call to end, then unloads, and
// the call returns (with its result) into a host that goes on.
TEST(SimLibrary, AnUnloadDuringACallOnAnotherThreadWaitsForItAndNothingCrashes) {
    const ChildRun run = run_in_child([] {
        set_env("UNITHID_SIM_LINK", "fullspeed");
        set_env("UNITHID_SIM_MEMORY", "");
        auto* lib = new Library;
        unithid_unit* unit = nullptr;
        if (!lib->loaded() || lib->fn<decltype(unithid_open)>("unithid_open")(nullptr, &unit) != 0) return 1;
        static std::atomic<bool> under_way{false};
        lib->fn<decltype(unithid_set_progress)>("unithid_set_progress")(
            unit, [](void*, std::uint64_t, std::uint64_t) { under_way = true; return 0; }, nullptr);
        auto* read_memory = lib->fn<decltype(unithid_read_memory)>("unithid_read_memory");
        auto* close = lib->fn<decltype(unithid_close)>("unithid_close");
        constexpr std::uint32_t kSize = 32 * 1024;  // half a second at the link's speed
        std::vector<std::uint8_t> buffer(kSize);
        std::atomic<std::int32_t> result{-100};
        std::thread reader([&] {
            result = read_memory(unit, 0, buffer.data(), kSize);
            close(unit);
        });
        while (!under_way) std::this_thread::yield();
        delete lib;  // dlclose, while the read is under way
        reader.join();
        return result.load() == UNITHID_OK ? 0 : 2;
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
