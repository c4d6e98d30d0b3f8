/* SPDX-License-Identifier: MIT */
// The simulated unit's memory: a full 32-bit address space. Bytes never
// written read as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace unithid::sim {

inline constexpr std::uint8_t kErased = 0x00;

class Memory {
public:
    virtual ~Memory() = default;
    // Addresses wrap past 0xFFFFFFFF to 0.
    virtual void read(std::uint32_t address, std::uint8_t* out, std::size_t length) = 0;
    virtual void write(std::uint32_t address, const std::uint8_t* data, std::size_t length) = 0;
};

// Pages held in the process, made on first write.
class SparseMemory final : public Memory {
public:
    void read(std::uint32_t address, std::uint8_t* out, std::size_t length) override;
    void write(std::uint32_t address, const std::uint8_t* data, std::size_t length) override;
    std::size_t pages() const { return pages_.size(); }

private:
    static constexpr std::uint32_t kPage = 4096;
    std::unordered_map<std::uint32_t, std::array<std::uint8_t, kPage>> pages_;
};

// Memory backed by a file in which byte i is the unit's address i (a sparse
// file on most file systems), so that what one process writes the next
// reads back. Bytes past the end of the file, and holes, read as 0.
class FileMemory final : public Memory {
public:
    explicit FileMemory(const std::string& path);
    ~FileMemory() override;
    FileMemory(const FileMemory&) = delete;
    FileMemory& operator=(const FileMemory&) = delete;
    bool ok() const { return fd_ >= 0; }
    void read(std::uint32_t address, std::uint8_t* out, std::size_t length) override;
    void write(std::uint32_t address, const std::uint8_t* data, std::size_t length) override;

private:
    int fd_ = -1;
};

}  // namespace unithid::sim
