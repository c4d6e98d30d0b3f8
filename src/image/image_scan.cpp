// SPDX-License-Identifier: MIT
// Raw, Intel HEX and S-record scans, and the survey of an image's segments.
//
// Intel HEX record:  :LLAAAATT<data>CC
//   LL  data byte count          AAAA  16-bit offset (MSB first)
//   TT  00 data, 01 end of file, 02 extended segment address (base = value * 16),
//       03 start segment address, 04 extended linear address (upper 16 bits),
//       05 start linear address
//   CC  two's complement of the sum of all bytes before it
// Data under a segment base wrap within their 64 KiB segment; under a
// linear base they run on through the 32-bit address space.
//
// S-record:  S<t>CC<address><data>KK
//   t   0 header, 1/2/3 data with a 16/24/32-bit address, 5/6 count of data
//       records (16/24-bit), 7/8/9 termination with a 32/24/16-bit start address
//   CC  byte count of address, data and checksum
//   KK  ones' complement of the low byte of the sum of count, address and data
//
// Text is read as srec_cat reads it: a final ^Z is no record, an S-record
// file may end without a termination record (with a warning), line ends are
// LF or CR LF (CR alone is refused), a UTF-8 byte-order mark is skipped
// with a warning.
#include "image/image_scan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace unithid::image {
namespace {

constexpr std::size_t kLineBuffer = 65536;
constexpr std::uint64_t kTop = 0xFFFFFFFFull;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with(const char* path, const char* ext) {
    const std::size_t n = std::strlen(path), e = std::strlen(ext);
    if (n < e) return false;
    for (std::size_t i = 0; i < e; ++i)
        if (lower(path[n - e + i]) != ext[i]) return false;
    return true;
}

std::string hex8(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
    return buf;
}

// Each character's value as a hex digit, 0xFF for the others: the records
// are most of what a text image costs to read.
struct HexDigits {
    std::uint8_t value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c) value[c] = 0xFF;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<std::uint8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<std::uint8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    }
};
constexpr HexDigits kHexDigits;

int hex_digit(char c) {
    const std::uint8_t v = kHexDigits.value[static_cast<unsigned char>(c)];
    return v == 0xFF ? -1 : v;
}

// The bytes of a record's hex digits into `out` (room for 260); false when a
// character is not a hex digit, their number is odd or there are too many.
bool hex_bytes(const char* digits, std::size_t count, std::uint8_t* out, std::size_t& bytes) {
    if (count % 2 != 0 || count / 2 > 260) return false;
    bytes = count / 2;
    const auto* d = reinterpret_cast<const unsigned char*>(digits);
    unsigned bad = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned hi = kHexDigits.value[d[2 * i]], lo = kHexDigits.value[d[2 * i + 1]];
        bad |= hi | lo;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return (bad & 0xF0) == 0;
}

struct Line {
    const char* text = nullptr;
    std::size_t size = 0;
};

void trim_blanks(Line& line) {
    while (line.size > 0 && (line.text[line.size - 1] == ' ' || line.text[line.size - 1] == '\t')) --line.size;
}

