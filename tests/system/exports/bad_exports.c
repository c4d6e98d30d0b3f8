/* SPDX-License-Identifier: MIT */
/* The eleven functions in a DLL that gets its exports wrong, one way per
 * build, so that the export check is seen to refuse each (tests/exports/
 * CMakeLists.txt): an export beside the eleven, by name or by ordinal only
 * (its .def), and on 32-bit x86 the stdcall convention, under the plain
 * names (BAD_STDCALL with the .def) or decorated (BAD_STDCALL and
 * BAD_DECORATED, exported without a .def). */
#include <stdint.h>

#ifdef BAD_STDCALL
/* On 32-bit x86 a stdcall function removes its own arguments from the stack, and its symbol gains
   an @ and the argument byte count. The two 4-byte values of send_message end it in @8; the
   uint8_t of catch_radio_id still fills a 4-byte slot, so that one ends in @4. */
#  define CALL __attribute__((stdcall))
#else
#  define CALL
#endif
#ifdef BAD_DECORATED
/* The attribute travels in the object file, so the linker exports the function without being given
   a list, under the symbol the calling convention produced. */
#  define EXPORT __declspec(dllexport)
#else
#  define EXPORT
#endif

/* Volatile keeps the loads and stores below from being optimised away. It starts at zero and is
   shared by the plain functions and the void handle functions, so a store in one shows up in the
   result of another. */
static volatile int32_t sink;

/* Gives 0 in a freshly loaded DLL, but 1 after, say, unithid_close with a non-null unit, until
   disconnect clears it. */
EXPORT int32_t CALL connect(void) { return sink; }
EXPORT void CALL disconnect(void) { sink = 0; }
EXPORT int32_t CALL reset_unit(void) { return sink; }
EXPORT int32_t CALL refresh_parameters(void) { return sink; }
EXPORT int32_t CALL rtc_update(void) { return sink; }
/* The XOR makes the result depend on both arguments: 1 and 3 give 2. */
EXPORT int32_t CALL send_message(uint32_t first, uint32_t second) { return (int32_t)(first ^ second); }
/* Both pointers are read through, so neither may be null; nothing is stored back. */
EXPORT int32_t CALL read_message(uint32_t *first, uint32_t *second) { return (int32_t)(*first ^ *second); }
EXPORT int32_t CALL catch_radio_id(uint8_t wait_seconds) { return wait_seconds; }
/* The return type is 64 bits wide, unlike its neighbour's, although the value stays within 0 to
   255. */
EXPORT int64_t CALL catch_long_radio_id(uint8_t wait_seconds) { return wait_seconds; }
/* Opens no file: only the first character of the path is read, so path must not be null. With "a"
   (0x61), address 0x10 and size 0x20 the result is 0x51. */
EXPORT int32_t CALL read_to_file(const char *path, uint32_t address, uint32_t size) {
    return (int32_t)((uint32_t)path[0] ^ address ^ size);
}
EXPORT int32_t CALL write_from_file(const char *path, uint32_t address) {
    return (int32_t)((uint32_t)path[0] ^ address);
}
/* Carries neither EXPORT nor CALL, so it stays outside the dllexport set and keeps the default
   convention in every build. */
int32_t extra_export(void) { return sink; }

/* The handle interface's names, so that each DLL differs from a sound one
 * in its one fault only. */
struct unit;
/* The callback is compared as a plain pointer and never called; two equal pointers, such as two
   nulls, give 0. */
EXPORT int32_t CALL unithid_list(void *found, void *user) { return (int32_t)(found != user); }
/* Gives 1 when both pointers are set, but stores no handle, so *unit keeps whatever the caller had
   there. */
EXPORT int32_t CALL unithid_open(const char *path, struct unit **unit) { return (int32_t)(path != 0 && unit != 0); }
EXPORT void CALL unithid_close(struct unit *unit) { sink = unit != 0; }
/* Both answers are string literals with static lifetime, so the caller must not free them. */
EXPORT const char *CALL unithid_reason(const struct unit *unit) { return unit != 0 ? "" : "-"; }
EXPORT const char *CALL unithid_result_name(int32_t result) { return result != 0 ? "" : "-"; }
EXPORT void CALL unithid_set_lines(struct unit *unit, void *lines, void *user) { sink = unit != 0 && lines != user; }
EXPORT void CALL unithid_set_progress(struct unit *unit, void *progress, void *user) { sink = unit != 0 && progress != user; }
EXPORT void CALL unithid_cancel(struct unit *unit) { sink = unit != 0; }
EXPORT int32_t CALL unithid_reset_unit(struct unit *unit) { return unit != 0; }
EXPORT int32_t CALL unithid_refresh_parameters(struct unit *unit) { return unit != 0; }
EXPORT int32_t CALL unithid_rtc_update(struct unit *unit) { return unit != 0; }
EXPORT int32_t CALL unithid_send_message(struct unit *unit, uint32_t first, uint32_t second) { return (int32_t)(first ^ second) + (unit != 0); }
EXPORT int32_t CALL unithid_read_message(struct unit *unit, uint32_t *first, uint32_t *second) { return (int32_t)(*first ^ *second) + (unit != 0); }
/* Adds up its inputs without waiting or writing *id: 5 seconds, long_id 1 and two non-null
   pointers give 8. */
