// SPDX-License-Identifier: MIT
// What the image layer makes of a text or a file's bytes, as whole
// segments with their data: the survey's segments (its check and its
// joining), filled from a second scan.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_scan.h"
#include "image/image_text.h"

namespace unithid::testing {

struct Segment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

struct Parsed {
    image::ScanResult result;
    std::vector<Segment> segments;
};

class ByteMap final : public image::DataSink {
public:
    bool data(std::uint32_t address, const std::uint8_t* bytes, std::size_t size, std::size_t) override {
        for (std::size_t i = 0; i < size; ++i) at[address + static_cast<std::uint32_t>(i)] = bytes[i];
        return true;
    }
    std::map<std::uint32_t, std::uint8_t> at;
};

inline Parsed parse(std::string_view text, image::Format format, std::uint32_t base = 0) {
    image::MemorySource source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    Parsed out;
    std::vector<image::Segment> segments;
    out.result = image::survey(source, format, base, segments);
    if (!out.result.ok()) return out;
    ByteMap bytes;
    (void)image::scan(source, format, base, bytes);
    for (const auto& s : segments) {
        Segment seg{s.address, {}};
        for (std::uint64_t i = 0; i < s.size; ++i) seg.data.push_back(bytes.at[static_cast<std::uint32_t>(s.address + i)]);
        out.segments.push_back(seg);
    }
    return out;
}

class TextOut final : public image::Output {
public:
    bool write(const std::uint8_t* data, std::size_t size) override {
        text.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string text;
};

// The segments written as text, each a run of its own.
inline std::string write_text(image::Format format, const std::vector<Segment>& segments, int min_address_bytes = 2) {
    std::uint64_t top = 0;
    for (const auto& s : segments)
        if (!s.data.empty()) top = std::max<std::uint64_t>(top, s.address + s.data.size() - 1);
    TextOut out;
    image::TextWriter writer(format, out, top, min_address_bytes);
    for (const auto& s : segments) writer.put(s.address, s.data.data(), s.data.size());
    writer.finish();
    return out.text;
}

}  // namespace unithid::testing
