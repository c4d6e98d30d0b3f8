/* SPDX-License-Identifier: MIT */
/* The eleven functions in a DLL that gets its exports wrong, one way per
 * build, so that the export check is seen to refuse each (tests/exports/
 * CMakeLists.txt): an export beside the eleven, by name or by ordinal only
 * (its .def), and on 32-bit x86 the stdcall convention, under the plain
 * names (BAD_STDCALL with the .def) or decorated (BAD_STDCALL and
 * BAD_DECORATED, exported without a .def). */
#include <stdint.h>

#ifdef BAD_STDCALL
#  define CALL __attribute__((stdcall))
#else
#  define CALL
#endif
#ifdef BAD_DECORATED
#  define EXPORT __declspec(dllexport)
#else
#  define EXPORT
#endif

static volatile int32_t sink;

EXPORT int32_t CALL connect(void) { return sink; }
EXPORT void CALL disconnect(void) { sink = 0; }
EXPORT int32_t CALL reset_unit(void) { return sink; }
EXPORT int32_t CALL refresh_parameters(void) { return sink; }
EXPORT int32_t CALL rtc_update(void) { return sink; }
EXPORT int32_t CALL send_message(uint32_t first, uint32_t second) { return (int32_t)(first ^ second); }
EXPORT int32_t CALL read_message(uint32_t *first, uint32_t *second) { return (int32_t)(*first ^ *second); }
EXPORT int32_t CALL catch_radio_id(uint8_t wait_seconds) { return wait_seconds; }
EXPORT int64_t CALL catch_long_radio_id(uint8_t wait_seconds) { return wait_seconds; }
EXPORT int32_t CALL read_to_file(const char *path, uint32_t address, uint32_t size) {
    return (int32_t)((uint32_t)path[0] ^ address ^ size);
}
EXPORT int32_t CALL write_from_file(const char *path, uint32_t address) {
    return (int32_t)((uint32_t)path[0] ^ address);
}
int32_t extra_export(void) { return sink; }
