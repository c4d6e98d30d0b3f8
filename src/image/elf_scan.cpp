// SPDX-License-Identifier: MIT
// ELF images: the bytes of each PT_LOAD segment, at its physical address
// (p_paddr, where a loader puts it; a program may run it from another).
// 32- and 64-bit, either byte order. A segment's bytes are those in the
// file (p_filesz); the rest up to p_memsz is memory the program clears
// itself and is not written. The program headers are read one by one, and
// each segment's bytes a piece at a time where they lie in the file, in
// address order.
//
// ELF header, the fields read (offsets for 32 / 64 bit):
//   0   4  magic 7F 'E' 'L' 'F'
//   4   1  class: 1 32-bit, 2 64-bit
//   5   1  data: 1 little-endian, 2 big-endian
//   6   1  version: 1
//   28 / 32   4 / 8  e_phoff      where the program headers are
//   42 / 54   2      e_phentsize  the size of one
//   44 / 56   2      e_phnum      how many (0xFFFF: more, not supported)
// Program header:
//   0         4      p_type (1: PT_LOAD)
//   4 / 8     4 / 8  p_offset     where the bytes are in the file
//   12 / 24   4 / 8  p_paddr
//   16 / 32   4 / 8  p_filesz
//   20 / 40   4 / 8  p_memsz
#include <algorithm>
#include <memory>

#include "image/image_scan.h"

namespace unithid::image {
namespace {

struct Load {
    std::uint64_t address, offset, size;
    std::size_t index;
};

class ElfScan {
public:
    ElfScan(Source& source, std::uint32_t base, DataSink& sink) : source_(source), base_(base), sink_(sink) {}
    ScanResult run();

private:
    bool fault(std::string message) {
        result_.end = ScanResult::End::bad_image;
        result_.message = std::move(message);
        return false;
    }
    bool file_failed() {
        result_.end = ScanResult::End::file_failed;
        result_.problem = source_.problem();
        return false;
    }
    // `size` bytes at `at` of the file into `out`; false (`short_read` set)
    // when the file ends first.
    bool read_at(std::uint64_t at, std::uint8_t* out, std::size_t size, bool& short_read);
    // A field of `size` bytes from `bytes` in the file's byte order.
    std::uint64_t field(const std::uint8_t* bytes, int size) const {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) value = value << 8 | bytes[big_ ? i : size - 1 - i];
        return value;
    }
    bool header();
    bool program_header(std::uint64_t i);
    bool send(const Load& load);

