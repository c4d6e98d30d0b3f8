// SPDX-License-Identifier: MIT
// The drop-in hidapi (libhidapi-sim.so), loaded as a host that brings its own
// protocol code loads hidapi: by dlopen, by hidapi's names. Over two
// zero-latency units, so nothing here waits.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/hid_device_info.h"

namespace {

using DeviceInfo = unithid::common::HidDeviceInfo;

// Loads the shared library once for the suite and calls it by symbol name, as a program not linked
// against hidapi would. The environment is set before the load, and the resulting handle is shared
// by the tests. Each lookup goes through dlsym, and the small wrappers turn the looked-up
// functions into ordinary calls. A test that opens a device closes it itself, so the next test can
// start with a fresh handle.
class HidapiDropin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("UNITHID_SIM_LINK", "none", 1);
        setenv("UNITHID_SIM_UNITS", "2", 1);
        // RTLD_NOW makes an unresolved symbol fail here rather than at some later call. RTLD_LOCAL
        // keeps the hid_ names out of the global scope, so they are reached through dlsym.
        handle = dlopen(UNITHID_HIDAPI_DROPIN, RTLD_NOW | RTLD_LOCAL);
    }
    // A fatal failure in SetUp skips the test body, so the tests can use the handle without
    // checking it again.
    void SetUp() override { ASSERT_NE(handle, nullptr) << dlerror(); }

    template <typename Fn>
    static Fn fn(const char* name) {
        void* p = dlsym(handle, name);
        Fn f = nullptr;
        // The pointer is copied bytewise because C++ only conditionally supports casting void* to
        // a function pointer. A missing name leaves f null, so a caller that invokes the result at
        // once relies on the symbol being exported.
        if (p != nullptr) std::memcpy(&f, &p, sizeof f);
        return f;
    }
    using Device = void*;
    Device open_path(const char* path) { return fn<Device (*)(const char*)>("hid_open_path")(path); }
    int write(Device d, const std::vector<std::uint8_t>& report) {
        return fn<int (*)(Device, const unsigned char*, size_t)>("hid_write")(d, report.data(),
                                                                             report.size());
    }
    int read(Device d, std::vector<std::uint8_t>& buffer) {
        // The filler is neither 0 nor 0x55, so a byte the library left unwritten can't pass for an
        // expected one.
        buffer.assign(65, 0xEE);
        return fn<int (*)(Device, unsigned char*, size_t)>("hid_read")(d, buffer.data(),
                                                                      buffer.size());
    }
    void close(Device d) { fn<void (*)(Device)>("hid_close")(d); }

    static void* handle;
};
void* HidapiDropin::handle = nullptr;

TEST_F(HidapiDropin, ExportsEveryFunctionAHidapiBindingCalls) {
    for (const char* name :
         {"hid_init", "hid_exit", "hid_enumerate", "hid_free_enumeration", "hid_open",
          "hid_open_path", "hid_write", "hid_read", "hid_read_timeout", "hid_set_nonblocking",
          "hid_close", "hid_error", "hid_get_manufacturer_string", "hid_get_product_string",
          "hid_get_serial_number_string", "hid_get_indexed_string", "hid_send_feature_report",
          "hid_get_feature_report"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(dlsym(handle, name), nullptr);
    }
}

TEST_F(HidapiDropin, EnumeratesEachUnitAndOpensItByItsPath) {
    const auto enumerate = fn<unithid::common::HidEnumerateFn>("hid_enumerate");
    const auto free_enumeration = fn<unithid::common::HidFreeEnumerationFn>("hid_free_enumeration");
    const auto serial_of = fn<int (*)(Device, wchar_t*, size_t)>("hid_get_serial_number_string");
    // A vendor or product of 0 matches anything; 0x046D differs from the units' 0x0403, so the
    // list is empty, which is a null pointer.
    EXPECT_EQ(enumerate(0x046D, 0), nullptr) << "another vendor";

    DeviceInfo* list = enumerate(0, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(list->next->next, nullptr);
    // Paths and serial numbers are copied out here because the list's strings are gone after
    // free_enumeration, and the loop below still needs them.
    const std::vector<std::string> paths = {list->path, list->next->path};
    EXPECT_EQ(paths, (std::vector<std::string>{"sim:unit", "sim:unit2"}));
    const std::vector<std::wstring> serials = {list->serial_number, list->next->serial_number};
    for (const DeviceInfo* i = list; i != nullptr; i = i->next) {
        EXPECT_EQ(i->vendor_id, 0x0403);
        EXPECT_EQ(i->product_id, 0xDA91);
    }
    free_enumeration(list);

    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        Device d = open_path(paths[i].c_str());
        ASSERT_NE(d, nullptr);
        // The length passed with this buffer counts wide characters, not bytes.
        wchar_t serial[64] = {};
        EXPECT_EQ(serial_of(d, serial, 64), 0);
        EXPECT_EQ(std::wstring(serial), serials[i]) << "the handle is the listed unit's";
        wchar_t product[64] = {};
        EXPECT_EQ(fn<int (*)(Device, wchar_t*, size_t)>("hid_get_product_string")(d, product, 64), 0);
        EXPECT_GT(std::wcslen(product), 0u);
        std::uint8_t feature[8] = {};
        EXPECT_EQ(fn<int (*)(Device, unsigned char*, size_t)>("hid_get_feature_report")(d, feature, 8),
                  -1)
            << "the unit has no feature reports";
        close(d);
    }
    EXPECT_EQ(open_path("/dev/hidraw0"), nullptr);
}

TEST_F(HidapiDropin, AnswersAMemoryReadAndReadsWithoutWaitingWhenNonBlocking) {
    Device d = open_path("sim:unit");
    ASSERT_NE(d, nullptr);
    // memory_read of 3 bytes at 0: type, address, length, value 0, checksum.
    std::vector<std::uint8_t> report(65, 0);
    // One byte of type, four of address, two of length (0, 3) and four of value make up the 11
    // bytes.
    const std::uint8_t header[11] = {2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    unsigned sum = 0;
    for (int i = 0; i < 11; ++i) sum += header[i];
    std::memcpy(report.data() + 1, header, sizeof header);
    // The header bytes sum to 2 + 3 = 5, so the checksum is 0xFFFF - 5 = 0xFFFA, stored high byte
    // first: 0xFF, then 0xFA. Index 0 of the report stays 0 as the report ID, which puts the
    // header at 1 to 11 and the checksum at 12 and 13.
    report[12] = static_cast<std::uint8_t>((0xFFFF - sum) >> 8);
    report[13] = static_cast<std::uint8_t>(0xFFFF - sum);
    ASSERT_EQ(write(d, report), 65);

    std::vector<std::uint8_t> in;
    // The acknowledgement comes first and the data in a second report. Input reports carry no
    // report ID here, hence 64 bytes against the 65 written.
    ASSERT_EQ(read(d, in), 64);
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + 2),
              (std::vector<std::uint8_t>{0x55, 0x00}));
    ASSERT_EQ(read(d, in), 64);
    EXPECT_EQ(std::vector<std::uint8_t>(in.begin(), in.begin() + 3),
              (std::vector<std::uint8_t>{0, 0, 0}))
        << "erased memory";

    // Both reports have been taken by now. In hidapi's default blocking mode another hid_read
    // would wait for input, so the mode must change before the next read.
    ASSERT_EQ(fn<int (*)(Device, int)>("hid_set_nonblocking")(d, 1), 0);
    EXPECT_EQ(read(d, in), 0) << "nothing queued, no wait";
    close(d);
}

}  // namespace
