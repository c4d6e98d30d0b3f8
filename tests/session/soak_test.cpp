// SPDX-License-Identifier: MIT
// A long run of mixed operations in one process against the simulated unit,
// with faults struck at random (seeded) steps: every result is one its
// operation may give, every operation on a sound unit succeeds with the
// right data, the session keeps its device, and the heap and the open file
// descriptors stay flat from start to end.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/memory_transfer.h"
#include "support/files.h"
#include "support/sim_fixture.h"

namespace unithid::testing {
namespace {


constexpr int kOperations = 100000;
// The sanitizer's allocator keeps freed memory in quarantine, so the heap
// cannot be judged there; its leak check judges it instead.
constexpr bool kJudgeHeap = !kSanitised;
constexpr int kWarmUp = 5000;
constexpr std::uint64_t kRadioId = 0xA1B2C3D4E5ull;

// A seeded generator of 32-bit values.
struct Random {
    explicit Random(std::uint32_t seed) : gen(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(gen()); }
    std::mt19937 gen;
};

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
// The C run-time heap's blocks in use, walked.
std::size_t heap_in_use() {
    std::size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    return used;
}
#else
constexpr char kNullDevice[] = "/dev/null";
std::size_t heap_in_use() { return mallinfo2().uordblks; }
#endif

enum class Op {
    reset,
    refresh,
    rtc,
    send_message,
    read_message,
    radio_id,
    long_radio_id,
    send_bytearray,
    recv_bytearray,
    write_from_file,
    read_to_file,
    count
};

// What each operation may give at all, whatever the unit does.
bool possible(Op op, std::int64_t r) {
    switch (op) {
        case Op::reset: return r == 0;
        case Op::refresh:
        case Op::rtc:
        case Op::send_message: return r == 0 || r == 1;
        case Op::read_message: return r >= -2 && r <= 2;
        case Op::radio_id: return r >= 0 && r <= 0xFFFF;
        case Op::long_radio_id: return r >= 0 && r <= 0xFFFFFFFFFFll;
        default: return r >= -1 && r <= 255;
    }
}

class Soak : public ElevenTest {
protected:
    void SetUp() override {
        ElevenTest::SetUp();
        dir_ = scratch_.path();
        use_a_fixed_local_time();
        fresh_unit();
    }

    std::string image() const { return dir_ + "/image.bin"; }
    std::string source() const { return dir_ + "/source.bin"; }

    // After a fault: a unit in a known state, opened afresh.
    void fresh_unit() {
        env().replace_unit();
        unit().set_radio_id(kRadioId, ms(5));
        ASSERT_EQ(pHID.connect(), 0);
    }

    // Strikes one fault at a random step of the coming operation.
    void strike(Random& rng) {
        sim::Unit& u = unit();
        const std::size_t nth = rng() % 4;
        switch (rng() % 10) {
            case 0: u.fail_write(nth, rng() % 2 == 0); break;
            case 1: u.read_error_at(nth); break;
            case 2: u.drop_reply(nth); break;
            case 3: u.delay_reply(ms(1000 + rng() % 3000), nth); break;
            case 4: u.shorten_reply(rng() % 64, nth); break;
            case 5: u.refuse_next(static_cast<std::uint8_t>(1 + rng() % 255)); break;
            case 6: u.omit_marker_next(); break;
            case 7: u.corrupt_next_checksum(); break;
            case 8: u.corrupt_next_read_byte(rng() % 300); break;
            default:
                if (rng() % 2) u.unplug_at_reply(nth);
                else u.on_write(nth, [&u] { u.unplug(); });
                break;
        }
    }

