// SPDX-License-Identifier: MIT
// ELF images: the bytes of each PT_LOAD segment, at its physical address
// (p_paddr, where a loader puts it; a program may run it from another).
// 32- and 64-bit, either byte order. A segment's bytes are those in the
// file (p_filesz); the rest up to p_memsz is memory the program clears
// itself and is not written.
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

#include "tools/unitctl/image_format.h"

namespace unitctl {
namespace {

class Reader {
public:
    Reader(std::string_view data, bool big) : data_(data), big_(big) {}

    // False when the field lies outside the file.
    bool get(std::uint64_t at, int size, std::uint64_t& value) const {
        if (at > data_.size() || data_.size() - at < static_cast<std::uint64_t>(size)) return false;
        value = 0;
        for (int i = 0; i < size; ++i) {
            const auto k = static_cast<std::size_t>(big_ ? i : size - 1 - i);
            value = value << 8 | static_cast<std::uint8_t>(data_[static_cast<std::size_t>(at) + k]);
        }
        return true;
    }

private:
    std::string_view data_;
    bool big_;
};

ParsedImage elf_error(std::string message) {
    ParsedImage out;
    out.error = ImageError{0, std::move(message)};
    return out;
}

struct Load {
    std::uint64_t address, offset, size;
    std::size_t index;
};

ParsedImage collect(std::string_view data, std::vector<Load> loads) {
    std::stable_sort(loads.begin(), loads.end(), [](const Load& a, const Load& b) { return a.address < b.address; });
    ParsedImage out;
    std::uint64_t end = 0;  // the highest end so far, and whose it is
    std::size_t end_index = 0;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const Load& l = loads[i];
        if (i > 0 && l.address < end)
            return elf_error("program header " + std::to_string(l.index) + " overlaps program header " +
                             std::to_string(end_index));
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data()) + l.offset;
        if (out.segments.empty() || end != l.address)
            out.segments.push_back(Segment{static_cast<std::uint32_t>(l.address), {}});
        end = l.address + l.size;
        end_index = l.index;
        auto& seg = out.segments.back().data;
        seg.insert(seg.end(), bytes, bytes + l.size);
    }
    return out;
}

}  // namespace

bool is_elf(std::string_view data) { return data.size() >= 4 && data.substr(0, 4) == "\x7F" "ELF"; }

ParsedImage parse_elf(std::string_view data) {
    if (!is_elf(data)) return elf_error("not an ELF file (no 7F 45 4C 46 at its start)");
    if (data.size() < 16) return elf_error("ELF header cut short");
    const int cls = static_cast<std::uint8_t>(data[4]), order = static_cast<std::uint8_t>(data[5]);
    if (cls != 1 && cls != 2) return elf_error("ELF class " + std::to_string(cls) + " (neither 32 nor 64 bit)");
    if (order != 1 && order != 2) return elf_error("ELF byte order " + std::to_string(order) + " (unknown)");
    if (data[6] != 1) return elf_error("ELF version " + std::to_string(static_cast<std::uint8_t>(data[6])));
    const bool wide = cls == 2;
    const Reader r(data, order == 2);
    const int word = wide ? 8 : 4;
    std::uint64_t phoff = 0, phentsize = 0, phnum = 0;
    if (!r.get(wide ? 32 : 28, word, phoff) || !r.get(wide ? 54 : 42, 2, phentsize) ||
        !r.get(wide ? 56 : 44, 2, phnum))
        return elf_error("ELF header cut short");
    if (phnum == 0xFFFF) return elf_error("more than 65534 program headers");
    if (phnum > 0 && phentsize < static_cast<std::uint64_t>(wide ? 56 : 32))
        return elf_error("program headers of " + std::to_string(phentsize) + " bytes");
    std::vector<Load> loads;
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + i * phentsize;  // both below 2^32 and 2^16: no overflow
        std::uint64_t type = 0, offset = 0, paddr = 0, filesz = 0, memsz = 0;
        if (phoff > data.size() || !r.get(at, 4, type) || !r.get(at + (wide ? 8 : 4), word, offset) ||
            !r.get(at + (wide ? 24 : 12), word, paddr) || !r.get(at + (wide ? 32 : 16), word, filesz) ||
            !r.get(at + (wide ? 40 : 20), word, memsz))
            return elf_error("program header " + std::to_string(i) + " lies outside the file");
        if (type != 1 || filesz == 0) continue;
        const std::string which = "program header " + std::to_string(i);
        if (filesz > memsz) return elf_error(which + ": more bytes in the file than in memory");
        if (offset > data.size() || data.size() - offset < filesz)
            return elf_error(which + ": its bytes lie outside the file");
        if (paddr > 0xFFFFFFFFull || filesz - 1 > 0xFFFFFFFFull - paddr)
            return elf_error(which + ": its bytes run past address 0xFFFFFFFF");
        loads.push_back(Load{paddr, offset, filesz, static_cast<std::size_t>(i)});
    }
    return collect(data, std::move(loads));
}

}  // namespace unitctl
