// SPDX-License-Identifier: MIT
// Dumps: the region read a chunk at a time (one memory read each) and each
// chunk written out as it arrives, raw or as text.
#include <algorithm>
#include <memory>

#include "image/image_transfer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/image_file.h"

namespace unithid::image {
namespace {

constexpr std::uint32_t kChunk = 65535;

// Counts a chunk's data as they arrive, for progress.
class Counting final : public Arrivals {
public:
    Counting(UnitMemory& memory, ImageResult& result) : memory_(memory), result_(result) {}
    void arrived(std::uint32_t bytes) override {
        seen_ += bytes;
        memory_.progress(result_.moved + seen_, result_.total);
    }
    // The chunk is read again from its start: what came of it is counted anew.
    void restarted() override { seen_ = 0; }
    void chunk_done(std::uint32_t size) {
        seen_ = 0;
        result_.moved += size;
        memory_.progress(result_.moved, result_.total);
    }

private:
    UnitMemory& memory_;
    ImageResult& result_;
    std::uint64_t seen_ = 0;
};

// The bytes as the format has them.
class Formatter {
public:
    Formatter(Output& out, Format format, std::uint32_t address, std::uint32_t size, int min_address_bytes)
        : out_(out), raw_(format == Format::raw),
          text_(format == Format::raw ? Format::ihex : format, out,
                size == 0 ? address : std::uint64_t{address} + size - 1, min_address_bytes) {}
    bool put(std::uint64_t address, const std::uint8_t* data, std::size_t size) {
        return raw_ ? out_.write(data, size) : text_.put(address, data, size);
    }
    bool finish() { return raw_ || text_.finish(); }

private:
    Output& out_;
    bool raw_;
    TextWriter text_;
};

class FileOutput final : public Output {
public:
    explicit FileOutput(ImageWriter& writer) : writer_(writer) {}
    bool write(const std::uint8_t* data, std::size_t size) override { return writer_.write(data, size); }

private:
    ImageWriter& writer_;
};

}  // namespace

ImageResult dump_image(UnitMemory& memory, Output& out, Format format, std::uint32_t address, std::uint32_t size,
                       int min_address_bytes) {
    ImageResult result;
    result.total = result.bytes = size;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::min(std::max(size, 1u), kChunk)]);
    Formatter formatter(out, format, address, size, min_address_bytes);
    Counting counting(memory, result);
    const std::uint32_t start = platform::tick_ms();
    for (std::uint32_t done = 0; done < size;) {
        const auto chunk = static_cast<std::uint16_t>(std::min(size - done, kChunk));
        const Outcome got = memory.read_chunk(buffer.get(), address + done, chunk, counting);
        if (!got.ok()) {
            result.end =
                got.ending == Ending::interrupted ? ImageResult::End::cancelled : ImageResult::End::unit_failed;
            result.unit = got;
            result.at = address + done;
            return result;
        }
        if (!formatter.put(std::uint64_t{address} + done, buffer.get(), chunk)) {
            result.end = ImageResult::End::file_failed;
            result.step = FileStep::write;
            return result;
        }
        counting.chunk_done(chunk);
        done += chunk;
    }
    if (!formatter.finish()) {
        result.end = ImageResult::End::file_failed;
        result.step = FileStep::write;
        return result;
    }
    if (size == 0) memory.progress(0, 0);
    if (memory.cancelled_at_the_end()) {
        result.end = ImageResult::End::cancelled;
        return result;
    }
    const std::uint32_t elapsed = std::max(platform::tick_ms() - start, memory.shortest_rate_ms());
    print_message(">>> Read %u bytes from device. (%4.2f kB/s)\n", static_cast<unsigned>(size),
                  static_cast<double>(static_cast<float>(size) / static_cast<float>(elapsed)));
    return result;
}

ImageResult dump_to_file(UnitMemory& memory, const char* path, Format format, std::uint32_t address,
                         std::uint32_t size) {
    ImageWriter writer;
    ImageResult result;
    if (!writer.open(path)) {
        print_message(">>> Could not open %s.\n", path);
        result.end = ImageResult::End::file_failed;
        result.step = FileStep::open;
        result.problem = writer.problem();
        return result;
    }
    FileOutput out(writer);
    result = dump_image(memory, out, format, address, size, srec_address_bytes_for(path));
    if (result.end == ImageResult::End::file_failed) result.problem = writer.problem();
    if (result.ok() && !writer.commit()) {
        result.end = ImageResult::End::file_failed;
        result.step = FileStep::write;
        result.problem = writer.problem();
    }
    if (result.end == ImageResult::End::file_failed) print_message(">>> Could not write %s.\n", path);
    return result;
}

}  // namespace unithid::image
