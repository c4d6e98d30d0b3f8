// SPDX-License-Identifier: MIT
#include "image/image_transfer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/console.h"

namespace unithid::image {
namespace {

// Sends an image to the unit's memory and compares the two, reading the image anew in each pass
// instead of holding it. check_image runs first and fills an ImageResult; only if that is ok does
// second_pass scan again, now into a sink that talks to the unit. PageWriter and Comparer are
// those sinks: both gather contiguous bytes, act when a buffer is full or the addresses jump, and
// record progress and failure in the ImageResult they share with their caller. Each keeps a last
// partial run, so the caller must call flush() or check() once the scan has ended.
constexpr std::uint32_t kPageSize = 4096;
constexpr std::size_t kChunk = 65535;  // a memory read carries a 16-bit length

// kB/s over at least `shortest` ms (UnitMemory::shortest_rate_ms).
double rate(std::uint64_t bytes, std::uint32_t start, std::uint32_t shortest) {
    // The unsigned subtraction stays right when the tick counter wraps between start and now.
    // Bytes per millisecond are kB/s as they stand: 50000 bytes in 200 ms give 250.
    const std::uint32_t elapsed = std::max(platform::tick_ms() - start, shortest);
    return static_cast<double>(static_cast<float>(bytes) / static_cast<float>(elapsed));
}

// An ending of `stopped` is not translated here and leaves `done`, so the caller has to handle it:
// check_image sets `cancelled`, and second_pass returns before it gets here.
ImageResult from_scan(const ScanResult& scan) {
    ImageResult result;
    result.scan = scan;
    result.bytes = scan.bytes;
    if (scan.end == ScanResult::End::bad_image) result.end = ImageResult::End::bad_image;
    if (scan.end == ScanResult::End::file_failed) {
        result.end = ImageResult::End::file_failed;
        result.step = FileStep::read;
        result.problem = scan.problem;
    }
    return result;
}

// The second pass's sink: the data into pages, each page's part written as
// soon as it is whole or the data stop following on.
class PageWriter final : public DataSink {
public:
    PageWriter(UnitMemory& memory, ImageResult& result) : memory_(memory), result_(result) {}
    bool data(std::uint32_t address, const std::uint8_t* bytes, std::size_t size, std::size_t) override {
        // What is held goes out before a jump in address, since a part has a single start address
        // and must be contiguous.
        if (filled_ > 0 && address != at_ + filled_ && !flush()) return false;
        while (size > 0) {
            if (filled_ == 0) at_ = address;
            // Room is counted from the address, not from the buffer. 32 bytes at 0x0FF0 find room
            // for 16, which are sent as one part; the other 16 start a new one at 0x1000. As a
            // part is flushed on reaching the boundary, room is never 0 and filled_ never passes
            // 4096.
            const std::size_t room = kPageSize - (at_ + filled_) % kPageSize;
            const std::size_t take = std::min(room, size);
            std::memcpy(page_ + filled_, bytes, take);
            filled_ += take;
            address += static_cast<std::uint32_t>(take);
            bytes += take;
            size -= take;
            if (take == room && !flush()) return false;
        }
        return true;
    }
    bool flush() {
        if (filled_ == 0) return true;
        // Asked before each part, so a cancel falls between parts and not within one.
        if (!memory_.go_on()) return result_.end = ImageResult::End::cancelled, false;
        print_message(">>> Sending part %d... ", ++part_);
        const Outcome wrote = memory_.write_part(page_, at_, static_cast<std::uint16_t>(filled_));
        if (!wrote.ok()) {
            result_.end = ImageResult::End::unit_failed;
            result_.unit = wrote;
            result_.at = at_;
            return false;
        }
        // Counted only after the write succeeded, so on a failure `moved` leaves out the part that
        // failed.
        result_.moved += filled_;
        filled_ = 0;
        memory_.progress(result_.moved, result_.total);
        return true;
    }

private:
    UnitMemory& memory_;
    ImageResult& result_;
    std::uint8_t page_[kPageSize];
    std::uint32_t at_ = 0;
    std::size_t filled_ = 0;
    int part_ = 0;
};

// The verify pass's sink: the image's runs, up to one memory read each,
// read back from the unit and compared.
class Comparer final : public DataSink, public Arrivals {
public:
    Comparer(UnitMemory& memory, ImageResult& result)
        : memory_(memory), result_(result), want_(new std::uint8_t[kChunk]), got_(new std::uint8_t[kChunk]) {}
    bool data(std::uint32_t address, const std::uint8_t* bytes, std::size_t size, std::size_t) override {
        if (filled_ > 0 && address != at_ + filled_ && !check()) return false;
        while (size > 0) {
            if (filled_ == 0) at_ = address;
            // Unlike the writer, this pays no heed to page boundaries: a run is cut only at kChunk
            // bytes, the most whose length still fits the 16 bits check() casts it to.
            const std::size_t take = std::min(kChunk - filled_, size);
            std::memcpy(want_.get() + filled_, bytes, take);
            filled_ += take;
            address += static_cast<std::uint32_t>(take);
            bytes += take;
            size -= take;
            if (filled_ == kChunk && !check()) return false;
        }
        return true;
    }
    // Progress within a chunk is shown as moved + seen_, while `moved` itself grows only once the
    // whole chunk has compared equal.
    void arrived(std::uint32_t bytes) override {
        seen_ += bytes;
        memory_.progress(result_.moved + seen_, result_.total);
    }
    // The chunk is read again from its start: what came of it is counted anew.
    void restarted() override { seen_ = 0; }
    bool check();

private:
    UnitMemory& memory_;
    ImageResult& result_;
    std::unique_ptr<std::uint8_t[]> want_, got_;
    std::uint32_t at_ = 0;
    std::size_t filled_ = 0;
    std::uint64_t seen_ = 0;
};

bool Comparer::check() {
    if (filled_ == 0) return true;
    seen_ = 0;
    const Outcome got = memory_.read_chunk(got_.get(), at_, static_cast<std::uint16_t>(filled_), *this);
    if (!got.ok()) {
        // An interrupted read is the user's cancel, not a fault of the unit, though the outcome is
        // kept in both cases.
        result_.end = got.ending == Ending::interrupted ? ImageResult::End::cancelled : ImageResult::End::unit_failed;
        result_.unit = got;
        result_.at = at_;
        return false;
    }
    const auto diff = std::mismatch(want_.get(), want_.get() + filled_, got_.get());
    if (diff.first != want_.get() + filled_) {
        // The offset of the first differing byte turns the chunk's address into that byte's: a
        // chunk at 0x2000 that differs first at index 5 is reported at 0x2005.
        const auto offset = static_cast<std::uint32_t>(diff.first - want_.get());
        result_.end = ImageResult::End::differs;
        result_.at = at_ + offset;
        result_.image_byte = *diff.first;
        result_.unit_byte = *diff.second;
        return false;
    }
    result_.moved += filled_;
    filled_ = 0;
    memory_.progress(result_.moved, result_.total);
    return true;
}

// The pass that sends or compares, once the first has found the image sound.
bool second_pass(Source& source, Format format, std::uint32_t base, DataSink& sink, ImageResult& result) {
    const ScanResult again = scan(source, format, base, sink);
    // When the sink stopped the scan it has already written the reason into `result`, which must
    // not be overwritten here.
    if (again.ok() || again.end == ScanResult::End::stopped) return again.ok();
    // The image changed under the transfer: told as the file it now is.
    const ImageResult changed = from_scan(again);
    // from_scan starts from an empty result, so the progress counts are carried over by hand.
    const std::uint64_t moved = result.moved, total = result.total;
    result = changed;
    result.moved = moved;
    result.total = total;
    return false;
}

// `result` is taken by value and the comparer refers to this copy, so the copy is what must be
// returned. After a load its `moved` already counts the bytes written, and progress runs on from
// there.
ImageResult verify_pass(UnitMemory& memory, Source& source, Format format, std::uint32_t base,
                        ImageResult result) {
    const std::uint32_t start = platform::tick_ms();
    result.writing = false;
    Comparer comparer(memory, result);
    // The closing check() compares the last run, which is still held if it is shorter than a
    // chunk. It runs only if the scan succeeded.
    if (!second_pass(source, format, base, comparer, result) || !comparer.check()) return result;
    // An empty image never makes the sink report progress, so it is reported once here.
    if (result.total == 0) memory.progress(0, 0);
    if (memory.cancelled_at_the_end()) {
        result.end = ImageResult::End::cancelled;
        return result;
    }
    print_message(">>> Read %llu bytes from device. (%4.2f kB/s)\n", static_cast<unsigned long long>(result.bytes),
                  rate(result.bytes, start, memory.shortest_rate_ms()));
    print_message(">>> Verified %llu bytes: the unit's memory holds the image.\n",
                  static_cast<unsigned long long>(result.bytes));
    return result;
}

// Fits UnitMemory::go_on to the callback check_image takes; the `user` pointer given with it must
// be a UnitMemory.
bool memory_goes_on(void* memory, std::uint64_t, std::uint64_t) { return static_cast<UnitMemory*>(memory)->go_on(); }

}  // namespace

ImageResult check_image(Source& source, Format format, std::uint32_t base, std::vector<Segment>& segments,
                        Watched::GoOn go_on, void* user) {
    Watched watched(source, go_on, user);
    ImageResult result = from_scan(survey(watched, format, base, segments));
    // Set after the scan's own ending, so that a cancel wins over whatever the scan made of the
    // input breaking off.
    if (watched.stopped()) result.end = ImageResult::End::cancelled;
    result.segments = segments.size();
    return result;
}

ImageResult load_image(UnitMemory& memory, Source& source, Format format, std::uint32_t base, bool verify) {
    std::vector<Segment> segments;
    ImageResult result = check_image(source, format, base, segments, memory_goes_on, &memory);
    if (!result.ok()) return result;
    for (const auto& w : result.scan.warnings) print_message(">>> warning: %s: %s\n", source.name(), w.c_str());
    // With verify every byte moves twice: a 1000-byte image has a total of 2000, and writing ends
    // at the halfway mark.
    result.total = result.bytes * (verify ? 2 : 1);
    result.writing = true;
    const std::uint32_t start = platform::tick_ms();
    {
        PageWriter writer(memory, result);
        // The flush sends the last partial page; without it the end of most images would never
        // reach the unit.
        if (!second_pass(source, format, base, writer, result) || !writer.flush()) return result;
    }
    // With verify the transfer is not over yet, and verify_pass does these closing steps itself.
    if (!verify) {
        if (result.total == 0) memory.progress(0, 0);
        if (memory.cancelled_at_the_end()) {
            result.end = ImageResult::End::cancelled;
            return result;
        }
    }
    print_message(">>> Wrote %llu bytes to device. (%4.2f kB/s)\n", static_cast<unsigned long long>(result.bytes),
                  rate(result.bytes, start, memory.shortest_rate_ms()));
    if (!verify) return result;
    return verify_pass(memory, source, format, base, result);
}

ImageResult verify_image(UnitMemory& memory, Source& source, Format format, std::uint32_t base) {
    std::vector<Segment> segments;
    ImageResult result = check_image(source, format, base, segments, memory_goes_on, &memory);
    if (!result.ok()) return result;
    for (const auto& w : result.scan.warnings) print_message(">>> warning: %s: %s\n", source.name(), w.c_str());
    // Each byte is only read back, so it counts once, and `moved` starts from 0.
    result.total = result.bytes;
    return verify_pass(memory, source, format, base, result);
}

}  // namespace unithid::image
