// SPDX-License-Identifier: MIT
// The handle interface's image exports: one-line forwarders to the image
// operations (session/image_operations.h), each with the thread's
// cancellation deferred to its end, as the other exports are.
#include "session/call_lock.h"
#include "session/image_operations.h"
#include "session/unit.h"
#include "unithid.h"

namespace ops = unithid::operations;
using unithid::with_cancellation_deferred;

extern "C" {

int32_t unithid_load_image(unithid_unit* unit, const char* path, int32_t format, uint32_t base, int32_t flags) {
    if (path == nullptr) return unithid_load_image_data(unit, nullptr, 1, format, base, flags);
    return with_cancellation_deferred([&] { return ops::load_image(unit, {path, nullptr, 0}, format, base, flags); });
}
int32_t unithid_load_image_data(unithid_unit* unit, const void* data, uint32_t size, int32_t format, uint32_t base,
                                int32_t flags) {
    return with_cancellation_deferred([&] { return ops::load_image(unit, {nullptr, data, size}, format, base, flags); });
}
int32_t unithid_verify_image(unithid_unit* unit, const char* path, int32_t format, uint32_t base) {
    if (path == nullptr) return unithid_verify_image_data(unit, nullptr, 1, format, base);
    return with_cancellation_deferred([&] { return ops::verify_image(unit, {path, nullptr, 0}, format, base); });
}
int32_t unithid_verify_image_data(unithid_unit* unit, const void* data, uint32_t size, int32_t format,
                                  uint32_t base) {
    return with_cancellation_deferred([&] { return ops::verify_image(unit, {nullptr, data, size}, format, base); });
}
int32_t unithid_dump_image(unithid_unit* unit, const char* path, int32_t format, uint32_t address, uint32_t size) {
    return with_cancellation_deferred(
        [&] { return ops::dump_image(unit, path, nullptr, nullptr, format, address, size); });
}
int32_t unithid_dump_image_to(unithid_unit* unit, unithid_write_fn write, void* user, int32_t format,
                              uint32_t address, uint32_t size) {
    if (write == nullptr) return unithid_dump_image(unit, nullptr, format, address, size);
    return with_cancellation_deferred(
        [&] { return ops::dump_image(unit, nullptr, write, user, format, address, size); });
}
int32_t unithid_check_image(const char* path, int32_t format, uint32_t base, int32_t flags,
                            unithid_segment_fn segment, unithid_lines_fn lines, unithid_progress_fn progress,
                            void* user) {
    if (path == nullptr)
        return unithid_check_image_data(nullptr, 1, format, base, flags, segment, lines, progress, user);
    return with_cancellation_deferred([&] {
        return ops::check_image({path, nullptr, 0}, format, base, flags, {segment, lines, progress, user});
    });
}
int32_t unithid_check_image_data(const void* data, uint32_t size, int32_t format, uint32_t base, int32_t flags,
                                 unithid_segment_fn segment, unithid_lines_fn lines, unithid_progress_fn progress,
                                 void* user) {
    return with_cancellation_deferred([&] {
        return ops::check_image({nullptr, data, size}, format, base, flags, {segment, lines, progress, user});
    });
}
uint32_t unithid_image_line(const unithid_unit* unit) {
    return unit != nullptr ? unit->image_line : ops::thread_image_line();
}
int32_t unithid_image_difference(const unithid_unit* unit, uint32_t* address, uint8_t* unit_byte,
                                 uint8_t* image_byte) {
    if (unit == nullptr || !unit->differs) return 0;
    if (address != nullptr) *address = unit->difference_at;
    if (unit_byte != nullptr) *unit_byte = unit->difference_unit;
    if (image_byte != nullptr) *image_byte = unit->difference_image;
    return 1;
}

}  // extern "C"
