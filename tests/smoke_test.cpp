// SPDX-License-Identifier: MIT
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/sim_fixture.h"
#include "unithid.h"

namespace unithid::testing {
namespace {

using Smoke = ElevenTest;

TEST_F(Smoke, ImageRoundTripsThroughTheUnit) {
    open();
    const std::string in = ::testing::TempDir() + "smoke_in.bin";
    const std::string back = ::testing::TempDir() + "smoke_back.bin";
    std::vector<char> image(10000);
    // The factor 7 is odd, so any 256 consecutive bytes all differ, and a byte lost or shifted
    // within them shows in the comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before write_from_file opens it.
    std::ofstream(in, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));

    capture();
    // 0x1F00 lies 256 bytes below 0x2000, and the range ends before 0x4610, so it crosses three
    // 4096-byte boundaries.
    EXPECT_EQ(::write_from_file(in.c_str(), 0x1F00), 0);
    EXPECT_EQ(::read_to_file(back.c_str(), 0x1F00, 10000), 0);
    const std::string out = stop_capture();
    EXPECT_NE(out.find(">>> Sending part 4... Write data CRC correct.\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">>> Read 10000 bytes from device."), std::string::npos) << out;

    std::ifstream f(back, std::ios::binary);
    // Reads to the end of the file, so the comparison also catches a wrong length.
    std::vector<char> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, image);
    EXPECT_TRUE(unit().protocol_errors().empty());
    std::remove(in.c_str());
    std::remove(back.c_str());
}

}  // namespace
}  // namespace unithid::testing
