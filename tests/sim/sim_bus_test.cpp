// SPDX-License-Identifier: MIT
// The simulated bus through hidapi's own functions: several units, how
// hid_enumerate lists them and hid_open and hid_open_path pick one, each
// handle bound to its own unit, and two host threads on two units at once
// (counts, handles and hooks shared, units apart, no lock held while the
// clock waits).
#include <hidapi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command_header.h"
#include "protocol/lane_checksum.h"
#include "support/sim_fixture.h"
#include "unithid_sim.h"

namespace unithid::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Listed {
    std::string path;
    std::wstring serial;
    unsigned short vendor = 0, product = 0;
};

std::vector<Listed> enumerate(unsigned short vendor = 0, unsigned short product = 0) {
    std::vector<Listed> out;
    hid_device_info* list = hid_enumerate(vendor, product);
    for (const hid_device_info* i = list; i != nullptr; i = i->next)
        out.push_back({i->path, i->serial_number, i->vendor_id, i->product_id});
    hid_free_enumeration(list);
    return out;
}

// One memory write and its read-back over a handle, as the library sends
// them; false at the first thing that is not as the unit should answer.
class Host {
public:
    explicit Host(hid_device* dev) : dev_(dev) {}

    bool write_memory(std::uint32_t address, const Bytes& data) {
        const auto size = static_cast<std::uint32_t>(data.size());
        if (!command(memory_header(CommandType::memory_write, address, size,
                                   lane_checksum(data.data(), data.size()))))
            return false;
        if (!acknowledged()) return false;
        for (std::size_t at = 0; at < data.size(); at += 64) {
            Bytes block(data.begin() + static_cast<long>(at),
                        data.begin() + static_cast<long>(std::min(data.size(), at + 64)));
            if (!send(block)) return false;
        }
        const Bytes sum = next();
        const std::uint32_t want = lane_checksum(data.data(), data.size());
        return sum.size() == 64 && sum[0] == static_cast<std::uint8_t>(want >> 24) &&
               sum[1] == static_cast<std::uint8_t>(want >> 16) &&
               sum[2] == static_cast<std::uint8_t>(want >> 8) && sum[3] == static_cast<std::uint8_t>(want);
    }

    Bytes read_memory(std::uint32_t address, std::uint32_t size) {
        if (!command(memory_header(CommandType::memory_read, address, size, 0)) || !acknowledged())
            return {};
        Bytes out;
        while (out.size() < size) {
            const Bytes report = next();
            if (report.size() != 64) return {};
            out.insert(out.end(), report.begin(),
                       report.begin() + static_cast<long>(std::min<std::size_t>(64, size - out.size())));
        }
        return out;
    }

private:
    bool send(Bytes block) {
        block.resize(64, 0);
        block.insert(block.begin(), 0x00);  // report ID
        return hid_write(dev_, block.data(), block.size()) == 65;
    }
    bool command(const Header& h) { return send(Bytes(h.begin(), h.end())); }
    Bytes next() {
        std::array<std::uint8_t, 65> buffer{};
        for (int poll = 0; poll < 10; ++poll) {
            const int n = hid_read_timeout(dev_, buffer.data(), buffer.size(), 100);
            if (n < 0) return {};
            if (n > 0) return Bytes(buffer.begin(), buffer.begin() + n);
        }
        return {};
    }
    bool acknowledged() {
        const Bytes ack = next();
        return ack.size() == 64 && ack[0] == 0x55 && ack[1] == 0x00;
    }

    hid_device* dev_;
};

class SimBus : public SimTest {
protected:
    void TearDown() override {
        clock().call_in_waits({});
        SimTest::TearDown();
        env().set_unit_count(1);
    }
};

