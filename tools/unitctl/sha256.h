// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), for the digest of the image a station logs with
// each unit: small, and no library beyond the tool's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace unitctl {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // The digest as 64 lowercase hex digits; the object is spent after it.
    std::string hex();

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t bytes_ = 0;
};

// The digest of the file at `path`, read a buffer at a time; false (with
// the system's reason in `error`) when it cannot be read.
bool sha256_file(const std::string& path, std::string& digest, std::string& error);

}  // namespace unitctl