bool blank(const Line& line) {
    return std::all_of(line.text, line.text + line.size, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The lines of a text image, read a buffer at a time, without their line
// ends. A ^Z that is the file's last byte is no text.
class LineReader {
public:
    explicit LineReader(Source& source) : source_(source), buffer_(new char[kLineBuffer]) {}

    // The next line into `line`; false at the end or on a fault (`result`
    // then says which).
    bool next(Line& line, ScanResult& result);
    std::size_t number() const { return number_; }

private:
    bool fill(ScanResult& result);

    Source& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0, end_ = 0, number_ = 0;
    bool eof_ = false, first_ = true;
};

bool LineReader::fill(ScanResult& result) {
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == kLineBuffer) {
        result.end = ScanResult::End::bad_image;
        result.line = number_ + 1;
        result.message = "a line of more than 65535 characters (no record is so long)";
        return false;
    }
    std::size_t got = 0;
    if (!source_.read(reinterpret_cast<std::uint8_t*>(buffer_.get()) + end_, kLineBuffer - end_, got)) {
        result.end = ScanResult::End::file_failed;
        result.problem = source_.problem();
        return false;
    }
    end_ += got;
    eof_ = got == 0;
    return true;
}

bool LineReader::next(Line& line, ScanResult& result) {
    for (;;) {
        char* const start = buffer_.get() + begin_;
        char* const nl = static_cast<char*>(std::memchr(start, '\n', end_ - begin_));
        std::size_t size = 0;
        if (nl != nullptr) {
            size = static_cast<std::size_t>(nl - start);
            begin_ += size + 1;
        } else if (eof_) {
            size = end_ - begin_;
            begin_ = end_;
            if (size > 0 && start[size - 1] == '\x1A') --size;
            if (size == 0) return false;
        } else {
            if (!fill(result)) return false;
            continue;
        }
        line = {start, size};
        if (first_ && size >= 3 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
            line = {start + 3, size - 3};
            result.warnings.emplace_back("a UTF-8 byte-order mark at the start, skipped");
        }
        first_ = false;
        ++number_;
        if (line.size > 0 && line.text[line.size - 1] == '\r') --line.size;
        if (std::memchr(line.text, '\r', line.size) != nullptr) {
            result.end = ScanResult::End::bad_image;
            result.line = number_;
            result.message = "a line that ends in CR alone (line ends are LF or CR LF)";
            return false;
        }
        return true;
    }
}

// One record's fields, or the reason it is not one.
struct Record {
    int type = 0;
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint8_t bytes[260];
};

bool hex_record(Line line, Record& r, std::string& why) {
    trim_blanks(line);
    if (line.size == 0 || line.text[0] != ':') return why = "a record starts with ':'", false;
    std::size_t n = 0;
    if (!hex_bytes(line.text + 1, line.size - 1, r.bytes, n))
        return why = "not an even number of hex digits after ':'", false;
    if (n < 5) return why = "record too short", false;
    const std::size_t count = r.bytes[0];
    if (n != count + 5)
        return why = "byte count " + std::to_string(count) + " but " + std::to_string(static_cast<long>(n) - 5) +
                     " data bytes",
               false;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum = static_cast<std::uint8_t>(sum + r.bytes[i]);
    const auto want = static_cast<std::uint8_t>(-sum);
    if (want != r.bytes[n - 1])
        return why = "checksum wrong: the record says " + hex8(r.bytes[n - 1]) + ", its bytes give " + hex8(want),
               false;
    r.address = static_cast<std::uint32_t>(r.bytes[1] << 8 | r.bytes[2]);
    r.type = r.bytes[3];
    r.data = r.bytes + 4;
    r.size = count;
    static const int kLength[] = {-1, 0, 2, 4, 2, 4};  // by type; -1: any
    if (r.type > 5) return why = "unknown record type " + std::to_string(r.type), false;
    if (kLength[r.type] >= 0 && r.size != static_cast<std::size_t>(kLength[r.type]))
        return why = "record type " + std::to_string(r.type) + " with " + std::to_string(r.size) + " data bytes",
               false;
    return true;
}

int srec_address_size(int type) {
    static const int kSize[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    return kSize[type];
}

bool srec_record(Line line, Record& r, std::string& why) {
    trim_blanks(line);
    if (line.size < 2 || line.text[0] != 'S' || line.text[1] < '0' || line.text[1] > '9')
        return why = "a record starts with 'S' and a digit", false;
    r.type = line.text[1] - '0';
    if (r.type == 4) return why = "record type S4 is reserved", false;
    std::size_t n = 0;
    if (!hex_bytes(line.text + 2, line.size - 2, r.bytes, n))
        return why = "not an even number of hex digits after 'S" + std::to_string(r.type) + "'", false;
    if (n == 0) return why = "record too short", false;
    const std::size_t count = r.bytes[0];
    if (n != count + 1)
        return why = "byte count " + std::to_string(count) + " but " + std::to_string(n - 1) + " bytes follow", false;
    const auto asize = static_cast<std::size_t>(srec_address_size(r.type));
    if (count < asize + 1) return why = "record too short for its address", false;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) sum = static_cast<std::uint8_t>(sum + r.bytes[i]);
    if (static_cast<std::uint8_t>(~sum) != r.bytes[n - 1])
        return why = "checksum wrong: the record says " + hex8(r.bytes[n - 1]) + ", its bytes give " +
                     hex8(static_cast<std::uint8_t>(~sum)),
               false;
    r.address = 0;
    for (std::size_t i = 0; i < asize; ++i) r.address = r.address << 8 | r.bytes[1 + i];
    r.data = r.bytes + 1 + asize;
    r.size = n - 2 - asize;
    if (r.type >= 5 && r.size > 0) return why = "record type S" + std::to_string(r.type) + " carries no data", false;
    return true;
}

// The state both text scans share: the sink, the base, the result.
class TextScan {
public:
    TextScan(Source& source, std::uint32_t base, DataSink& sink) : lines_(source), base_(base), sink_(sink) {}

    bool fault(std::size_t line, std::string message) {
        result_.end = ScanResult::End::bad_image;
        result_.line = line;
        result_.message = std::move(message);
        if (line == lines_.number() && current_.text != nullptr) {
            result_.record.assign(current_.text, std::min<std::size_t>(current_.size, kRecordShown));
            if (current_.size > kRecordShown) result_.record += "...";
        }
        return false;
    }
    // The line being read, for a fault's record.
    void reading(const Line& line) { current_ = line; }
    // `size` bytes from `address` (before the base) of line `n`.
    bool put(std::uint64_t address, const std::uint8_t* data, std::size_t size, std::size_t n) {
        if (size == 0) return true;
        if (address + size - 1 > kTop) return fault(n, "data run past address 0xFFFFFFFF");
        const std::uint64_t moved = address + base_;
        if (moved + size - 1 > kTop)
            return fault(n, "data at " + hex32(address) + " moved by " + hex32(base_) + " runs past 0xFFFFFFFF");
        result_.bytes += size;
        if (sink_.data(static_cast<std::uint32_t>(moved), data, size, n)) return true;
        result_.end = ScanResult::End::stopped;
        return false;
    }

    static constexpr std::size_t kRecordShown = 44;
    LineReader lines_;
    Line current_;
    std::uint32_t base_;
    DataSink& sink_;
    ScanResult result_;
};

// A HEX data record under a segment base wraps within its 64 KiB segment.
bool put_hex_data(TextScan& s, const Record& r, bool segmented, std::uint32_t segment, std::uint32_t linear,
                  std::size_t n) {
    if (!segmented) return s.put(static_cast<std::uint64_t>(linear) + r.address, r.data, r.size, n);
    const std::size_t first = std::min<std::size_t>(r.size, 0x10000 - r.address);
    return s.put(static_cast<std::uint64_t>(segment) + r.address, r.data, first, n) &&
           s.put(segment, r.data + first, r.size - first, n);
}

ScanResult scan_ihex(Source& source, std::uint32_t base, DataSink& sink) {
    TextScan s(source, base, sink);
    std::uint32_t linear = 0, segment = 0;
    bool segmented = false, ended = false, any = false;
    Line line;
    Record r;
    std::string why;
    while (s.lines_.next(line, s.result_)) {
        const std::size_t n = s.lines_.number();
        if (blank(line)) continue;
        s.reading(line);
        any = true;
        if (ended) return s.fault(n, "text after the end-of-file record"), s.result_;
        if (!hex_record(line, r, why)) return s.fault(n, why), s.result_;
        if (r.type == 0 && !put_hex_data(s, r, segmented, segment, linear, n)) return s.result_;
        if (r.type == 1) ended = true;
        if (r.type == 2) segment = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 4, segmented = true;
        if (r.type == 4) linear = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 16, segmented = false;
        // 3 and 5: a start address, which the unit has no use for.
    }
    if (!s.result_.ok()) return s.result_;
    if (!any) s.fault(1, "the file holds no records");
    else if (!ended) s.fault(s.lines_.number() + 1, "no end-of-file record (:00000001FF)");
    return s.result_;
}

ScanResult scan_srec(Source& source, std::uint32_t base, DataSink& sink) {
    TextScan s(source, base, sink);
    bool ended = false;
    std::size_t data_records = 0;
    Line line;
    Record r;
    std::string why;
    while (s.lines_.next(line, s.result_)) {
        const std::size_t n = s.lines_.number();
        if (blank(line)) continue;
        s.reading(line);
        if (ended) return s.fault(n, "text after the termination record"), s.result_;
        if (!srec_record(line, r, why)) return s.fault(n, why), s.result_;
        if (r.type >= 1 && r.type <= 3) {
            ++data_records;
            if (!s.put(r.address, r.data, r.size, n)) return s.result_;
        } else if ((r.type == 5 || r.type == 6) && r.address != data_records) {
            return s.fault(n, "count record says " + std::to_string(r.address) + " data records, there are " +
                                  std::to_string(data_records)),
                   s.result_;
        } else if (r.type >= 7) {
            ended = true;
        }
    }
    // As srec_cat writes by default: read to the end of the file.
    if (s.result_.ok() && !ended)
        s.result_.warnings.emplace_back("no termination record (S7, S8 or S9): read to the end of the file");
    return s.result_;
}

ScanResult scan_raw(Source& source, std::uint32_t base, DataSink& sink) {
    ScanResult result;
    // What the file states is judged before any of it is read.
    if (source.size() > kTop) {
        result.end = ScanResult::End::file_failed;
        result.problem = {FileProblem::Kind::too_large, 0};
        return result;
    }
    if (source.size() > 0 && base + source.size() - 1 > kTop) {
        result.end = ScanResult::End::bad_image;
        result.message = std::to_string(source.size()) + " bytes at " + hex32(base) + " run past 0xFFFFFFFF";
        return result;
    }
    constexpr std::size_t kPiece = 65536;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
    for (;;) {
        std::size_t got = 0;
        if (!source.read(buffer.get(), kPiece, got)) {
            result.end = ScanResult::End::file_failed;
            result.problem = source.problem();
            return result;
        }
        if (got == 0) return result;
        if (base + result.bytes + got - 1 > kTop) {
            result.end = ScanResult::End::bad_image;
            result.message = "more than " + std::to_string(result.bytes) + " bytes at " + hex32(base) +
                             " run past 0xFFFFFFFF";
            return result;
        }
        const auto at = static_cast<std::uint32_t>(base + result.bytes);
        result.bytes += got;
        if (!sink.data(at, buffer.get(), got, 0)) {
            result.end = ScanResult::End::stopped;
            return result;
        }
    }
}

}  // namespace

