// SPDX-License-Identifier: MIT
// File transfer: memory image files (the raw bytes of a region, no header)
// to and from the unit's memory, and the same transfers from and into a
// host's buffer. It reaches the unit only through the two memory operations
// of UnitMemory, so it knows nothing of reports or devices and runs as well
// against a scripted memory. Every transfer says how it ended in a
// TransferResult: nothing is left for its caller to find out afterwards.
#pragma once

#include <cstdint>

#include "platform/image_file.h"
#include "protocol/outcome.h"

namespace unithid {

// Told of a read chunk's data as they arrive (in slices, at least every
// 4096 bytes), so that a transfer counts what arrived before a failure.
class Arrivals {
public:
    virtual void arrived(std::uint32_t bytes) = 0;
    // The chunk is read again from its start (a memory that tries a failed
    // chunk again): what arrived of it no longer counts.
    virtual void restarted() = 0;

protected:
    ~Arrivals() = default;
};

// The unit's memory as file transfer uses it.
class UnitMemory {
public:
    virtual ~UnitMemory() = default;
    // Writes one part of at most 4096 bytes that never crosses a page.
    virtual Outcome write_part(const std::uint8_t* data, std::uint32_t address, std::uint16_t length) = 0;
    // Reads one chunk of at most 65535 bytes, telling `arrivals` of its data
    // as they come. An interrupted read (Ending::interrupted) ends the
    // transfer as cancelled.
    virtual Outcome read_chunk(std::uint8_t* buffer, std::uint32_t address, std::uint16_t size,
                               Arrivals& arrivals) = 0;

    // What a memory may add (the defaults change nothing):
    // Before each part of a write: false cancels the transfer there,
    // between pages.
    virtual bool go_on() { return true; }
    // After each part written and each slice read: the bytes moved so far
    // of `total`. A transfer of 0 bytes that succeeds tells (0, 0) once.
    virtual void progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // Whether a transfer that has moved everything is to end as cancelled
    // all the same (a cancel that came with the last progress), before the
    // file is replaced or the end line printed. By default never.
    virtual bool cancelled_at_the_end() { return false; }
    // The shortest time a rate is taken over, in ms: 0 prints what the
    // division gives for a transfer that took no time (inf, or nan for 0
    // bytes), 1 a number.
    virtual std::uint32_t shortest_rate_ms() const { return 0; }
};

// What a region that runs past address 0xFFFFFFFF does.
enum class PastTheEnd : std::uint8_t {
    wraps,    // it continues at address 0, page by page
    refused,  // the transfer is refused before anything is sent
};

// How a transfer ended.
enum class TransferEnd : std::uint8_t {
    done,
    unit_failed,   // an exchange with the unit failed: `unit` says how
    file_failed,   // a file step failed: `step` and `problem` say which and why
    no_memory,     // no buffer for the transfer could be had
    cancelled,     // go_on said no between pages, or a read was interrupted
    past_the_end,  // the region passes 0xFFFFFFFF and PastTheEnd::refused
};

enum class FileStep : std::uint8_t { none, open, read, write };

struct TransferResult {
    TransferEnd end = TransferEnd::done;
    Outcome unit;                   // unit_failed, and an interrupted read
    FileStep step = FileStep::none; // file_failed
    FileProblem problem;            // file_failed
    std::uint64_t total = 0;        // the bytes the transfer was to move
    std::uint64_t moved = 0;        // the bytes moved before it ended
    // read_to_file into a target written in place (a FIFO, a device), which
    // has no earlier content to keep: how many bytes its reader got, also
    // when the transfer failed or was cancelled.
    bool in_place = false;
    std::uint64_t delivered = 0;
    bool ok() const { return end == TransferEnd::done; }
};

// Reads `size` bytes at `address` into the file `path`, which is replaced
// only once the whole region has arrived intact.
TransferResult read_to_file(UnitMemory& memory, const char* path, std::uint32_t address, std::uint32_t size,
                            PastTheEnd past_the_end);

// Writes the whole file `path` to the unit's memory at `address`.
TransferResult write_from_file(UnitMemory& memory, const char* path, std::uint32_t address,
                               PastTheEnd past_the_end);

// Writes `length` bytes of `data` at `address`, in parts that never cross a
// page, with write_from_file's lines.
TransferResult write_from_buffer(UnitMemory& memory, const std::uint8_t* data, std::uint32_t length,
                                 std::uint32_t address, PastTheEnd past_the_end);

// Reads `size` bytes at `address` into `data` (null only for 0 bytes), with
// read_to_file's lines; after a failure `data` holds what came.
TransferResult read_to_buffer(UnitMemory& memory, std::uint8_t* data, std::uint32_t address,
                              std::uint32_t size, PastTheEnd past_the_end);

}  // namespace unithid