EXPORT int32_t CALL unithid_catch_radio_id(struct unit *unit, uint8_t wait_seconds, int long_id, uint64_t *id) { return wait_seconds + long_id + (unit != 0) + (id != 0); }
EXPORT int32_t CALL unithid_write_memory(struct unit *unit, uint32_t address, const void *data, uint32_t size) { return (int32_t)(address ^ size) + (unit != 0) + (data != 0); }
EXPORT int32_t CALL unithid_read_memory(struct unit *unit, uint32_t address, void *data, uint32_t size) { return (int32_t)(address ^ size) + (unit != 0) + (data != 0); }
EXPORT int32_t CALL unithid_write_from_file(struct unit *unit, const char *path, uint32_t address) { return (int32_t)address + (unit != 0) + (path != 0); }
EXPORT int32_t CALL unithid_read_to_file(struct unit *unit, const char *path, uint32_t address, uint32_t size) { return (int32_t)(address ^ size) + (unit != 0) + (path != 0); }
EXPORT const char *CALL unithid_version(void) { return "0"; }
EXPORT int32_t CALL unithid_system_error(const struct unit *unit) { return unit != 0; }
/* For base 0x100, format 2, flags 1 and two non-null pointers the sum is 261. */
EXPORT int32_t CALL unithid_load_image(struct unit *unit, const char *path, int32_t format, uint32_t base, int32_t flags) { return (int32_t)base + format + flags + (unit != 0) + (path != 0); }
EXPORT int32_t CALL unithid_load_image_data(struct unit *unit, const void *data, uint32_t size, int32_t format, uint32_t base, int32_t flags) { return (int32_t)(base ^ size) + format + flags + (unit != 0) + (data != 0); }
EXPORT int32_t CALL unithid_verify_image(struct unit *unit, const char *path, int32_t format, uint32_t base) { return (int32_t)base + format + (unit != 0) + (path != 0); }
EXPORT int32_t CALL unithid_verify_image_data(struct unit *unit, const void *data, uint32_t size, int32_t format, uint32_t base) { return (int32_t)(base ^ size) + format + (unit != 0) + (data != 0); }
EXPORT int32_t CALL unithid_dump_image(struct unit *unit, const char *path, int32_t format, uint32_t address, uint32_t size) { return (int32_t)(address ^ size) + format + (unit != 0) + (path != 0); }
EXPORT int32_t CALL unithid_dump_image_to(struct unit *unit, void *write, void *user, int32_t format, uint32_t address, uint32_t size) { return (int32_t)(address ^ size) + format + (unit != 0) + (write != user); }
EXPORT int32_t CALL unithid_check_image(const char *path, int32_t format, uint32_t base, int32_t flags, void *segment, void *lines, void *progress, void *user) { return (int32_t)base + format + flags + (path != 0) + (segment != lines) + (progress != user); }
/* Nine parameters of one 4-byte slot each on 32-bit x86, so the stdcall build decorates this name
   with @36. */
EXPORT int32_t CALL unithid_check_image_data(const void *data, uint32_t size, int32_t format, uint32_t base, int32_t flags, void *segment, void *lines, void *progress, void *user) { return (int32_t)(base ^ size) + format + flags + (data != 0) + (segment != lines) + (progress != user); }
EXPORT uint32_t CALL unithid_image_line(const struct unit *unit) { return unit != 0; }
/* The two byte pointers are compared with each other, not read, so the result lies between 0 and 3
   and no output is filled in. */
EXPORT int32_t CALL unithid_image_difference(const struct unit *unit, uint32_t *address, uint8_t *unit_byte, uint8_t *image_byte) { return (unit != 0) + (address != 0) + (unit_byte != image_byte); }
EXPORT int32_t CALL unithid_list_units(void *found, void *user) { return (int32_t)(found != user); }
EXPORT int32_t CALL unithid_get_info(const struct unit *unit, void *info) { return (int32_t)(unit != 0) + (info != 0); }
EXPORT int32_t CALL unithid_set_waits(struct unit *unit, uint32_t message_ms, uint32_t capture_ms) { return (int32_t)(message_ms ^ capture_ms) + (unit != 0); }
EXPORT int32_t CALL unithid_set_retries(struct unit *unit, uint32_t retries) { return (int32_t)retries + (unit != 0); }
EXPORT int32_t CALL unithid_watch_open(void **watch) { return watch != 0; }
/* Returns at once whatever the timeout, and leaves the event untouched: 250 ms with two different
   pointers gives 251. */
EXPORT int32_t CALL unithid_watch_next(void *watch, uint32_t timeout_ms, void *event) { return (int32_t)timeout_ms + (watch != event); }
EXPORT void CALL unithid_watch_cancel(void *watch) { sink = watch != 0; }
/* The result is as wide as a pointer, 4 bytes on 32-bit x86 and 8 on 64-bit; it is only a null
   test, not a descriptor to wait on. */
EXPORT intptr_t CALL unithid_watch_descriptor(const void *watch) { return watch != 0; }
EXPORT void CALL unithid_watch_close(void *watch) { sink = watch != 0; }
/* Stores 1 only when the unit is set and the two pointers differ, since != binds tighter than &&. */
EXPORT void CALL unithid_set_trace(struct unit *unit, void *trace, void *user) { sink = unit != 0 && trace != user; }