std::string hex32(std::uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08" PRIX64, value);
    return buf;
}

const char* format_title(Format format) {
    switch (format) {
        case Format::ihex: return "Intel HEX";
        case Format::srec: return "S-record";
        case Format::elf: return "ELF";
        case Format::raw: break;
    }
    return "raw";
}

Format format_from_extension(const char* path) {
    if (path == nullptr) return Format::raw;
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || dot == name) return Format::raw;
    for (const char* e : {".hex", ".ihex"})
        if (ends_with(name, e) && std::strlen(e) == std::strlen(dot)) return Format::ihex;
    for (const char* e : {".srec", ".s19", ".s28", ".s37"})
        if (ends_with(name, e) && std::strlen(e) == std::strlen(dot)) return Format::srec;
    for (const char* e : {".elf", ".axf"})
        if (ends_with(name, e) && std::strlen(e) == std::strlen(dot)) return Format::elf;
    return Format::raw;
}

int srec_address_bytes_for(const char* path) {
    if (path == nullptr) return 2;
    if (ends_with(path, ".s37")) return 4;
    if (ends_with(path, ".s28")) return 3;
    return 2;
}

namespace {

// Whether `line` reads as a record of its kind, sound or not: ':' or 'S'
// and a digit, then hex digits only (a damaged record is still text of its
// format, to be named by its line rather than sent as raw bytes).
bool record_like(Line line, char start, std::size_t digits) {
    trim_blanks(line);
    std::size_t from = 1;
    if (line.size == 0 || line.text[0] != start) return false;
    if (start == 'S') {
        if (line.size < 2 || line.text[1] < '0' || line.text[1] > '9') return false;
        from = 2;
    }
    if (line.size < from + digits) return false;
    for (std::size_t i = from; i < line.size; ++i)
        if (hex_digit(line.text[i]) < 0) return false;
    return true;
}

}  // namespace