    // Runs one operation. On a sound unit (`clean`) it must succeed with the
    // right data; `why` says what was wrong.
    std::int64_t run(Op op, Random& rng, bool clean, std::string& why) {
        const std::uint32_t address = rng() % 0xF000;
        const std::uint16_t length = static_cast<std::uint16_t>(rng() % 300);
        switch (op) {
            case Op::reset: return pHID.reset_unit();
            case Op::refresh: return pHID.refresh_parameters();
            case Op::rtc: return pHID.rtc_update();
            case Op::send_message: return pHID.send_message(rng(), rng());
            case Op::read_message: {
                const std::uint32_t a = rng(), b = rng();
                if (clean || rng() % 2) unit().volunteer_message(a, b, now() + ms(rng() % 900));
                std::uint32_t first = 0xA5A5A5A5u, second = 0xA5A5A5A5u;
                const std::int32_t r = pHID.read_message(&first, &second);
                if (clean && (r != 0 || first != a || second != b)) why = "wrong message";
                if (r != 0 && (first != 0xA5A5A5A5u || second != 0xA5A5A5A5u))
                    why = "an output written on failure";
                return r;
            }
            case Op::radio_id: {
                const std::int32_t r = pHID.catch_radio_id(0);
                if (clean && r != static_cast<std::int32_t>(kRadioId & 0xFFFF)) why = "wrong id";
                return r;
            }
            case Op::long_radio_id: {
                const std::int64_t r = pHID.catch_long_radio_id(0);
                if (clean && r != static_cast<std::int64_t>(kRadioId)) why = "wrong long id";
                return r;
            }
            case Op::send_bytearray: {
                Bytes data(length);
                for (auto& b : data) b = static_cast<std::uint8_t>(rng());
                const std::int32_t r = pHID.send_bytearray(data.data(), address, length);
                if (clean) {
                    Bytes held(length);
                    unit().memory().read(address, held.data(), held.size());
                    if (r != 0 || held != data) why = "memory write lost";
                }
                return r;
            }
            case Op::recv_bytearray: {
                Bytes buffer(length);
                const std::int32_t r = pHID.recv_bytearray(buffer.data(), address, length);
                if (clean) {
                    Bytes held(length);
                    unit().memory().read(address, held.data(), held.size());
                    if (r != 0 || held != buffer) why = "memory read wrong";
                }
                return r;
            }
            case Op::write_from_file: {
                Bytes data(length * 2u);
                for (auto& b : data) b = static_cast<std::uint8_t>(rng());
                std::ofstream(source(), std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(data.data()),
                           static_cast<std::streamsize>(data.size()));
                const std::int32_t r = pHID.write_from_file(source().c_str(), address);
                if (clean) {
                    Bytes held(data.size());
                    unit().memory().read(address, held.data(), held.size());
                    if (r != 0 || held != data) why = "image write lost";
                }
                return r;
            }
            case Op::read_to_file: {
                const Bytes before = read_file(image());
                const std::uint32_t size = length * 2u;
                const std::int32_t r = pHID.read_to_file(image().c_str(), address, size);
                const Bytes after = read_file(image());
                if (r != 0 && after != before) why = "a failed read changed the image";
                if (clean) {
                    Bytes held(size);
                    unit().memory().read(address, held.data(), held.size());
                    if (r != 0 || after != held) why = "image read wrong";
                }
                return r;
            }
            case Op::count: break;
        }
        return -1000;
    }

    TempDir scratch_{"unithid_soak"};
    std::string dir_;
};

TEST_F(Soak, MixedOperationsWithRandomFaultsGiveOnlyTheirResultsAndStayFlat) {
    Random rng(20261222);
    // Everything printed goes nowhere; the descriptors are counted with
    // standard output already redirected.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open(kNullDevice, O_WRONLY);
    ASSERT_GE(null, 0);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);

    std::size_t descriptors = 0, heap = 0;
    std::string failure;
    int faulted = 0, file_ops = 0;
    for (int i = 0; i < kOperations && failure.empty(); ++i) {
        if (i == kWarmUp) {
            // Measured on a fresh unit, as at the end: its memory pages are
            // the unit's, not the library's.
            fresh_unit();
            descriptors = open_descriptors();
            heap = heap_in_use();
        }
        // File transfers touch the disk (a read syncs its image), so they
        // are a small share of the mix.
        Op op = static_cast<Op>(rng() % static_cast<unsigned>(Op::write_from_file));
        if (rng() % 100 == 0) {
            op = rng() % 2 ? Op::write_from_file : Op::read_to_file;
            ++file_ops;
        }
        const bool fault = rng() % 8 == 0;
        if (fault) {
            strike(rng);
            ++faulted;
        }
        std::string why;
        const std::int64_t r = run(op, rng, !fault, why);
        std::ostringstream where;
        where << "operation " << i << " (kind " << static_cast<int>(op) << (fault ? ", faulted" : "")
              << ") gave " << r;
        if (!possible(op, r)) failure = where.str() + ": not a result it may give";
        else if (!why.empty()) failure = where.str() + ": " + why;
        else if (!pHID.is_open() || env().open_handles != 1) failure = where.str() + ": lost its device";
        if (fault) fresh_unit();
        unit().clear_records();
    }
    fresh_unit();
    const std::size_t descriptors_after = open_descriptors();
    const std::size_t heap_after = heap_in_use();

    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    ASSERT_EQ(failure, "");
    RecordProperty("operations", kOperations);
    RecordProperty("faulted", faulted);
    RecordProperty("file_transfers", file_ops);
    RecordProperty("heap_after_warm_up", std::to_string(heap));
    RecordProperty("heap_at_end", std::to_string(heap_after));
    EXPECT_EQ(descriptors_after, descriptors) << "file descriptors leaked";
    if (kJudgeHeap) {
        // Allow for the allocator's own bookkeeping, not for a leak of even
        // a few bytes an operation.
        EXPECT_LE(heap_after, heap + 16 * 1024)
            << "heap grew from " << heap << " to " << heap_after << " bytes";
    }
}

}  // namespace
}  // namespace unithid::testing
