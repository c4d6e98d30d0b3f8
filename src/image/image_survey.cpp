// SPDX-License-Identifier: MIT
// The first pass over an image: its segments, in address order, for the
// check before the unit is addressed and for the progress's total. Runs are
// kept as the scan gives them, each joined to the one before when it
// follows on; an address given twice is found once they are sorted, and a
// second scan then names the two lines that gave it.
#include <algorithm>

#include "image/image_scan.h"

namespace unithid::image {
namespace {

struct Run {
    std::uint64_t start, end;
};

class Runs final : public DataSink {
public:
    bool data(std::uint32_t address, const std::uint8_t*, std::size_t size, std::size_t) override {
        if (!runs_.empty() && runs_.back().end == address) {
            runs_.back().end += size;
        } else {
            runs_.push_back(Run{address, std::uint64_t{address} + size});
        }
        return true;
    }
    std::vector<Run>& runs() { return runs_; }

private:
    std::vector<Run> runs_;
};

// The lines whose records give `address`, in the file's order (the first two).
class Writers final : public DataSink {
public:
    explicit Writers(std::uint32_t address) : address_(address) {}
    bool data(std::uint32_t address, const std::uint8_t*, std::size_t size, std::size_t line) override {
        if (address_ >= address && address_ - address < size) lines_.push_back(line);
        return lines_.size() < 2;
    }
    std::vector<std::size_t> lines_;

private:
    std::uint32_t address_;
};

// The address given twice, if any: the start of the first run that begins
// before the runs below it end.
bool twice(std::vector<Run>& runs, std::uint64_t& address) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0 && runs[i].start < end) {
            address = runs[i].start;
            return true;
        }
        end = std::max(end, runs[i].end);
    }
    return false;
}

}  // namespace

ScanResult survey(Source& source, Format format, std::uint32_t base, std::vector<Segment>& segments) {
    segments.clear();
    Runs runs;
    ScanResult result = scan(source, format, base, runs);
    if (!result.ok()) return result;
    std::uint64_t address = 0;
    if (twice(runs.runs(), address)) {
        Writers writers(static_cast<std::uint32_t>(address));
        (void)scan(source, format, base, writers);
        result.end = ScanResult::End::bad_image;
        const std::size_t first = writers.lines_.empty() ? 0 : writers.lines_.front();
        result.line = writers.lines_.size() > 1 ? writers.lines_[1] : first;
        result.message = "data for " + hex32(address - base) + " overlap those of line " + std::to_string(first);
        return result;
    }
    for (const Run& run : runs.runs()) {
        if (!segments.empty() && segments.back().address + segments.back().size == run.start)
            segments.back().size += run.end - run.start;
        else
            segments.push_back(Segment{static_cast<std::uint32_t>(run.start), run.end - run.start});
    }
    return result;
}

}  // namespace unithid::image