    Source& source_;
    std::uint32_t base_;
    DataSink& sink_;
    ScanResult result_;
    bool big_ = false, wide_ = false;
    std::uint64_t phoff_ = 0, phentsize_ = 0, phnum_ = 0;
    std::vector<Load> loads_;
};

bool ElfScan::read_at(std::uint64_t at, std::uint8_t* out, std::size_t size, bool& short_read) {
    short_read = false;
    if (!source_.seek(at)) return file_failed();
    std::size_t done = 0;
    while (done < size) {
        std::size_t got = 0;
        if (!source_.read(out + done, size - done, got)) return file_failed();
        if (got == 0) return short_read = true, false;
        done += got;
    }
    return true;
}

bool ElfScan::header() {
    std::uint8_t h[64] = {};
    bool short_read = false;
    const bool whole = read_at(0, h, 64, short_read);
    if (!whole && !short_read) return false;
    const std::uint64_t have = whole ? 64 : std::min<std::uint64_t>(source_.size(), 64);
    if (have < 4 || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F')
        return fault("not an ELF file (no 7F 45 4C 46 at its start)");
    if (have < 16) return fault("ELF header cut short");
    if (h[4] != 1 && h[4] != 2) return fault("ELF class " + std::to_string(h[4]) + " (neither 32 nor 64 bit)");
    if (h[5] != 1 && h[5] != 2) return fault("ELF byte order " + std::to_string(h[5]) + " (unknown)");
    if (h[6] != 1) return fault("ELF version " + std::to_string(h[6]));
    wide_ = h[4] == 2;
    big_ = h[5] == 2;
    if (have < (wide_ ? 58u : 46u)) return fault("ELF header cut short");
    phoff_ = field(h + (wide_ ? 32 : 28), wide_ ? 8 : 4);
    phentsize_ = field(h + (wide_ ? 54 : 42), 2);
    phnum_ = field(h + (wide_ ? 56 : 44), 2);
    if (phnum_ == 0xFFFF) return fault("more than 65534 program headers");
    if (phnum_ > 0 && phentsize_ < (wide_ ? 56u : 32u))
        return fault("program headers of " + std::to_string(phentsize_) + " bytes");
    return true;
}

bool ElfScan::program_header(std::uint64_t i) {
    std::uint8_t p[56];
    const std::size_t size = wide_ ? 56 : 32;
    bool short_read = false;
    const std::string which = "program header " + std::to_string(i);
    if (!read_at(phoff_ + i * phentsize_, p, size, short_read))
        return short_read ? fault(which + " lies outside the file") : false;
    const int word = wide_ ? 8 : 4;
    const std::uint64_t type = field(p, 4), offset = field(p + (wide_ ? 8 : 4), word);
    const std::uint64_t paddr = field(p + (wide_ ? 24 : 12), word), filesz = field(p + (wide_ ? 32 : 16), word);
    const std::uint64_t memsz = field(p + (wide_ ? 40 : 20), word);
    if (type != 1 || filesz == 0) return true;
    if (filesz > memsz) return fault(which + ": more bytes in the file than in memory");
    if (offset > source_.size() || source_.size() - offset < filesz)
        return fault(which + ": its bytes lie outside the file");
    if (paddr > 0xFFFFFFFFull || filesz - 1 > 0xFFFFFFFFull - paddr)
        return fault(which + ": its bytes run past address 0xFFFFFFFF");
    if (paddr + base_ + filesz - 1 > 0xFFFFFFFFull)
        return fault(which + ": its bytes at " + hex32(paddr) + " moved by " + hex32(base_) + " run past 0xFFFFFFFF");
    loads_.push_back(Load{paddr, offset, filesz, static_cast<std::size_t>(i)});
    return true;
}

bool ElfScan::send(const Load& load) {
    constexpr std::size_t kPiece = 65536;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
    for (std::uint64_t done = 0; done < load.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, load.size - done));
        bool short_read = false;
        if (!read_at(load.offset + done, buffer.get(), n, short_read))
            return short_read ? fault("program header " + std::to_string(load.index) + ": its bytes lie outside the file")
                              : false;
        result_.bytes += n;
        if (!sink_.data(static_cast<std::uint32_t>(load.address + base_ + done), buffer.get(), n, 0)) {
            result_.end = ScanResult::End::stopped;
            return false;
        }
        done += n;
    }
    return true;
}

ScanResult ElfScan::run() {
    if (!header()) return result_;
    for (std::uint64_t i = 0; i < phnum_; ++i)
        if (!program_header(i)) return result_;
    std::stable_sort(loads_.begin(), loads_.end(), [](const Load& a, const Load& b) { return a.address < b.address; });
    std::uint64_t end = 0;
    std::size_t end_index = 0;
    for (std::size_t i = 0; i < loads_.size(); ++i) {
        if (i > 0 && loads_[i].address < end)
            return fault("program header " + std::to_string(loads_[i].index) + " overlaps program header " +
                         std::to_string(end_index)),
                   result_;
        if (loads_[i].address + loads_[i].size > end) end = loads_[i].address + loads_[i].size, end_index = loads_[i].index;
    }
    for (const Load& load : loads_)
        if (!send(load)) return result_;
    return result_;
}

}  // namespace

ScanResult scan_elf(Source& source, std::uint32_t base, DataSink& sink) { return ElfScan(source, base, sink).run(); }

}  // namespace unithid::image
