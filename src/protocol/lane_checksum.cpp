// SPDX-License-Identifier: MIT
#include "protocol/lane_checksum.h"

namespace unithid {

std::uint32_t lane_checksum(const std::uint8_t* data, std::size_t length) {
    const auto& t1 = detail::kPowers[0];
    const auto& t2 = detail::kPowers[1];
    const auto& t3 = detail::kPowers[2];
    const auto& t4 = detail::kPowers[3];
    std::uint8_t lane[4] = {kLaneInit, kLaneInit, kLaneInit, kLaneInit};

    // Sixteen bytes at a time: four bytes for each lane. A lane's four steps
    // T(T(T(T(c ^ a) ^ b) ^ c') ^ d) fold, by linearity, into
    // T4(c ^ a) ^ T3(b) ^ T2(c') ^ T1(d): one dependent lookup per round.
    std::size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const std::uint8_t* p = data + i;
        for (int k = 0; k < 4; ++k) {
            lane[k] = static_cast<std::uint8_t>(t4[lane[k] ^ p[k]] ^ t3[p[k + 4]] ^
                                                t2[p[k + 8]] ^ t1[p[k + 12]]);
        }
    }
    for (; i < length; ++i) {
        std::uint8_t& c = lane[i % 4];
        c = t1[c ^ data[i]];
    }
    return (static_cast<std::uint32_t>(lane[0]) << 24) |
           (static_cast<std::uint32_t>(lane[1]) << 16) |
           (static_cast<std::uint32_t>(lane[2]) << 8) | static_cast<std::uint32_t>(lane[3]);
}

}  // namespace unithid