Format format_of_content(const std::uint8_t* data, std::size_t size) {
    if (size >= 4 && std::memcmp(data, "\x7F" "ELF", 4) == 0) return Format::elf;
    const char* text = reinterpret_cast<const char*>(data);
    size = std::min<std::size_t>(size, 1024);
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3, size -= 3;
    while (size > 0) {
        const char* nl = static_cast<const char*>(std::memchr(text, '\n', size));
        Line line{text, nl != nullptr ? static_cast<std::size_t>(nl - text) : size};
        if (line.size > 0 && line.text[line.size - 1] == '\r') --line.size;
        if (!blank(line)) {
            if (record_like(line, ':', 10)) return Format::ihex;
            if (record_like(line, 'S', 6)) return Format::srec;
            return Format::raw;
        }
        if (nl == nullptr) break;
        size -= static_cast<std::size_t>(nl - text) + 1;
        text = nl + 1;
    }
    return Format::raw;
}

ScanResult scan(Source& source, Format format, std::uint32_t base, DataSink& sink) {
    if (!source.seek(0)) {
        ScanResult result;
        result.end = ScanResult::End::file_failed;
        result.problem = source.problem();
        return result;
    }
    switch (format) {
        case Format::ihex: return scan_ihex(source, base, sink);
        case Format::srec: return scan_srec(source, base, sink);
        case Format::elf: return scan_elf(source, base, sink);
        case Format::raw: break;
    }
    return scan_raw(source, base, sink);
}

}  // namespace unithid::image