TEST_F(SimBus, ListsEveryAttachedUnitWithItsOwnPathAndSerialNumber) {
    env().set_unit_count(3);
    const auto all = enumerate();
    ASSERT_EQ(all.size(), 3u);
    const char* paths[] = {"sim:unit", "sim:unit2", "sim:unit3"};
    const wchar_t* serials[] = {L"SIM-0001", L"SIM-0002", L"SIM-0003"};
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(all[i].path, paths[i]);
        EXPECT_TRUE(all[i].serial == serials[i]);
        EXPECT_EQ(all[i].vendor, 0x0403);
        EXPECT_EQ(all[i].product, 0xDA91);
    }
    EXPECT_EQ(enumerate(0x0403, 0xDA91).size(), 3u);
    EXPECT_EQ(enumerate(0x0403, 0).size(), 3u);
    EXPECT_TRUE(enumerate(0x046D, 0).empty()) << "another vendor";
    EXPECT_TRUE(enumerate(0, 0x0001).empty()) << "another product";

    env().unit(1).unplug();
    env().refuse_open(2);
    const auto now_listed = enumerate();
    ASSERT_EQ(now_listed.size(), 2u) << "an unplugged unit is not on the bus";
    EXPECT_EQ(now_listed[1].path, "sim:unit3") << "one this user cannot open is";
    env().refuse_open(2, false);
    EXPECT_EQ(env().calls.device_calls(), 0u);
}

// The bus keeps serial numbers as UTF-8; hidapi's functions give and take
// them as wide strings, outside the Basic Multilingual Plane included (a
// surrogate pair where wchar_t has 16 bits).
TEST_F(SimBus, SerialNumbersGivenAsUtf8ReachTheHostAsWideStrings) {
    env().set_unit_count(2);
    // An e acute, the euro sign and U+1F50C.
    env().set_serial(1, "S\xC3\xA9rie-\xE2\x82\xAC-\xF0\x9F\x94\x8C");
    std::wstring want = L"S\u00E9rie-\u20AC-";
    if (sizeof(wchar_t) == 2) want += L"\xD83D\xDD0C";
    else want += static_cast<wchar_t>(0x1F50C);
    const auto all = enumerate();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].serial == L"SIM-0001");
    EXPECT_TRUE(all[1].serial == want);

    hid_device* dev = hid_open(0x0403, 0xDA91, want.c_str());
    ASSERT_NE(dev, nullptr) << "hid_open finds the unit by the serial number it listed";
    wchar_t serial[32] = {};
    ASSERT_EQ(hid_get_serial_number_string(dev, serial, 32), 0);
    EXPECT_TRUE(std::wstring(serial) == want);
    EXPECT_TRUE(Host(dev).write_memory(0, Bytes(64, 3)));
    EXPECT_EQ(env().unit(1).commands().size(), 1u) << "the second unit answers";
    hid_close(dev);
}

TEST_F(SimBus, EachPathOpensItsOwnUnitAndHidOpenTakesTheFirstAttached) {
    env().set_unit_count(3);
    struct Row {
        const char* what;
        std::size_t unplugged;  // 3: none
        hid_device* (*open)();
        std::size_t want;       // the unit that answers; 3: none opens
    };
    const Row rows[] = {
        {"path of the second unit", 3, [] { return hid_open_path("sim:unit2"); }, 1},
        {"path of the third unit", 3, [] { return hid_open_path("sim:unit3"); }, 2},
        {"path of the first unit", 3, [] { return hid_open_path("sim:unit"); }, 0},
        {"hid_open", 3, [] { return hid_open(0x0403, 0xDA91, nullptr); }, 0},
        {"hid_open, first unplugged", 0, [] { return hid_open(0x0403, 0xDA91, nullptr); }, 1},
        {"hid_open by serial number", 3, [] { return hid_open(0x0403, 0xDA91, L"SIM-0003"); }, 2},
        {"hid_open by an unknown serial", 3, [] { return hid_open(0x0403, 0xDA91, L"SIM-0009"); }, 3},
        {"path of an unplugged unit", 1, [] { return hid_open_path("sim:unit2"); }, 3},
        {"unknown path", 3, [] { return hid_open_path("sim:unit4"); }, 3},
        {"null path", 3, [] { return hid_open_path(nullptr); }, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        env().set_unit_count(3);
        if (row.unplugged < 3) env().unit(row.unplugged).unplug();
        hid_device* dev = row.open();
        if (row.want == 3) {
            EXPECT_EQ(dev, nullptr);
            continue;
        }
        ASSERT_NE(dev, nullptr);
        const Bytes data(64, static_cast<std::uint8_t>(0xA0 + row.want));
        EXPECT_TRUE(Host(dev).write_memory(0x100, data));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(env().unit(i).commands().size(), i == row.want ? 1u : 0u) << "unit " << i;
        }
        Bytes stored(64);
        env().unit(row.want).memory().read(0x100, stored.data(), stored.size());
        EXPECT_EQ(stored, data);
        hid_close(dev);
    }
}

