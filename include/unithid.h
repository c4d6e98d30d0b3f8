/* SPDX-License-Identifier: MIT */
/*
 * unithid: host-side driver for the unit, a USB HID device (vendor 0x0403,
 * product 0xDA91) with a clock, a radio-identifier catcher, a message
 * mailbox and a memory that the host reads and writes by address.
 *
 * The library keeps one process-wide session: at most one unit is open at a
 * time and every function below works on it. Every call blocks until its
 * exchange with the unit has ended. Calls are not thread-safe: call the
 * functions one at a time. Progress and diagnostics go to standard output.
 *
 * Results follow one convention throughout: 0 is success; 1 is a block that
 * could not be written or a read error; 2 is a report that did not come in
 * time; negative values are protocol or file failures; a nonzero status byte
 * from the unit (1 to 255) is passed through unchanged.
 *
 * Note: the name `connect` is also the POSIX socket call. The shared library
 * exports its functions under a version node of its own, so socket calls of
 * other libraries in the process keep reaching the C library. Do not include
 * <sys/socket.h> in the same translation unit as this header. On Windows,
 * nor <winsock2.h> (or <windows.h> without WIN32_LEAN_AND_MEAN); a program
 * that also calls Winsock's connect loads unithid.dll with LoadLibrary and
 * GetProcAddress instead of linking its import library (see the README).
 */
#ifndef UNITHID_H
#define UNITHID_H

#include <stdint.h>

/* On Windows a host that links unithid.dll (through an import library)
 * includes this header as it is; one that links the library statically
 * defines UNITHID_STATIC before including it. */
#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(UNITHID_BUILDING)
#    define UNITHID_API __declspec(dllexport)
#  elif defined(UNITHID_STATIC)
#    define UNITHID_API
#  else
#    define UNITHID_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define UNITHID_API __attribute__((visibility("default")))
#else
#  define UNITHID_API
#endif

/* Every function is cdecl: on 32-bit x86 Windows the caller removes the
 * arguments. Said here so that it holds in a host compiled with another
 * default convention too (MSVC's /Gz or /Gr, GCC's -mrtd). */
#if defined(_WIN32) || defined(__CYGWIN__)
#  define UNITHID_CALL __cdecl
#else
#  define UNITHID_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Open the unit. Returns 0 when it is open and ready, 1 when it is not
 * ("Connect failed" is printed when no unit can be opened). A unit that is
 * already open is closed first and opened afresh. */
UNITHID_API int32_t UNITHID_CALL connect(void);

/* Close the unit. Does nothing when none is open. */
UNITHID_API void UNITHID_CALL disconnect(void);

/* Tell the unit to reset. Always returns 0, also when the command could not
 * be written: a resetting unit may leave the bus before the write ends. */
UNITHID_API int32_t UNITHID_CALL reset_unit(void);

/* Tell the unit to refresh its parameters. Returns 0 when the command was
 * written, 1 when the write failed. */
UNITHID_API int32_t UNITHID_CALL refresh_parameters(void);

/* Set the unit's clock to the host's local time, in whole seconds. Returns 0
 * when the command was written, 1 when the write failed or the local time
 * could not be had. */
UNITHID_API int32_t UNITHID_CALL rtc_update(void);

/* Send the unit a message of two values. Returns 0 when the command was
 * written, 1 when the write failed. */
UNITHID_API int32_t UNITHID_CALL send_message(uint32_t first, uint32_t second);

/* Read the next message of the unit, waiting up to 1000 ms. Returns 0 and
 * stores both values; 1 on a read error; 2 when no message came in time;
 * -1 when the reply marker is missing; -2 when its checksum is wrong;
 * -3 when `first` or `second` is null (nothing is read). The outputs are
 * written only when the result is 0. */
UNITHID_API int32_t UNITHID_CALL read_message(uint32_t *first, uint32_t *second);

/* Ask the unit to catch a 16-bit radio identifier within `wait_seconds`.
 * Returns the identifier, or 0 when any step fails. Waits up to about
 * 1.1 s for the acknowledgement, then (wait_seconds + 1) s for the
 * identifier. */
UNITHID_API int32_t UNITHID_CALL catch_radio_id(uint8_t wait_seconds);

/* As catch_radio_id, for a 40-bit identifier, returned in the low 40 bits
 * (bits 40 to 63 are 0, so the result is never negative); 0 on failure. */
UNITHID_API int64_t UNITHID_CALL catch_long_radio_id(uint8_t wait_seconds);

/* Copy `size` bytes of the unit's memory from `address` into the file at
 * `path` (a memory image file: the raw bytes, no header). The file is
 * replaced only when the whole region was read and checked; on any failure
 * an existing file keeps its content. Returns 0 on success; -1 when the file
 * cannot be opened or written, or the data failed their checksum; otherwise
 * the nonzero result of the memory read (1, 2, or the unit's status). */
UNITHID_API int32_t UNITHID_CALL read_to_file(const char *path, uint32_t address, uint32_t size);

/* Copy the whole file at `path` into the unit's memory from `address`, in
 * parts that never cross a 4096-byte page. Returns 0 on success; -1 when
 * the file cannot be opened or read, or a part failed its checksum;
 * otherwise the nonzero result of the failing part's memory write. */
UNITHID_API int32_t UNITHID_CALL write_from_file(const char *path, uint32_t address);

#ifdef __cplusplus
}
#endif

#endif /* UNITHID_H */
