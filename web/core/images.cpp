// SPDX-License-Identifier: MIT
// The image calls for the page, where the library wants a C function for
// its host (the page's JavaScript has none): a check's segments and
// warnings, and a dump's bytes, handed to the page's JavaScript as they
// come (Module.onImageSegment, Module.onImageLine, Module.onUnitDump, the
// last by the unit's address). Loads and verifies need no such help: the
// page calls unithid_load_image_data and unithid_verify_image_data itself.
#include <emscripten.h>

#include <cstdint>

#include "image/image_scan.h"
#include "unithid.h"

namespace {

// Addresses and sizes as doubles: up to 4 GiB is exact in one.
EM_JS(void, page_segment, (double address, double size), {
    if (Module.onImageSegment) Module.onImageSegment(address, size);
});

EM_JS(void, page_image_line, (const char* line), {
    if (Module.onImageLine) Module.onImageLine(UTF8ToString(line));
});

// The page copies the bytes: the library reuses its buffer for the next.
EM_JS(int, page_dump, (void* unit, const void* data, std::uint32_t size), {
    return Module.onUnitDump && Module.onUnitDump(unit, HEAPU8.subarray(data, data + size)) ? 0 : 1;
});

void segment_sink(void*, std::uint32_t address, std::uint64_t size) {
    page_segment(static_cast<double>(address), static_cast<double>(size));
}

void line_sink(void*, const char* line) { page_image_line(line); }

int dump_sink(void* unit, const void* data, std::uint32_t size) { return page_dump(unit, data, size); }

}  // namespace

extern "C" {

// The format of a file the user chose (a UNITHID_IMAGE_ code): the one its
// name gives, as the native tools take a path's; for a name that gives
// none, the one its first bytes are (raw when they are none either).
EMSCRIPTEN_KEEPALIVE int32_t unithid_web_image_format(const char* name, const std::uint8_t* head, std::uint32_t size) {
    using unithid::image::Format;
    Format format = unithid::image::format_from_extension(name);
    if (format == Format::raw) format = unithid::image::format_of_content(head, size);
    return static_cast<int32_t>(format) + UNITHID_IMAGE_RAW;
}

// unithid_check_image_data, its segments and warnings to the page.
EMSCRIPTEN_KEEPALIVE int32_t unithid_web_check_image(const void* data, std::uint32_t size, int32_t format,
                                                     std::uint32_t base) {
    return unithid_check_image_data(data, size, format, base, 0, segment_sink, line_sink, nullptr, nullptr);
}

// unithid_dump_image_to, the image's bytes to the page as they are made.
EMSCRIPTEN_KEEPALIVE int32_t unithid_web_dump_image(unithid_unit* unit, int32_t format, std::uint32_t address,
                                                    std::uint32_t size) {
    return unithid_dump_image_to(unit, dump_sink, unit, format, address, size);
}

}  // extern "C"
