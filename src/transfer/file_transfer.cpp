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
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/image_stream.h"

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

// Puts a region read whole in place of the target.
TransferResult committed(ImageWriter& out, const TransferResult& read, const char* path) {
    if (out.commit()) return read;
    print_message(">>> Could not write %s.\n", path);
    TransferResult failed = file_failed(FileStep::write, out.problem(), read.total);
    failed.moved = read.moved;
    return failed;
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
    if (result.ok() && size == 0) memory.progress(0, 0);
    if (result.ok() && memory.cancelled_at_the_end()) result = cancelled_at_the_end(result);
    buffer.reset();
    // On a failure `out` discards what it wrote (a target written in place
    // keeps what went out).
    if (result.ok()) result = committed(out, result, path);
    result.in_place = out.in_place();
    result.delivered = out.written();
    if (!result.ok()) return result;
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

namespace {

// Where a write's parts come from: the host's buffer, or the file read part
// by part. False (with `result` saying why) when a part cannot be had.
class PartSource {
public:
    virtual const std::uint8_t* part(std::uint32_t offset, std::uint16_t length, TransferResult& result) = 0;

protected:
    ~PartSource() = default;
};

class BufferParts final : public PartSource {
public:
    explicit BufferParts(const std::uint8_t* data) : data_(data) {}
    const std::uint8_t* part(std::uint32_t offset, std::uint16_t, TransferResult&) override { return data_ + offset; }

private:
    const std::uint8_t* data_;
};

// The parts of a region, in order, each within its page.
TransferResult write_parts(UnitMemory& memory, PartSource& parts, std::uint32_t length, std::uint32_t address,
                           PastTheEnd past_the_end) {
    if (!fits(address, length, past_the_end)) return ended(TransferEnd::past_the_end, length);
    TransferResult result = ended(TransferEnd::done, length);
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t sent = 0;
    for (int part = 1; sent < length; ++part) {
        if (!memory.go_on()) {
            result.end = TransferEnd::cancelled;
            return result;
        }
        const std::uint32_t device_address = address + sent;  // wraps past 0xFFFFFFFF
        const std::uint32_t room = kPageSize - device_address % kPageSize;
        const auto part_length = static_cast<std::uint16_t>(std::min(length - sent, room));
        const std::uint8_t* const data = parts.part(sent, part_length, result);
        if (data == nullptr) return result;
        print_message(">>> Sending part %d... ", part);
        const Outcome wrote = memory.write_part(data, device_address, part_length);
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

// The file's parts, read from the file as they are sent, a page at a time.
class StreamParts final : public PartSource {
public:
    StreamParts(ImageStream& in, const char* path) : in_(in), path_(path) {}
    const std::uint8_t* part(std::uint32_t, std::uint16_t length, TransferResult& result) override {
        std::size_t done = 0;
        while (done < length) {
            std::size_t got = 0;
            if (!in_.read(page_ + done, length - done, got) || got == 0) {
                FileProblem problem = in_.problem();
                if (got == 0 && problem.kind == FileProblem::Kind::none) {
                    problem = FileProblem{FileProblem::Kind::shorter, 0};
                    problem.stated = result.total;
                    problem.held = result.moved + done;
                }
                const std::uint64_t moved = result.moved;
                result = file_failed(FileStep::read, problem, result.total);
                result.moved = moved;
                print_message(">>> Could not read %s.\n", path_);
                return nullptr;
            }
            done += got;
        }
        return page_;
    }

private:
    ImageStream& in_;
    const char* path_;
    std::uint8_t page_[kPageSize];
};

// The first pass: the whole file read (and dropped) to its stated length,
// so that one that cannot be read whole is reported before the unit is
// addressed, as when it was read into one buffer.
bool read_through(ImageStream& in, std::uint32_t length, FileProblem& problem) {
    std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[65536]);
    if (!piece) return problem = {FileProblem::Kind::system, 0}, false;
    for (std::uint64_t done = 0; done < length;) {
        std::size_t got = 0;
        if (!in.read(piece.get(), static_cast<std::size_t>(std::min<std::uint64_t>(65536, length - done)), got))
            return problem = in.problem(), false;
        if (got == 0) {
            problem = {FileProblem::Kind::shorter, 0};
            problem.stated = length;
            problem.held = done;
            return false;
        }
        done += got;
    }
    return in.seek(0) || (problem = in.problem(), false);
}

// A file that states no size (a pseudo-file) is read to its end into a
// buffer, up to 4 GiB less one byte: it may not read the same twice.
TransferResult write_pseudo_file(UnitMemory& memory, ImageStream& in, const char* path, std::uint32_t address,
                                 PastTheEnd past_the_end) {
    std::vector<std::uint8_t> content;
    std::uint8_t piece[4096];
    for (;;) {
        std::size_t got = 0;
        if (!in.read(piece, sizeof piece, got)) {
            print_message(">>> Could not open %s.\n", path);
            return file_failed(FileStep::open, in.problem());
        }
        if (got == 0) break;
        if (std::uint64_t{content.size()} + got > 0xFFFFFFFFull) {
            print_message(">>> Could not open %s.\n", path);
            return file_failed(FileStep::open, FileProblem::refusal(FileProblem::Kind::too_large));
        }
        try {
            content.insert(content.end(), piece, piece + got);
        } catch (...) {
            return ended(TransferEnd::no_memory, content.size() + got);
        }
    }
    in.close();
    return write_from_buffer(memory, content.data(), static_cast<std::uint32_t>(content.size()), address,
                             past_the_end);
}

}  // namespace

TransferResult write_from_buffer(UnitMemory& memory, const std::uint8_t* data, std::uint32_t length,
                                 std::uint32_t address, PastTheEnd past_the_end) {
    BufferParts parts(data);
    return write_parts(memory, parts, length, address, past_the_end);
}

// A file is read twice: whole in a first pass that only checks it can be
// read to its end, then a page at a time as its parts are sent. Its lines,
// results and parts are those of a file read into one buffer first, but no
// more of it than a page is held. That buffer is still asked for (and given
// back at once, untouched, so none of it becomes resident): a host whose
// address space cannot hold the file is told so, as before, before the
// unit is addressed.
TransferResult write_from_file(UnitMemory& memory, const char* path, std::uint32_t address,
                               PastTheEnd past_the_end) {
    ImageStream in;
    if (path == nullptr || !in.open(path)) {
        print_message(">>> Could not open %s.\n", shown(path));
        return file_failed(FileStep::open, in.problem());
    }
    if (in.size() > 0xFFFFFFFFull) {
        print_message(">>> Could not open %s.\n", path);
        return file_failed(FileStep::open, FileProblem{FileProblem::Kind::too_large, 0});
    }
    if (in.size() == 0) return write_pseudo_file(memory, in, path, address, past_the_end);
    const auto length = static_cast<std::uint32_t>(in.size());
    if (!allocate(length)) return ended(TransferEnd::no_memory, length);
    FileProblem problem;
    if (!read_through(in, length, problem)) {
        print_message(">>> Could not read %s.\n", path);
        return file_failed(FileStep::read, problem, length);
    }
    StreamParts parts(in, path);
    return write_parts(memory, parts, length, address, past_the_end);
}

}  // namespace unithid
