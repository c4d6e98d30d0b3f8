// SPDX-License-Identifier: MIT
// Intel HEX and Motorola S-record, read and written.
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
#include "tools/unitctl/image_format.h"

#include <algorithm>
#include <cctype>

namespace unitctl {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast comes first because tolower is undefined for negative values, which a plain char
    // above 0x7F can be.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Fills the eight digits from the right, so 0x1A2B gives "0x00001A2B". Bits above the lowest 32
// are dropped.
std::string hex32(std::uint64_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "0x00000000";
    for (int i = 9; i >= 2; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 0xF];
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of a record's hex digits; nothing when a character is not a
// hex digit or their number is odd.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view digits) {
    // No digits at all is an even number and gives an empty vector, so callers test for too few
    // bytes themselves.
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_digit(digits[2 * i]), lo = hex_digit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "3F" gives 3 << 4 | 15 = 63.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

// Lines without their line ends ("\n" or "\r\n"). A final ^Z (the end of
// a file of old DOS tools) is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into text, whose characters must outlive them. Empty lines are kept, so
    // index + 1 is the line number that error messages give.
    std::vector<std::string_view> lines;
    if (!text.empty() && text.back() == '\x1A') text.remove_suffix(1);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // The last line may lack its line end. When the text ends in one, nothing remains after it
        // and no empty line is added.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string hex8(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(v >> 4) & 0xF] + digits[v & 0xF];
}

// What every text image shares before its records are read: a UTF-8
// byte-order mark is skipped (with a warning), and line ends of CR alone,
// which no line-based reader takes, are refused with the line they end.
std::optional<ImageError> prepare_text(std::string_view& text, std::vector<std::string>& warnings) {
    // The mark is removed from the caller's view, so the records are read from the first character
    // after it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
        warnings.push_back("a UTF-8 byte-order mark at the start, skipped");
    }
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        // A CR as the very last character passes, as no line follows it. In CR CR LF the first CR
        // is refused, because the next character is not LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
            return ImageError{line, "a line that ends in CR alone (line ends are LF or CR LF)"};
    }
    return std::nullopt;
}

// An empty line counts as blank too, since all_of holds for an empty range.
bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Data pieces as the records give them, then sorted and joined.
struct Piece {
    // 64 bits wide, so that the end of a piece which reaches 0xFFFFFFFF is 0x100000000 and does
    // not wrap to 0.
    std::uint64_t address;
    std::size_t line;
    std::vector<std::uint8_t> data;
};

// Takes data byte by byte in file order and turns it into sorted segments at the end. Overlaps are
// looked for only in finish, since records may come in any address order.
class Collector {
public:
    void add(std::size_t line, std::uint64_t address, std::uint8_t byte) {
        // A piece is a run of consecutive addresses from one line. A new line starts a new piece
        // even when the addresses run on, so that an overlap can be traced to its line; a jump
        // within a line, as when a segment wraps, starts one too.
        if (pieces_.empty() || pieces_.back().line != line ||
            pieces_.back().address + pieces_.back().data.size() != address)
            pieces_.push_back(Piece{address, line, {}});
        pieces_.back().data.push_back(byte);
    }

    ParsedImage finish() {
        ParsedImage out;
        // The sort is stable, so pieces with the same address stay in the order of the file.
        std::stable_sort(pieces_.begin(), pieces_.end(),
                         [](const Piece& a, const Piece& b) { return a.address < b.address; });
        // One past the last address taken so far. After sorting, comparing each piece with this
        // one value finds every overlap.
        std::uint64_t end = 0;
        std::size_t end_line = 0;
        for (auto& p : pieces_) {
            if (!out.segments.empty() && p.address < end) {
                // Sorting by address can put the later line first, so the two numbers are ordered
                // again: the error stands at the later line and names the earlier one.
                const std::size_t first = std::min(p.line, end_line), second = std::max(p.line, end_line);
                out.error = ImageError{second, "data for " + hex32(p.address) +
                                                   " overlap those of line " + std::to_string(first)};
                // An image with an error carries no segments, so a caller cannot take the part
                // before the overlap for the whole.
                out.segments.clear();
                return out;
            }
            if (out.segments.empty() || p.address != end) {
                // The address fits in 32 bits, as both parsers refuse data past 0xFFFFFFFF before
                // they call add.
                out.segments.push_back(Segment{static_cast<std::uint32_t>(p.address), {}});
            }
            auto& data = out.segments.back().data;
            data.insert(data.end(), p.data.begin(), p.data.end());
            end = p.address + p.data.size();
            end_line = p.line;
        }
        return out;
    }

private:
    std::vector<Piece> pieces_;
};

