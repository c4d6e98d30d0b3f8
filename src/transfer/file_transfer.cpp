// SPDX-License-Identifier: MIT
// File transfer: memory image files (the raw bytes of a region, no header)
// to and from the unit's memory. Writes go in parts that never cross a
// 4096-byte page; reads go in chunks of at most one memory read each and are
// streamed into a temporary file that replaces the target only when the whole
// region has arrived intact, so a failed read never destroys an earlier image.
#include "transfer/file_transfer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/image_file.h"

namespace unithid {
namespace {

constexpr std::uint32_t kPageSize = 4096;
// A memory read carries a 16-bit length.
constexpr std::uint32_t kMaxChunk = 65535;

// Bytes per millisecond, i.e. kB/s, in single precision from the 32-bit tick
// difference; an elapsed time of 0 gives what the division gives.
double rate(std::uint32_t bytes, std::uint32_t start, std::uint32_t end) {
    const std::uint32_t elapsed = end - start;
    return static_cast<double>(static_cast<float>(bytes) / static_cast<float>(elapsed));
}

std::unique_ptr<std::uint8_t[]> allocate(std::uint32_t bytes) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
    if (!buffer) print_message(">>> Could not allocate %u bytes.\n", static_cast<unsigned>(bytes));
    return buffer;
}

const char* shown(const char* path) { return path != nullptr ? path : "(null)"; }

// Where a read's chunks go: each is read into room(size), then take()n.
class Destination {
public:
    virtual std::uint8_t* room(std::uint32_t offset, std::uint16_t size) = 0;
    virtual bool take(const std::uint8_t* data, std::uint16_t size) = 0;

protected:
    ~Destination() = default;
};

// Reads the region chunk by chunk into `to`: 0 done, else the failed
// chunk's result (after its line), -1 when take() failed, or
// kTransferStopped.
std::int32_t read_region(UnitMemory& memory, std::uint32_t address, std::uint32_t size,
                         Destination& to) {
    if (!memory.begin(address, size)) return kTransferStopped;
    std::uint32_t done = 0;
    do {  // a size of 0 is still one request
        const auto chunk = static_cast<std::uint16_t>(std::min(size - done, kMaxChunk));
        std::uint8_t* const room = to.room(done, chunk);
        const std::int32_t result = memory.read_chunk(room, address + done, chunk);
        if (result == kTransferStopped) return result;
        if (result != 0) {
            print_message(">>> pHID.recv_bytearray returned error code: %d\n", result);
            return result;
        }
        if (!to.take(room, chunk)) return -1;
        done += chunk;
    } while (done < size);
    return 0;
}

// The image file as a read's destination, through one chunk's buffer.
class FileDestination final : public Destination {
public:
    FileDestination(UnitMemory& memory, ImageWriter& out, std::uint8_t* buffer, const char* path)
        : memory_(memory), out_(out), buffer_(buffer), path_(path) {}
    std::uint8_t* room(std::uint32_t, std::uint16_t) override { return buffer_; }
    bool take(const std::uint8_t* data, std::uint16_t size) override {
        if (out_.write(data, size)) return true;
        memory_.file_failed("write", path_);
        print_message(">>> Could not write %s.\n", path_);
        return false;
    }

private:
    UnitMemory& memory_;
    ImageWriter& out_;
    std::uint8_t* buffer_;
    const char* path_;
};

// The host's buffer as a read's destination: each chunk lands in place.
class BufferDestination final : public Destination {
public:
    explicit BufferDestination(std::uint8_t* data) : data_(data) {}
    std::uint8_t* room(std::uint32_t offset, std::uint16_t) override { return data_ + offset; }
    bool take(const std::uint8_t*, std::uint16_t) override { return true; }

private:
    std::uint8_t* data_;
};

}  // namespace

std::int32_t read_to_file(UnitMemory& memory, const char* path, std::uint32_t address,
                          std::uint32_t size) {
    ImageWriter out;
    if (path == nullptr || !out.open(path)) {
        if (path != nullptr) memory.file_failed("open", path);
        print_message(">>> Could not open %s.\n", shown(path));
        return -1;
    }
    auto buffer = allocate(std::min(size, kMaxChunk));
    if (!buffer) return -1;

    const std::uint32_t start = platform::tick_ms();
    FileDestination to(memory, out, buffer.get(), path);
    if (const std::int32_t result = read_region(memory, address, size, to))
        return result;  // `out` discards what it wrote
    buffer.reset();
    if (!out.commit()) {
        memory.file_failed("write", path);
        print_message(">>> Could not write %s.\n", path);
        return -1;
    }
    const std::uint32_t end = platform::tick_ms();
    print_message(">>> Read %u bytes from device. (%4.2f kB/s)\n", static_cast<unsigned>(size),
                  rate(size, start, end));
    return 0;
}

std::int32_t read_to_buffer(UnitMemory& memory, std::uint8_t* data, std::uint32_t address,
                            std::uint32_t size) {
    const std::uint32_t start = platform::tick_ms();
    BufferDestination to(data);
    if (const std::int32_t result = read_region(memory, address, size, to)) return result;
    const std::uint32_t end = platform::tick_ms();
    print_message(">>> Read %u bytes from device. (%4.2f kB/s)\n", static_cast<unsigned>(size),
                  rate(size, start, end));
    return 0;
}

std::int32_t write_from_buffer(UnitMemory& memory, const std::uint8_t* data,
                               std::uint32_t length, std::uint32_t address) {
    if (!memory.begin(address, length)) return kTransferStopped;
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t sent = 0;
    for (int part = 1; sent < length; ++part) {
        if (!memory.go_on()) return kTransferStopped;
        print_message(">>> Sending part %d... ", part);
        const std::uint32_t device_address = address + sent;  // wraps past 0xFFFFFFFF
        const std::uint32_t room = kPageSize - device_address % kPageSize;
        const auto part_length = static_cast<std::uint16_t>(std::min(length - sent, room));
        const std::int32_t result = memory.write_part(data + sent, device_address, part_length);
        if (result != 0) {
            print_message(">>> pHID.send_bytearray returned error code: %d\n", result);
            return result;
        }
        sent += part_length;
    }
    const std::uint32_t end = platform::tick_ms();
    print_message(">>> Wrote %u bytes to device. (%4.2f kB/s)\n", static_cast<unsigned>(length),
                  rate(length, start, end));
    return 0;
}

std::int32_t write_from_file(UnitMemory& memory, const char* path, std::uint32_t address) {
    ImageReader in;
    if (path == nullptr || !in.open(path)) {
        if (path != nullptr) memory.file_failed("open", path);
        print_message(">>> Could not open %s.\n", shown(path));
        return -1;
    }
    const std::uint32_t length = in.length();
    auto buffer = allocate(length);
    if (!buffer) return -1;
    if (!in.read_all(buffer.get())) {
        memory.file_failed("read", path);
        print_message(">>> Could not read %s.\n", path);
        return -1;
    }
    in.close();
    return write_from_buffer(memory, buffer.get(), length, address);
}

}  // namespace unithid