TEST_F(SimBus, AUnitThatCannotBeOpenedStopsHidOpenButNotTheOthers) {
    env().set_unit_count(2);
    env().refuse_open(0);
    EXPECT_EQ(hid_open(0x0403, 0xDA91, nullptr), nullptr)
        << "hidapi opens the first it finds, or nothing";
    EXPECT_EQ(hid_open_path("sim:unit"), nullptr);
    hid_device* second = hid_open_path("sim:unit2");
    EXPECT_NE(second, nullptr);
    hid_close(second);
}

TEST_F(SimBus, AHandleFailsOnceItsUnitIsUnpluggedWhileTheOtherWorksOn) {
    env().set_unit_count(2);
    hid_device* first = hid_open_path("sim:unit");
    hid_device* second = hid_open_path("sim:unit2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    env().unit(0).unplug();
    env().unit(0).plug();
    EXPECT_FALSE(Host(first).write_memory(0, Bytes(64, 1))) << "a handle from before the unplug";
    std::array<std::uint8_t, 65> buffer{};
    EXPECT_EQ(hid_read_timeout(first, buffer.data(), buffer.size(), 100), -1);
    EXPECT_NE(std::wstring(hid_error(first)), L"Success");
    EXPECT_TRUE(Host(second).write_memory(0, Bytes(64, 2)));
    EXPECT_EQ(std::wstring(hid_error(second)), L"Success");

    wchar_t serial[16] = {};
    ASSERT_EQ(hid_get_serial_number_string(second, serial, 16), 0);
    EXPECT_EQ(std::wstring(serial), L"SIM-0002");
    hid_close(first);
    hid_close(second);
    EXPECT_EQ(env().open_handles, 0u);
}

std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const Listed& unit : enumerate()) out.push_back(unit.path);
    return out;
}

// A unit whose first event is an arrival is absent until then; each
// arrival after its first comes at a new path, with its memory; a handle
// from before a departure never reaches the unit again. The control call
// does the same at once.
TEST_F(SimBus, UnitsComeAndGoAsTheScheduleSaysEachArrivalAtANewPath) {
    env().set_unit_count(2);
    const sim::Micros t0 = now();
    env().set_schedule({{t0 + ms(500), 1, true}, {t0 + ms(3000), 1, false}, {t0 + ms(4000), 1, true}});
    EXPECT_EQ(paths(), std::vector<std::string>{"sim:unit"});
    clock().set(t0 + ms(500));
    EXPECT_EQ(paths(), (std::vector<std::string>{"sim:unit", "sim:unit2"}));
    hid_device* before = hid_open_path("sim:unit2");
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(Host(before).write_memory(0x100, Bytes(64, 7)));
    const std::uint64_t changes = env().changes();
    clock().set(t0 + ms(3500));
    EXPECT_EQ(paths(), std::vector<std::string>{"sim:unit"});
    clock().set(t0 + ms(4000));
    EXPECT_EQ(paths(), (std::vector<std::string>{"sim:unit", "sim:unit2#2"}));
    EXPECT_EQ(env().changes(), changes + 2);
    EXPECT_FALSE(Host(before).write_memory(0x100, Bytes(64, 8))) << "a handle from before the departure";
    EXPECT_EQ(hid_open_path("sim:unit2"), nullptr) << "the old path is no more";
    hid_device* after = hid_open_path("sim:unit2#2");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(Host(after).read_memory(0x100, 64), Bytes(64, 7)) << "the same unit, its memory kept";
    hid_close(before);
    hid_close(after);

    EXPECT_EQ(unithid_sim_plug(1, 0), UNITHID_OK);
    EXPECT_EQ(paths(), std::vector<std::string>{"sim:unit2#2"});
    EXPECT_EQ(unithid_sim_plug(1, 1), UNITHID_OK);
    EXPECT_EQ(paths(), (std::vector<std::string>{"sim:unit#2", "sim:unit2#2"}));
    EXPECT_EQ(unithid_sim_plug(3, 1), UNITHID_E_ARGUMENT);
    EXPECT_EQ(unithid_sim_plug(0, 1), UNITHID_E_ARGUMENT);
}