// Builds the result for a refused file: the error alone, with no segments and no warnings.
ParsedImage failure(std::size_t line, std::string message) {
    ParsedImage out;
    out.error = ImageError{line, std::move(message)};
    return out;
}

// One Intel HEX record's fields, or the reason it is not one.
struct HexRecord {
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    std::vector<std::uint8_t> data;
};

// Returns nullopt when the record is good and the reason when it is not, so a set result means
// failure. The record is filled before the last checks and holds for use only after nullopt.
std::optional<std::string> read_hex_record(std::string_view line, HexRecord& record) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line[0] != ':') return "a record starts with ':'";
    const auto bytes = hex_bytes(line.substr(1));
    if (!bytes) return "not an even number of hex digits after ':'";
    // Five bytes is a record without data: the count, two of offset, the type and the checksum.
    if (bytes->size() < 5) return "record too short";
    const std::size_t count = (*bytes)[0];
    if (bytes->size() != count + 5)
        return "byte count " + std::to_string(count) + " but " +
               std::to_string(static_cast<long>(bytes->size()) - 5) + " data bytes";
    std::uint8_t sum = 0;
    // The last byte is the checksum and stays out of the sum, which wraps at 256.
    for (std::size_t i = 0; i + 1 < bytes->size(); ++i) sum = static_cast<std::uint8_t>(sum + (*bytes)[i]);
    // For :00000001FF the sum is 1 and its negative as a byte is 0xFF.
    const auto want = static_cast<std::uint8_t>(-sum);
    if (want != bytes->back())
        return "checksum wrong: the record says " + hex8(bytes->back()) + ", its bytes give " + hex8(want);
    record.offset = static_cast<std::uint16_t>((*bytes)[1] << 8 | (*bytes)[2]);
    record.type = (*bytes)[3];
    // Skips the four leading bytes and leaves out the checksum, so exactly count bytes remain.
    record.data.assign(bytes->begin() + 4, bytes->end() - 1);
    static const int kLength[] = {-1, 0, 2, 4, 2, 4};  // by type; -1: any
    // This has to come before the length test, which uses the type as an index into a table of
    // six.
    if (record.type > 5) return "unknown record type " + std::to_string(record.type);
    if (kLength[record.type] >= 0 && record.data.size() != static_cast<std::size_t>(kLength[record.type]))
        return "record type " + std::to_string(record.type) + " with " +
               std::to_string(record.data.size()) + " data bytes";
    return std::nullopt;
}

struct SrecRecord {
    int type = 0;
    // In S5 and S6 records this field holds the count of records, in S7 to S9 the start address.
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

int srec_address_size(int type) {
    // Indexed by the record type. The caller lets through only a single digit and refuses S4
    // beforehand, so its 0 is never used.
    static const int kSize[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    return kSize[type];
}

std::optional<std::string> read_srec_record(std::string_view line, SrecRecord& record) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Only a capital S is taken, while the hex digits may be of either case.
    if (line.size() < 2 || line[0] != 'S' || !std::isdigit(static_cast<unsigned char>(line[1])))
        return "a record starts with 'S' and a digit";
    record.type = line[1] - '0';
    if (record.type == 4) return "record type S4 is reserved";
    const auto bytes = hex_bytes(line.substr(2));
    if (!bytes) return "not an even number of hex digits after 'S" + std::to_string(record.type) + "'";
    if (bytes->empty()) return "record too short";
    const std::size_t count = (*bytes)[0];
    // The count covers everything after itself, so it is one less than the bytes in the record.
    if (bytes->size() != count + 1)
        return "byte count " + std::to_string(count) + " but " + std::to_string(bytes->size() - 1) +
               " bytes follow";
    const auto asize = static_cast<std::size_t>(srec_address_size(record.type));
    // Room for the address and the checksum is needed before either is read. An S3 record needs a
    // count of at least 4 + 1 = 5.
    if (count < asize + 1) return "record too short for its address";
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes->size(); ++i) sum = static_cast<std::uint8_t>(sum + (*bytes)[i]);
    // The complement is computed as an int, so it is cut back to a byte before comparing. For
    // S9030000FC the sum is 3 and its complement 0xFC.
    if (static_cast<std::uint8_t>(~sum) != bytes->back())
        return "checksum wrong: the record says " + hex8(bytes->back()) + ", its bytes give " +
               hex8(static_cast<std::uint8_t>(~sum));
    record.address = 0;
    // The most significant byte comes first, so each step moves the earlier ones up by eight bits.
    for (std::size_t i = 0; i < asize; ++i) record.address = record.address << 8 | (*bytes)[1 + i];
    record.data.assign(bytes->begin() + 1 + static_cast<long>(asize), bytes->end() - 1);
    if (record.type >= 5 && !record.data.empty())
        return "record type S" + std::to_string(record.type) + " carries no data";
    return std::nullopt;
}

}  // namespace

