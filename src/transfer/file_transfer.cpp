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

namespace unithid {
namespace {

constexpr std::uint32_t kPageSize = 4096;
// A memory read carries a 16-bit length.
constexpr std::uint32_t kMaxChunk = 65535;

// Bytes per millisecond, i.e. kB/s, in single precision from the 32-bit tick
// difference, over at least `shortest` ms (0: an elapsed time of 0 gives
// what the division gives).
double rate(std::uint32_t bytes, std::uint32_t start, std::uint32_t end, std::uint32_t shortest) {
    const std::uint32_t elapsed = std::max(end - start, shortest);
    return static_cast<double>(static_cast<float>(bytes) / static_cast<float>(elapsed));
}

std::unique_ptr<std::uint8_t[]> allocate(std::uint32_t bytes) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes == 0 ? 1 : bytes]);
    if (!buffer) print_message(">>> Could not allocate %u bytes.\n", static_cast<unsigned>(bytes));
    return buffer;
}

const char* shown(const char* path) { return path != nullptr ? path : "(null)"; }

TransferResult ended(TransferEnd end, std::uint64_t total = 0) {
    TransferResult result;
    result.end = end;
    result.total = total;
    return result;
}

TransferResult file_failed(FileStep step, const FileProblem& problem, std::uint64_t total = 0) {
    TransferResult result = ended(TransferEnd::file_failed, total);
    result.step = step;
    result.problem = problem;
    return result;
}

// Whether the region of `total` bytes at `address` may be moved.
bool fits(std::uint32_t address, std::uint64_t total, PastTheEnd past_the_end) {
    return past_the_end == PastTheEnd::wraps || total == 0 || address + (total - 1) <= 0xFFFFFFFFull;
}

// Where a read's chunks go: each is read into room(size), then take()n.
class Destination {
public:
    virtual std::uint8_t* room(std::uint32_t offset, std::uint16_t size) = 0;
    // False (with `result` saying why) when the data cannot be kept.
    virtual bool take(const std::uint8_t* data, std::uint16_t size, TransferResult& result) = 0;

protected:
    ~Destination() = default;
};

// Counts a read's data as they arrive and tells the memory's progress.
class Counted final : public Arrivals {
public:
    Counted(UnitMemory& memory, TransferResult& result) : memory_(memory), result_(result) {}
    void arrived(std::uint32_t bytes) override { moved_to(result_.moved + bytes); }
    void restarted() override { moved_to(chunk_start_); }
    void chunk_begins(std::uint64_t start) { chunk_start_ = start; }
    // A chunk read whole: whatever of it was not told yet counts now.
    void chunk_done(std::uint64_t end) {
        if (result_.moved < end) moved_to(end);
    }

private:
    void moved_to(std::uint64_t moved) {
        result_.moved = moved;
        memory_.progress(moved, result_.total);
    }

    UnitMemory& memory_;
    TransferResult& result_;
    std::uint64_t chunk_start_ = 0;
};

// Reads the region chunk by chunk into `to`; a size of 0 is still one
// request.
TransferResult read_region(UnitMemory& memory, std::uint32_t address, std::uint32_t size, Destination& to,
                           PastTheEnd past_the_end) {
    if (!fits(address, size, past_the_end)) return ended(TransferEnd::past_the_end, size);
    TransferResult result = ended(TransferEnd::done, size);
    Counted counted(memory, result);
    std::uint32_t done = 0;
    do {
        const auto chunk = static_cast<std::uint16_t>(std::min(size - done, kMaxChunk));
        std::uint8_t* const room = to.room(done, chunk);
        counted.chunk_begins(done);
        const Outcome got = memory.read_chunk(room, address + done, chunk, counted);
        if (!got.ok()) {
            result.end = got.ending == Ending::interrupted ? TransferEnd::cancelled : TransferEnd::unit_failed;
            result.unit = got;
            return result;
        }
        counted.chunk_done(static_cast<std::uint64_t>(done) + chunk);
        if (!to.take(room, chunk, result)) return result;
        done += chunk;
    } while (done < size);
    return result;
}

// The image file as a read's destination, through one chunk's buffer.
class FileDestination final : public Destination {
public:
    FileDestination(ImageWriter& out, std::uint8_t* buffer, const char* path)
        : out_(out), buffer_(buffer), path_(path) {}
    std::uint8_t* room(std::uint32_t, std::uint16_t) override { return buffer_; }
    bool take(const std::uint8_t* data, std::uint16_t size, TransferResult& result) override {
        if (out_.write(data, size)) return true;
        const std::uint64_t moved = result.moved;
        result = file_failed(FileStep::write, out_.problem(), result.total);
        result.moved = moved;
        print_message(">>> Could not write %s.\n", path_);
        return false;
    }

private:
    ImageWriter& out_;
    std::uint8_t* buffer_;
    const char* path_;
};

