// SPDX-License-Identifier: MIT
// The image calls of the handle interface (src/image/ over the call's
// memory): load, verify and dump, from a path or a host's buffer, into a
// path or a host's writer, and the check of an image without a unit. Each
// runs as one call on its unit (session/call.h) and leaves its reason, the
// line of an image at fault and the first difference of a verify on it.
#pragma once

#include <cstdint>

#include "session/unit.h"
#include "unithid.h"

namespace unithid::operations {

// Where an image comes from: the file at `path`, or (path null) `size`
// bytes at `data`.
struct ImageInput {
    const char* path;
    const void* data;
    std::uint32_t size;
};

std::int32_t load_image(unithid_unit* unit, const ImageInput& input, std::int32_t format, std::uint32_t base,
                        std::int32_t flags) noexcept;
std::int32_t verify_image(unithid_unit* unit, const ImageInput& input, std::int32_t format,
                          std::uint32_t base) noexcept;
// Into the file at `path`, or (path null) through `write`.
std::int32_t dump_image(unithid_unit* unit, const char* path, unithid_write_fn write, void* user,
                        std::int32_t format, std::uint32_t address, std::uint32_t size) noexcept;
// What a check tells its host, and the host's user pointer for all three.
struct CheckCallbacks {
    unithid_segment_fn segment;
    unithid_lines_fn lines;
    unithid_progress_fn progress;
    void* user;
};
std::int32_t check_image(const ImageInput& input, std::int32_t format, std::uint32_t base, std::int32_t flags,
                         const CheckCallbacks& callbacks) noexcept;

// This thread's last check's line.
std::uint32_t& thread_image_line() noexcept;

}  // namespace unithid::operations