// format_from_name takes each of these names back to the same format.
const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::raw: return "raw";
        case ImageFormat::ihex: return "ihex";
        case ImageFormat::srec: return "srec";
        case ImageFormat::elf: return "elf";
    }
    return "raw";
}

std::optional<ImageFormat> format_from_name(std::string_view name) {
    const std::string n = lower(name);
    if (n == "raw" || n == "bin" || n == "binary") return ImageFormat::raw;
    if (n == "ihex" || n == "hex") return ImageFormat::ihex;
    if (n == "srec" || n == "s19" || n == "s28" || n == "s37") return ImageFormat::srec;
    if (n == "elf") return ImageFormat::elf;
    return std::nullopt;
}

// Anything not recognised is raw, so the result cannot tell a .bin file from an unknown ending.
ImageFormat format_from_extension(std::string_view path) {
    // Only the part after the last separator of either kind counts, so "out.hex/image" is raw.
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name whose only dot is its first character, such as ".hex", has no extension.
    if (dot == std::string_view::npos || dot == 0) return ImageFormat::raw;
    const std::string ext = lower(name.substr(dot + 1));
    if (ext == "hex" || ext == "ihex") return ImageFormat::ihex;
    if (ext == "srec" || ext == "s19" || ext == "s28" || ext == "s37") return ImageFormat::srec;
    if (ext == "elf" || ext == "axf") return ImageFormat::elf;
    return ImageFormat::raw;
}

int srec_address_bytes_for(std::string_view path) {
    const std::string p = lower(path);
    auto ends = [&](const char* ext) {
        const std::string e = ext;
        return p.size() >= e.size() && p.compare(p.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".s37")) return 4;
    if (ends(".s28")) return 3;
    return 2;
}

// Reads the records in order, carrying the base address from one to the next, and leaves sorting
// and overlaps to the Collector. The first fault ends the reading, and its line is reported.
ParsedImage parse_ihex(std::string_view text) {
    std::vector<std::string> warnings;
    if (auto e = prepare_text(text, warnings)) return failure(e->line, e->message);
    // Without this test such a file would be refused for its missing end-of-file record, which
    // says less about what is wrong.
    if (text.find_first_not_of(" \t\r\n\x1A") == std::string_view::npos) return failure(1, "the file holds no records");
    const auto lines = split_lines(text);
    Collector data;
    std::uint32_t linear_base = 0, segment_base = 0;
    bool segmented = false, ended = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t n = i + 1;
        if (blank(lines[i])) continue;
        // Blank lines were passed over before this, so they may follow the end-of-file record.
        if (ended) return failure(n, "text after the end-of-file record");
        HexRecord r;
        if (auto why = read_hex_record(lines[i], r)) return failure(n, *why);
        switch (r.type) {
            case 0:
                for (std::size_t k = 0; k < r.data.size(); ++k) {
                    // With segment base 0x12000 and offset 0xFFFF the second byte wraps to
                    // 0x12000. With linear base 0x10000 and the same offset it goes on to 0x20000.
                    const std::uint64_t address = segmented
                                                      ? segment_base + ((r.offset + k) & 0xFFFF)
                                                      : static_cast<std::uint64_t>(linear_base) + r.offset + k;
                    // The linear sum is made in 64 bits so that it can pass 0xFFFFFFFF and be
                    // noticed here rather than wrap to 0.
                    if (address > 0xFFFFFFFF) return failure(n, "data run past address 0xFFFFFFFF");
                    data.add(n, address, r.data[k]);
                }
                break;
            case 1: ended = true; break;
            case 2:
                // The value is in units of 16 bytes: 12 00 gives 0x1200 << 4 = 0x12000.
                segment_base = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 4;
                // The base record read last decides how the data after it are placed, until
                // another one comes.
                segmented = true;
                break;
            case 4:
                // The cast comes before the shift by 16, which could otherwise reach the sign bit
                // of an int. 08 00 gives 0x08000000.
                linear_base = static_cast<std::uint32_t>(r.data[0] << 8 | r.data[1]) << 16;
                segmented = false;
                break;
            default: break;  // 3 and 5: a start address, which the unit has no use for
        }
    }
    // A missing end-of-file record suggests a file cut short, so it is refused, and the error is
    // put one line after the last.
    if (!ended) return failure(lines.size() + 1, "no end-of-file record (:00000001FF)");
    ParsedImage out = data.finish();
    // Warnings go out only with a usable image. On an overlap the error stands alone.
    if (!out.error) out.warnings = std::move(warnings);
    return out;
}

