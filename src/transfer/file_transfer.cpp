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

}  // namespace

std::int32_t read_to_file(UnitMemory& memory, const char* path, std::uint32_t address,
                          std::uint32_t size) {
    ImageWriter out;
    if (path == nullptr || !out.open(path)) {
        print_message(">>> Could not open %s.\n", shown(path));
        return -1;
    }
    auto buffer = allocate(std::min(size, kMaxChunk));
    if (!buffer) return -1;

    const std::uint32_t start = platform::tick_ms();
    std::uint32_t done = 0;
    do {  // a size of 0 is still one request
        const auto chunk = static_cast<std::uint16_t>(std::min(size - done, kMaxChunk));
        const std::int32_t result = memory.read_chunk(buffer.get(), address + done, chunk);
        if (result != 0) {
            print_message(">>> pHID.recv_bytearray returned error code: %d\n", result);
            return result;  // `out` discards what it wrote
        }
        if (!out.write(buffer.get(), chunk)) {
            print_message(">>> Could not write %s.\n", path);
            return -1;
        }
        done += chunk;
    } while (done < size);

    buffer.reset();
    if (!out.commit()) {
        print_message(">>> Could not write %s.\n", path);
        return -1;
    }
    const std::uint32_t end = platform::tick_ms();
    print_message(">>> Read %u bytes from device. (%4.2f kB/s)\n", static_cast<unsigned>(size),
                  rate(size, start, end));
    return 0;
}

std::int32_t write_from_file(UnitMemory& memory, const char* path, std::uint32_t address) {
    ImageReader in;
    if (path == nullptr || !in.open(path)) {
        print_message(">>> Could not open %s.\n", shown(path));
        return -1;
    }
    const std::uint32_t length = in.length();
    auto buffer = allocate(length);
    if (!buffer) return -1;
    if (!in.read_all(buffer.get())) {
        print_message(">>> Could not read %s.\n", path);
        return -1;
    }
    in.close();

    const std::uint32_t start = platform::tick_ms();
    std::uint32_t sent = 0;
    for (int part = 1; sent < length; ++part) {
        print_message(">>> Sending part %d... ", part);
        const std::uint32_t device_address = address + sent;  // wraps past 0xFFFFFFFF
        const std::uint32_t room = kPageSize - device_address % kPageSize;
        const auto part_length = static_cast<std::uint16_t>(std::min(length - sent, room));
        const std::int32_t result =
            memory.write_part(buffer.get() + sent, device_address, part_length);
        if (result != 0) {
            print_message(">>> pHID.send_bytearray returned error code: %d\n", result);
            return result;
        }
        sent += part_length;
    }
    buffer.reset();
    const std::uint32_t end = platform::tick_ms();
    print_message(">>> Wrote %u bytes to device. (%4.2f kB/s)\n", static_cast<unsigned>(length),
                  rate(length, start, end));
    return 0;
}

}  // namespace unithid