// Two host threads, each on its own unit, writing and reading back pages of
// a pattern of its own, with the hooks of the other's calls running among
// them. The counts are exact, the units' memories and records apart.
TEST_F(SimBus, TwoThreadsOnTwoUnitsShareTheCountsAndNeverMixTheirUnits) {
    env().set_unit_count(2);
    for (std::size_t i = 0; i < 2; ++i) env().unit(i).set_recording(false);
    constexpr int kRounds = 200;
    constexpr std::uint32_t kSize = 256;  // a command, 4 data blocks; then a read of 4 reports
    std::atomic<int> hooks_run{0};
    for (std::size_t nth = 0; nth < 2000; nth += 7) {
        env().before_write(nth, [&] { ++hooks_run; });
        env().before_read(nth, [&] { ++hooks_run; });
    }

    std::atomic<int> failures[2] = {{0}, {0}};
    auto run = [&](std::size_t unit) {
        hid_device* dev = hid_open_path(sim::unit_path(unit).c_str());
        if (dev == nullptr) {
            failures[unit] = kRounds;
            return;
        }
        Host host(dev);
        for (int round = 0; round < kRounds; ++round) {
            Bytes data(kSize);
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(unit * 0x80 + (round + i) % 0x80);
            const auto address = static_cast<std::uint32_t>(round % 16) * kSize;
            if (!host.write_memory(address, data) || host.read_memory(address, kSize) != data)
                ++failures[unit];
        }
        hid_close(dev);
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();

    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    // Per round: 1 + 4 + 1 writes, 1 + 1 + 1 + 4 reads (no poll comes back empty).
    EXPECT_EQ(env().calls.write, 2u * kRounds * 6);
    EXPECT_EQ(env().calls.read, 2u * kRounds * 7);
    EXPECT_EQ(env().calls.open, 2u);
    EXPECT_EQ(env().calls.close, 2u);
    EXPECT_EQ(env().open_handles, 0u);
    EXPECT_EQ(hooks_run, 2 * 286) << "every hook ran once";
    for (std::size_t unit = 0; unit < 2; ++unit) {
        SCOPED_TRACE(unit);
        Bytes all(16 * kSize);
        env().unit(unit).memory().read(0, all.data(), all.size());
        for (std::uint8_t byte : all) ASSERT_EQ(byte & 0x80, unit * 0x80) << "the other unit's data";
        EXPECT_TRUE(env().unit(unit).protocol_errors().empty()) << env().unit(unit).protocol_errors()[0];
        EXPECT_EQ(env().unit(unit).queued_inputs(), 0u);
    }
}

// Where the real clock sleeps, in a write that waits for its frame and in a
// read that waits for its report or its time, no unit is locked: another
// thread could drive any unit meanwhile.
TEST_F(SimBus, TheClockWaitsWithNoUnitLocked) {
    env().set_unit_count(2);
    env().unit(0).set_link_pacing(true);
    hid_device* dev = hid_open_path("sim:unit");
    ASSERT_NE(dev, nullptr);
    int waits = 0, locked = 0;
    clock().call_in_waits([&] {
        ++waits;
        std::thread other([&] {
            for (std::size_t i = 0; i < env().unit_count(); ++i) {
                std::unique_lock<std::mutex> hold(env().unit_lock(i), std::try_to_lock);
                if (!hold.owns_lock()) ++locked;
            }
        });
        other.join();
    });
    Bytes block(65, 0);
    EXPECT_EQ(hid_write(dev, block.data(), block.size()), 65);  // waits for the frame's end
    std::array<std::uint8_t, 65> buffer{};
    EXPECT_EQ(hid_read_timeout(dev, buffer.data(), buffer.size(), 100), 0);  // waits 100 ms
    clock().call_in_waits({});
    EXPECT_GE(waits, 2);
    EXPECT_EQ(locked, 0);
    hid_close(dev);
}

}  // namespace
}  // namespace unithid::testing