// Unlike parse_ihex this has no base to carry, since each record holds its full address. An S0
// header is checked like the others and then passed over.
ParsedImage parse_srec(std::string_view text) {
    std::vector<std::string> warnings;
    if (auto e = prepare_text(text, warnings)) return failure(e->line, e->message);
    const auto lines = split_lines(text);
    Collector data;
    bool ended = false;
    std::size_t data_records = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t n = i + 1;
        if (blank(lines[i])) continue;
        if (ended) return failure(n, "text after the termination record");
        SrecRecord r;
        if (auto why = read_srec_record(lines[i], r)) return failure(n, *why);
        if (r.type >= 1 && r.type <= 3) {
            // A data record without data bytes is counted as well, since the count records are
            // about records and not bytes.
            ++data_records;
            for (std::size_t k = 0; k < r.data.size(); ++k) {
                const std::uint64_t address = static_cast<std::uint64_t>(r.address) + k;
                if (address > 0xFFFFFFFF) return failure(n, "data run past address 0xFFFFFFFF");
                data.add(n, address, r.data[k]);
            }
        } else if (r.type == 5 || r.type == 6) {
            // The number is compared with the data records met so far, so it covers those before
            // the count record and not those after it.
            if (r.address != data_records)
                return failure(n, "count record says " + std::to_string(r.address) +
                                      " data records, there are " + std::to_string(data_records));
        } else if (r.type >= 7) {
            ended = true;
        }
    }
    // As srec_cat writes by default: read to the end of the file.
    if (!ended) warnings.push_back("no termination record (S7, S8 or S9): read to the end of the file");
    ParsedImage out = data.finish();
    if (!out.error) out.warnings = std::move(warnings);
    return out;
}

// The first line that is not blank decides, and it must be a complete record with a correct
// checksum. For raw the answer is always false, as any bytes would fit.
bool looks_like(ImageFormat format, std::string_view text) {
    if (format == ImageFormat::elf) return is_elf(text);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The longest Intel HEX record has 1 + 2 * 260 = 521 characters and the longest S-record 514,
    // so 1024 hold a whole first record unless much blank text comes before it.
    for (auto line : split_lines(text.substr(0, 1024))) {
        if (blank(line)) continue;
        if (format == ImageFormat::ihex) {
            HexRecord r;
            // No reason from the reader means a good record, hence the negation.
            return !read_hex_record(line, r);
        }
        if (format == ImageFormat::srec) {
            SrecRecord r;
            return !read_srec_record(line, r);
        }
        return false;
    }
    return false;
}

