// SPDX-License-Identifier: MIT
#include "image/image_text.h"

#include <algorithm>
#include <cstring>

namespace unithid::image {
namespace {

constexpr std::size_t kPerRecord = 16;
constexpr std::size_t kTextBuffer = 60 * 1024;

void put_hex(std::string& out, std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}  // namespace

TextWriter::TextWriter(Format format, Output& out, std::uint64_t top, int min_address_bytes)
    : format_(format), out_(out) {
    text_.reserve(kTextBuffer + 1024);
    if (format_ == Format::srec) {
        width_ = std::min(std::max(min_address_bytes, top > 0xFFFFFF ? 4 : top > 0xFFFF ? 3 : 2), 4);
        srec_line(0, 0, 2, nullptr, 0);
    }
}

void TextWriter::hex_line(std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t size) {
    auto sum = static_cast<std::uint8_t>(size + (offset >> 8) + (offset & 0xFF) + type);
    text_ += ':';
    put_hex(text_, static_cast<std::uint8_t>(size));
    put_hex(text_, static_cast<std::uint8_t>(offset >> 8));
    put_hex(text_, static_cast<std::uint8_t>(offset & 0xFF));
    put_hex(text_, type);
    for (std::size_t i = 0; i < size; ++i) {
        put_hex(text_, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    put_hex(text_, static_cast<std::uint8_t>(-sum));
    text_ += '\n';
}

void TextWriter::srec_line(int type, std::uint32_t address, int address_bytes, const std::uint8_t* data,
                           std::size_t size) {
    const auto count = static_cast<std::uint8_t>(address_bytes + static_cast<int>(size) + 1);
    std::uint8_t sum = count;
    text_ += 'S';
    text_ += static_cast<char>('0' + type);
    put_hex(text_, count);
    for (int i = address_bytes - 1; i >= 0; --i) {
        const auto b = static_cast<std::uint8_t>(address >> (8 * i));
        put_hex(text_, b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    for (std::size_t i = 0; i < size; ++i) {
        put_hex(text_, data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    put_hex(text_, static_cast<std::uint8_t>(~sum));
    text_ += '\n';
}

void TextWriter::flush_record() {
    if (filled_ == 0) return;
    if (format_ == Format::ihex) {
        hex_line(0, static_cast<std::uint16_t>(record_ & 0xFFFF), fill_, filled_);
    } else {
        srec_line(width_ - 1, static_cast<std::uint32_t>(record_), width_, fill_, filled_);
        ++records_;
    }
    filled_ = 0;
}

bool TextWriter::drain(bool all) {
    if (failed_) return false;
    if ((all || text_.size() >= kTextBuffer) && !text_.empty()) {
        failed_ = !out_.write(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
        text_.clear();
    }
    return !failed_;
}

bool TextWriter::put(std::uint64_t address, const std::uint8_t* data, std::size_t size) {
    if (filled_ > 0 && address != record_ + filled_) flush_record();
    while (size > 0) {
        if (filled_ == 0) {
            record_ = address;
            if (format_ == Format::ihex && (address >> 16) != upper_) {
                upper_ = static_cast<std::uint32_t>(address >> 16);
                const std::uint8_t value[] = {static_cast<std::uint8_t>(upper_ >> 8),
                                              static_cast<std::uint8_t>(upper_ & 0xFF)};
                hex_line(4, 0, value, 2);
            }
        }
        // A HEX record never runs past its 64 KiB block.
        const std::size_t block_room =
            format_ == Format::ihex ? 0x10000 - static_cast<std::size_t>((record_ & 0xFFFF) + filled_) : kPerRecord;
        const std::size_t take = std::min({kPerRecord - filled_, size, block_room});
        std::memcpy(fill_ + filled_, data, take);
        filled_ += take;
        address += take;
        data += take;
        size -= take;
        if (filled_ == kPerRecord || take == block_room) flush_record();
        if (!drain(false)) return false;
    }
    return true;
}

bool TextWriter::finish() {
    flush_record();
    if (format_ == Format::ihex) {
        text_ += ":00000001FF\n";
    } else {
        if (records_ <= 0xFFFF) srec_line(5, static_cast<std::uint32_t>(records_), 2, nullptr, 0);
        else if (records_ <= 0xFFFFFF) srec_line(6, static_cast<std::uint32_t>(records_), 3, nullptr, 0);
        srec_line(11 - width_, 0, width_, nullptr, 0);
    }
    return drain(true);
}

}  // namespace unithid::image