// The host's buffer as a read's destination: each chunk lands in place.
class BufferDestination final : public Destination {
public:
    explicit BufferDestination(std::uint8_t* data) : data_(data) {}
    std::uint8_t* room(std::uint32_t offset, std::uint16_t) override { return data_ + offset; }
    bool take(const std::uint8_t*, std::uint16_t, TransferResult&) override { return true; }

private:
    std::uint8_t* data_;
};

void read_line(const UnitMemory& memory, std::uint32_t size, std::uint32_t start) {
    const std::uint32_t end = platform::tick_ms();
    print_message(">>> Read %u bytes from device. (%4.2f kB/s)\n", static_cast<unsigned>(size),
                  rate(size, start, end, memory.shortest_rate_ms()));
}

// A transfer that moved everything, but whose last progress answer (or a
// cancel that came with it) cancelled it.
TransferResult cancelled_at_the_end(TransferResult result) {
    result.end = TransferEnd::cancelled;
    return result;
}

}  // namespace

TransferResult read_to_file(UnitMemory& memory, const char* path, std::uint32_t address, std::uint32_t size,
                            PastTheEnd past_the_end) {
    ImageWriter out;
    if (path == nullptr || !out.open(path)) {
        print_message(">>> Could not open %s.\n", shown(path));
        return file_failed(FileStep::open, out.problem(), size);
    }
    auto buffer = allocate(std::min(size, kMaxChunk));
    if (!buffer) return ended(TransferEnd::no_memory, size);

    const std::uint32_t start = platform::tick_ms();
    FileDestination to(out, buffer.get(), path);
    TransferResult result = read_region(memory, address, size, to, past_the_end);
    if (!result.ok()) return result;  // `out` discards what it wrote
    if (size == 0) memory.progress(0, 0);
    if (memory.cancelled_at_the_end()) return cancelled_at_the_end(result);
    buffer.reset();
    if (!out.commit()) {
        print_message(">>> Could not write %s.\n", path);
        TransferResult failed = file_failed(FileStep::write, out.problem(), size);
        failed.moved = result.moved;
        return failed;
    }
    read_line(memory, size, start);
    return result;
}

TransferResult read_to_buffer(UnitMemory& memory, std::uint8_t* data, std::uint32_t address,
                              std::uint32_t size, PastTheEnd past_the_end) {
    const std::uint32_t start = platform::tick_ms();
    BufferDestination to(data);
    TransferResult result = read_region(memory, address, size, to, past_the_end);
    if (!result.ok()) return result;
    if (size == 0) memory.progress(0, 0);
    if (memory.cancelled_at_the_end()) return cancelled_at_the_end(result);
    read_line(memory, size, start);
    return result;
}

TransferResult write_from_buffer(UnitMemory& memory, const std::uint8_t* data, std::uint32_t length,
                                 std::uint32_t address, PastTheEnd past_the_end) {
    if (!fits(address, length, past_the_end)) return ended(TransferEnd::past_the_end, length);
    TransferResult result = ended(TransferEnd::done, length);
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t sent = 0;
    for (int part = 1; sent < length; ++part) {
        if (!memory.go_on()) {
            result.end = TransferEnd::cancelled;
            return result;
        }
        print_message(">>> Sending part %d... ", part);
        const std::uint32_t device_address = address + sent;  // wraps past 0xFFFFFFFF
        const std::uint32_t room = kPageSize - device_address % kPageSize;
        const auto part_length = static_cast<std::uint16_t>(std::min(length - sent, room));
        const Outcome wrote = memory.write_part(data + sent, device_address, part_length);
        if (!wrote.ok()) {
            result.end = TransferEnd::unit_failed;
            result.unit = wrote;
            return result;
        }
        sent += part_length;
        result.moved = sent;
        memory.progress(sent, length);
    }
    const std::uint32_t end = platform::tick_ms();
    if (length == 0) memory.progress(0, 0);
    if (memory.cancelled_at_the_end()) return cancelled_at_the_end(result);
    print_message(">>> Wrote %u bytes to device. (%4.2f kB/s)\n", static_cast<unsigned>(length),
                  rate(length, start, end, memory.shortest_rate_ms()));
    return result;
}

TransferResult write_from_file(UnitMemory& memory, const char* path, std::uint32_t address,
                               PastTheEnd past_the_end) {
    ImageReader in;
    if (path == nullptr || !in.open(path)) {
        print_message(">>> Could not open %s.\n", shown(path));
        return file_failed(FileStep::open, in.problem());
    }
    const std::uint32_t length = in.length();
    auto buffer = allocate(length);
    if (!buffer) return ended(TransferEnd::no_memory, length);
    if (!in.read_all(buffer.get())) {
        print_message(">>> Could not read %s.\n", path);
        return file_failed(FileStep::read, in.problem(), length);
    }
    in.close();
    return write_from_buffer(memory, buffer.get(), length, address, past_the_end);
}

}  // namespace unithid