namespace {

void put_hex(std::string& out, std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// Appends one record with its checksum. The count is a single byte, so size must not exceed 255;
// write_ihex passes at most 16.
void hex_record(std::string& out, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data,
                std::size_t size) {
    // The sum starts with the four bytes ahead of the data. Only its low byte matters, so cutting
    // it to eight bits loses nothing.
    std::uint8_t sum = static_cast<std::uint8_t>(size + (offset >> 8) + (offset & 0xFF) + type);
    out += ':';
    put_hex(out, static_cast<std::uint8_t>(size));
    put_hex(out, static_cast<std::uint8_t>(offset >> 8));
    put_hex(out, static_cast<std::uint8_t>(offset & 0xFF));
    put_hex(out, type);
    for (std::size_t i = 0; i < size; ++i) {
        put_hex(out, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    put_hex(out, static_cast<std::uint8_t>(-sum));
    out += '\n';
}

// Appends one record of any type. data may be null when size is 0, since it is then not read.
void srec_record(std::string& out, int type, std::uint32_t address, int address_bytes,
                 const std::uint8_t* data, std::size_t size) {
    // The count includes the address and the checksum: 16 data bytes with a 2-byte address give 2
    // + 16 + 1 = 19, written as 13. The total must not exceed 255.
    const auto count = static_cast<std::uint8_t>(address_bytes + static_cast<int>(size) + 1);
    std::uint8_t sum = count;
    out += 'S';
    out += static_cast<char>('0' + type);
    put_hex(out, count);
    // The address goes out with its most significant byte first, as read_srec_record expects it.
    for (int i = address_bytes - 1; i >= 0; --i) {
        const auto b = static_cast<std::uint8_t>(address >> (8 * i));
        put_hex(out, b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    for (std::size_t i = 0; i < size; ++i) {
        put_hex(out, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    put_hex(out, static_cast<std::uint8_t>(~sum));
    out += '\n';
}

constexpr std::size_t kBytesPerRecord = 16;

}  // namespace

// Writes the segments in the order given, neither sorting nor joining them. Only linear bases are
// used, so no data wrap within a segment when read back.
std::string write_ihex(const std::vector<Segment>& segments) {
    std::string out;
    std::uint32_t upper = 0;  // the extended linear address in force, 0 at the start
    for (const auto& s : segments) {
        std::size_t done = 0;
        while (done < s.data.size()) {
            const std::uint32_t address = s.address + static_cast<std::uint32_t>(done);
            // A base record is written only when the upper half changes, so an image that lies
            // wholly below 0x10000 has none.
            if ((address >> 16) != upper) {
                upper = address >> 16;
                const std::uint8_t value[] = {static_cast<std::uint8_t>(upper >> 8),
                                              static_cast<std::uint8_t>(upper & 0xFF)};
                // For address 0x08000000 this writes :020000040800F2, as 2 + 4 + 8 = 14 and its
                // negative is 0xF2.
                hex_record(out, 4, 0, value, 2);
            }
            // A record never runs past its 64 KiB block.
            const std::size_t room = 0x10000 - (address & 0xFFFF);
            // At 0xFFF8 room is 8, so eight bytes are written and the next pass sets the new base
            // for 0x10000. room is at least 1, so each pass moves on.
            const std::size_t take = std::min({kBytesPerRecord, s.data.size() - done, room});
            hex_record(out, 0, static_cast<std::uint16_t>(address & 0xFFFF), s.data.data() + done, take);
            done += take;
        }
    }
    out += ":00000001FF\n";
    return out;
}

// Uses one address width for all data records, the smallest that reaches the last byte but no less
// than min_address_bytes. Finding the highest address therefore needs a pass over the segments
// before anything is written.
std::string write_srec(const std::vector<Segment>& segments, int min_address_bytes) {
    std::uint64_t top = 0;
    for (const auto& s : segments)
        if (!s.data.empty()) top = std::max<std::uint64_t>(top, s.address + s.data.size() - 1);
    int width = std::max(min_address_bytes, top > 0xFFFFFF ? 4 : top > 0xFFFF ? 3 : 2);
    // A larger minimum is cut to 4, the widest address an S-record has. One below 2 has no effect,
    // as the computed width is at least 2.
    width = std::min(width, 4);
    const int data_type = width - 1;       // S1, S2, S3
    // The termination types run against the data types: width 3 pairs S2 with 11 - 3 = S8.
    const int end_type = 11 - width;       // S9, S8, S7
    std::string out;
    // An empty header record, S0030000FC.
    srec_record(out, 0, 0, 2, nullptr, 0);
    std::size_t records = 0;
    for (const auto& s : segments) {
        // Addresses within a segment step by 16, and only its last record can be shorter.
        for (std::size_t done = 0; done < s.data.size(); done += kBytesPerRecord) {
            const std::size_t take = std::min(kBytesPerRecord, s.data.size() - done);
            srec_record(out, data_type, s.address + static_cast<std::uint32_t>(done), width,
                        s.data.data() + done, take);
            ++records;
        }
    }
    // S5 holds a 16-bit count and S6 a 24-bit one. Beyond 0xFFFFFF records neither can hold it and
    // no count is written, which parse_srec accepts.
    if (records <= 0xFFFF) srec_record(out, 5, static_cast<std::uint32_t>(records), 2, nullptr, 0);
    else if (records <= 0xFFFFFF) srec_record(out, 6, static_cast<std::uint32_t>(records), 3, nullptr, 0);
    // The start address is written as 0, in the same width as the data addresses.
    srec_record(out, end_type, 0, width, nullptr, 0);
    return out;
}

}  // namespace unitctl
