/* SPDX-License-Identifier: MIT */
/*
 * unithid: host-side driver for the unit, a USB HID device (vendor 0x0403,
 * product 0xDA91) with a clock, a radio-identifier catcher, a message
 * mailbox and a memory that the host reads and writes by address.
 *
 * Two faces over one implementation: the eleven are a face over one
 * process-wide unit of the handle interface's kind, each of them the handle
 * call of the same name with its result mapped to the eleven's integers.
 *
 *   - The eleven functions (connect ... write_from_file) work on that one
 *     unit: at most one unit is open through them, progress and diagnostics
 *     are lines on standard output.
 *   - The handle interface (unithid_*, further down) opens any number of
 *     units, each as a unithid_unit; its calls print nothing, hand their
 *     lines, progress and reasons to the host as values, and can be
 *     cancelled.
 *
 * Threads. Every call blocks its caller until its exchange with the unit has
 * ended. Calls are safe from any thread: the eleven take one process-wide
 * lock for each call, so a second thread's call waits until the first has
 * returned; each unithid_unit has a lock of its own, so calls on different
 * units run in parallel and calls on one unit wait their turn. A call that
 * is re-entered on the same thread (from a callback of the call, or from a
 * signal handler that interrupted it) is refused at once instead of waiting
 * for itself; the eleven return their ordinary failure result then ("Re-
 * entered:" below), print nothing and send nothing. unithid_cancel and
 * unithid_version are the only functions that may be called from a signal
 * handler (an export there is safe only in that it is refused when it
 * interrupted a call on the thread). A thread cancelled (pthread_cancel)
 * inside a call ends after the call, once its lock is released. A thread
 * is in at most UNITHID_MAX_NESTED_CALLS calls at once (callbacks that call
 * other units): a call past that depth is refused at once. The library
 * (the shipped one) stays loaded once loaded: a dlclose during a call
 * unmaps nothing. The simulated one is unloaded for real on Linux: its
 * dlclose first waits for the calls under way on other threads (not from a
 * callback of its own call); on Windows it stays loaded too.
 *
 * The eleven's results follow one convention: 0 is success; 1 is a block that
 * could not be written or a read error; 2 is a report that did not come in
 * time; negative values are protocol or file failures; a nonzero status byte
 * from the unit (1 to 255) is passed through unchanged.
 *
 * After a failure the eleven discard nothing and do nothing to get back in
 * step: a reply that came too late for its call (after a result of 2) stays
 * queued, and the next read of any of them takes it as its own reply. So a
 * read_to_file after a timed-out one can return 0 with the bytes of the
 * earlier region: they pass their checksum, which guards the bytes on their
 * way, not which request they answer. A host that must stay in step uses
 * the handle interface: a timeout is UNITHID_E_TIMEOUT there, and a read
 * the host cancels (unithid_cancel) has what the unit still sends dropped
 * before the unit's next call.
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
 * default convention too (MSVC's /Gz or /Gr, GCC's -mrtd). The callbacks a
 * host gives the library are cdecl as well: define them with UNITHID_CALL
 * (static void UNITHID_CALL my_lines(void *user, const char *line)). */
#if defined(_WIN32) || defined(__CYGWIN__)
#  define UNITHID_CALL __cdecl
#else
#  define UNITHID_CALL
#endif

/* The version of this header, the library's it belongs with: a host tests
 * it with #if (UNITHID_VERSION >= UNITHID_MAKE_VERSION(1, 3, 0) for the
 * watch, say); unithid_version() says which library it runs with. */
#define UNITHID_VERSION_MAJOR 1
#define UNITHID_VERSION_MINOR 3
#define UNITHID_VERSION_PATCH 0
#define UNITHID_MAKE_VERSION(major, minor, patch) (((major) << 24) | ((minor) << 8) | (patch))
#define UNITHID_VERSION UNITHID_MAKE_VERSION(UNITHID_VERSION_MAJOR, UNITHID_VERSION_MINOR, UNITHID_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Open the unit. Returns 0 when it is open and ready, 1 when it is not
 * ("Connect failed" is printed when no unit can be opened). A unit that is
 * already open is closed first and opened afresh. Re-entered: 1. */
UNITHID_API int32_t UNITHID_CALL connect(void);

/* Close the unit. Does nothing when none is open, nor when re-entered
 * (the unit stays open). */
UNITHID_API void UNITHID_CALL disconnect(void);

/* Tell the unit to reset. Always returns 0, also when the command could not
 * be written (a resetting unit may leave the bus before the write ends) and
 * when re-entered. */
UNITHID_API int32_t UNITHID_CALL reset_unit(void);

/* Tell the unit to refresh its parameters. Returns 0 when the command was
 * written, 1 when the write failed. Re-entered: 1. */
UNITHID_API int32_t UNITHID_CALL refresh_parameters(void);

/* Set the unit's clock to the host's local time, in whole seconds. Returns 0
 * when the command was written, 1 when the write failed or the local time
 * could not be had. Re-entered: 1. */
UNITHID_API int32_t UNITHID_CALL rtc_update(void);

/* Send the unit a message of two values. Returns 0 when the command was
 * written, 1 when the write failed. Re-entered: 1. */
UNITHID_API int32_t UNITHID_CALL send_message(uint32_t first, uint32_t second);

/* Read the next message of the unit, waiting up to 1000 ms. Returns 0 and
 * stores both values; 1 on a read error; 2 when no message came in time;
 * -1 when the reply marker is missing; -2 when its checksum is wrong;
 * -3 when `first` or `second` is null (nothing is read). The outputs are
 * written only when the result is 0. Re-entered: 1. */
UNITHID_API int32_t UNITHID_CALL read_message(uint32_t *first, uint32_t *second);

/* Ask the unit to catch a 16-bit radio identifier within `wait_seconds`.
 * Returns the identifier, or 0 when any step fails. Waits up to about
 * 1.1 s for the acknowledgement, then (wait_seconds + 1) s for the
 * identifier. Re-entered: 0. */
UNITHID_API int32_t UNITHID_CALL catch_radio_id(uint8_t wait_seconds);

/* As catch_radio_id, for a 40-bit identifier, returned in the low 40 bits
 * (bits 40 to 63 are 0, so the result is never negative); 0 on failure.
 * Re-entered: 0. */
UNITHID_API int64_t UNITHID_CALL catch_long_radio_id(uint8_t wait_seconds);

/* Copy `size` bytes of the unit's memory from `address` into the file at
 * `path` (a memory image file: the raw bytes, no header). The file is
 * replaced only when the whole region was read and checked (a late reply
 * of an earlier call can pass for this one's: above); on any failure an
 * existing file keeps its content. A replaced file keeps its mode, set-ID
 * bits, ACL, extended attributes, group (where this process may set it) and,
 * as root, its owner. A FIFO or a device is written in place. Returns 0 on
 * success; -1 when the file
 * cannot be opened or written, or the data failed their checksum; otherwise
 * the nonzero result of the memory read (1, 2, or the unit's status).
 * Re-entered: -1. */
UNITHID_API int32_t UNITHID_CALL read_to_file(const char *path, uint32_t address, uint32_t size);

/* Copy the whole file at `path` into the unit's memory from `address`, in
 * parts that never cross a 4096-byte page. Returns 0 on success; -1 when
 * the file cannot be opened or read, or a part failed its checksum;
 * otherwise the nonzero result of the failing part's memory write.
 * Re-entered: -1. */
UNITHID_API int32_t UNITHID_CALL write_from_file(const char *path, uint32_t address);

/* ------------------------------------------------------------------------
 * The handle interface: any number of units, each open as a unithid_unit.
 *
 * Results: 0 (UNITHID_OK) is success. Failures are negative and named below;
 * a unit that refuses a command with its own nonzero status byte S gives
 * UNITHID_STATUS_BASE + S (257 to 511), never a number of another failure.
 * unithid_reason then says, in one line, why the call failed.
 *
 * Every call on a unit may also return UNITHID_E_GONE: the unit left the
 * bus during the call (found out within the call's own wait) or before it
 * (then at once, without touching the device). The handle is of no more
 * use then: close it, and open the unit again once it is back.
 *
 * A call on a unit prints nothing: its lines (the texts the eleven print)
 * go to the unit's line sink, progress to its progress callback, both on
 * the calling thread and within the call. Exported under the version node
 * UNITHID_2 on Linux, beside the eleven's UNITHID_1.
 * ------------------------------------------------------------------------ */

#define UNITHID_OK 0
#define UNITHID_E_ARGUMENT (-1)  /* a NULL unit, a NULL buffer with a size, a region past 0xFFFFFFFF */
#define UNITHID_E_NO_UNIT (-2)   /* no unit on the bus, or none at the path given */
#define UNITHID_E_OPEN (-3)      /* the unit is there but could not be opened (access rights) */
#define UNITHID_E_BUSY (-4)      /* already open in this process, or a call re-entered on its thread */
#define UNITHID_E_WRITE (-5)     /* a report could not be written to the unit */
#define UNITHID_E_READ (-6)      /* a report could not be read (the unit left the bus, say) */
#define UNITHID_E_TIMEOUT (-7)   /* a reply did not come in time; also: no radio identifier caught */
#define UNITHID_E_PROTOCOL (-8)  /* a reply without the reply marker */
#define UNITHID_E_CHECKSUM (-9)  /* data or a reply failed its checksum */
#define UNITHID_E_FILE (-10)     /* a file could not be opened, read or written */
#define UNITHID_E_NO_MEMORY (-11) /* the host's memory ran out */
#define UNITHID_CANCELLED (-12)  /* unithid_cancel, or a progress callback that returned nonzero */
#define UNITHID_E_SYSTEM (-13)   /* the host's system failed the library (the local time could not be had) */
#define UNITHID_E_IMAGE (-14)    /* an image file that is not valid (unithid_image_line: where) */
#define UNITHID_E_DIFFERS (-15)  /* verify: the unit's memory differs from the image (unithid_image_difference) */
#define UNITHID_E_NESTED (-16)   /* the thread is in UNITHID_MAX_NESTED_CALLS calls already (callbacks calling units) */
#define UNITHID_E_GONE (-17)     /* the unit left the bus: during the call, or before it (every call after) */
#define UNITHID_STATUS_BASE 256
/* How many calls one thread may be in at once: a callback of a call on one
 * unit may call another unit, whose callback calls a third, and so on, to
 * this depth (the eleven count as one unit). A call past it is refused at
 * once, without waiting, with UNITHID_E_NESTED (the eleven: their ordinary
 * failure result, connect with "Connect failed"); unithid_close is never
 * refused. */
#define UNITHID_MAX_NESTED_CALLS 32
/* The unit's own status byte in a result, and whether a result carries one. */
#define UNITHID_IS_STATUS(result) ((result) > UNITHID_STATUS_BASE && (result) <= UNITHID_STATUS_BASE + 255)
#define UNITHID_STATUS(result) ((result) - UNITHID_STATUS_BASE)

/* One open unit. Made by unithid_open, released by unithid_close. */
typedef struct unithid_unit unithid_unit;

/* Called once for each unit on the bus: its path (for unithid_open) and its
 * serial number (UTF-8, "" when it has none). Both strings last for the
 * call only. */
typedef void (UNITHID_CALL *unithid_found_fn)(void *user, const char *path, const char *serial);

/* Lists the units on the bus, calling `found` (which may be NULL) for each.
 * Returns how many there are (0 or more), or a negative result; the reason
 * of a failure is unithid_reason(NULL). */
UNITHID_API int32_t UNITHID_CALL unithid_list(unithid_found_fn found, void *user);

/* A unit as the bus lists it. */
typedef struct unithid_unit_info {
    const char *path;    /* what unithid_open takes; may change when the unit is plugged in again */
    const char *serial;  /* its serial number, UTF-8; "" when it has none */
    const char *port;    /* its physical port, the same after a re-plug into it: Linux the USB
                            port chain ("1-4.2"), Windows the USB location path; "" where
                            the system does not say */
    uint16_t release;    /* its USB release number (bcdDevice), such as 0x0100 */
} unithid_unit_info;

/* Called once for each unit on the bus; `unit` and its strings last for the
 * call only. */
typedef void (UNITHID_CALL *unithid_info_fn)(void *user, const unithid_unit_info *unit);

/* As unithid_list, with each unit's whole identity. */
UNITHID_API int32_t UNITHID_CALL unithid_list_units(unithid_info_fn found, void *user);

/* The identity of an open unit, as the bus listed it when it was opened,
 * into *info: 0, or UNITHID_E_ARGUMENT for a NULL unit or info. The strings
 * last as long as the handle. */
UNITHID_API int32_t UNITHID_CALL unithid_get_info(const unithid_unit *unit, unithid_unit_info *info);

/* Opens the unit at `path` (a path from unithid_list) or, with NULL, the
 * first unit on the bus, as connect takes. Two forms find a unit again
 * after a reset or a re-plug, whatever its path then: "serial:S", the unit
 * whose serial number is S, and "port:P", the unit in the physical port P
 * (as unithid_unit_info gives them); when several units match, none is
 * opened (UNITHID_E_ARGUMENT, the reason names them). Stores the handle in
 * *unit and returns 0; otherwise stores NULL (when unit is not NULL) and
 * returns UNITHID_E_ARGUMENT, UNITHID_E_NO_UNIT, UNITHID_E_OPEN (not
 * openable by this user: the udev rule), UNITHID_E_BUSY (already open in
 * this process, through a handle or connect) or UNITHID_E_NO_MEMORY. The
 * reason of a failure is unithid_reason(NULL), on this thread. */
UNITHID_API int32_t UNITHID_CALL unithid_open(const char *path, unithid_unit **unit);

/* Closes the unit and releases the handle. A call under way on the unit on
 * another thread ends first. NULL does nothing. From a callback of a call
 * on the same unit, the unit is closed when that call returns. Never
 * refused, also not at the nesting depth (UNITHID_MAX_NESTED_CALLS). */
UNITHID_API void UNITHID_CALL unithid_close(unithid_unit *unit);

/* Why the last failed call on `unit` failed, in one line of any length (a
 * path in it whole, its control characters shown as `ls -b` shows them:
 * \n, \033); never NULL, "" when no call has failed. With NULL: this
 * thread's last failed unithid_open or unithid_list. The text stays valid
 * until the next call on the unit (or, for NULL, the next open or list on
 * this thread). */
UNITHID_API const char *UNITHID_CALL unithid_reason(const unithid_unit *unit);

/* The system's error code behind the last failed call on `unit`: errno on
 * POSIX, the Windows error code (GetLastError) on Windows, where a system
 * call failed it (a file step of UNITHID_E_FILE, an open refused with
 * UNITHID_E_OPEN); 0 where the system gave none (a file the library refused
 * itself, a failure of the unit, a call that succeeded). With NULL: this
 * thread's last unithid_open or unithid_list. Lets a host tell a missing
 * file from a permission it lacks without reading the reason's words. */
UNITHID_API int32_t UNITHID_CALL unithid_system_error(const unithid_unit *unit);

/* The name of a result, such as "UNITHID_E_TIMEOUT" or "unit status 3". */
UNITHID_API const char *UNITHID_CALL unithid_result_name(int32_t result);

/* Receives each line of the unit's calls, complete (however long) and
 * without its line end, on the calling thread; a control character in it
 * (from a path) is shown as in a reason. With NULL (the default) lines are
 * dropped. */
typedef void (UNITHID_CALL *unithid_lines_fn)(void *user, const char *line);
UNITHID_API void UNITHID_CALL unithid_set_lines(unithid_unit *unit, unithid_lines_fn lines, void *user);

/* Called during a transfer (the memory and file calls) on the calling
 * thread, at least every 4096 bytes moved, and at the end with
 * done == total (once with 0, 0 for a transfer of nothing). Returning
 * nonzero cancels the call, also at the end: the call then returns
 * UNITHID_CANCELLED and a file read is not put in place. NULL: none. */
typedef int (UNITHID_CALL *unithid_progress_fn)(void *user, uint64_t done, uint64_t total);
UNITHID_API void UNITHID_CALL unithid_set_progress(unithid_unit *unit, unithid_progress_fn progress, void *user);

/* Receives a trace of the wire: every report the unit's calls send and
 * receive, as one line of hex with a time stamp (seconds of the monotonic
 * clock) and its direction (">" to the unit, report ID first; "<" from
 * it), on the calling thread during the call, such as
 *   "12.345678 > 00 07 01 4E 49 54 48 49 44 43 4D 44 FE 1A 00 ..."
 * with " (dropped)" for a report the library dropped to stay in step with
 * the unit, " (not written)" for a report hidapi failed to write and
 * "< (read failed)" for a read that failed. NULL (the default): none, and
 * a report costs nothing more. UNITHID_TRACE=FILE in the environment
 * appends the same lines, each with the unit's path after its time stamp,
 * to FILE, for every unit and both faces (ignored in a set-user-ID or
 * set-group-ID process). */
typedef void (UNITHID_CALL *unithid_trace_fn)(void *user, const char *line);
UNITHID_API void UNITHID_CALL unithid_set_trace(unithid_unit *unit, unithid_trace_fn trace, void *user);

/* Cancels the call under way on `unit`, if any (no effect on a later call).
 * Only sets a flag, so it may be called from any thread and from a signal
 * handler. The call returns UNITHID_CANCELLED: a write after the page it is
 * writing (the unit is never left inside a page), a read at the next
 * report, a wait at its next poll; a file read leaves the target as it was
 * (a FIFO or a device, written in place, has what came before it).
 * The next call on the unit works as if the cancelled one had ended: what
 * the unit still sends for it is dropped first (for a cancelled capture,
 * its identifier, until the unit's capture time is up; see the README,
 * "Staying in step"). */
UNITHID_API void UNITHID_CALL unithid_cancel(unithid_unit *unit);

/* How long the unit's calls wait for what the unit sends unasked or late:
 * `message_ms` for unithid_read_message (default 1000 ms), `capture_ms`
 * for a capture's identifier once the unit has acknowledged the capture
 * (default (wait_seconds + 1) * 1000 ms: the unit's time and one second).
 * 0: no wait, only what has come already (a host that polls the mailboxes
 * of many units from one thread, say); UNITHID_WAIT_DEFAULT: the default.
 * A capture that stops waiting before the unit's time is up leaves its
 * identifier owed (README, "Staying in step"). Returns 0, or
 * UNITHID_E_ARGUMENT for a NULL unit. Any thread may set them; a call
 * takes them as they are when it begins. */
#define UNITHID_WAIT_DEFAULT 0xFFFFFFFFu
UNITHID_API int32_t UNITHID_CALL unithid_set_waits(unithid_unit *unit, uint32_t message_ms, uint32_t capture_ms);

/* How often a transfer tries a failed part again (default 0: never, as the
 * eleven do): a write part whose data the unit received wrong (its
 * checksum differed; the unit stores a part only whole and intact, so the
 * part sent again never leaves a mix of two), a read chunk that timed out
 * or failed its checksum (after what the unit still sent of it is
 * dropped). Each try again is a line of the unit's line sink, a read's
 * progress goes back to where its chunk began, and a failure after them
 * says how many there were. A part that failed otherwise (a refusal, a
 * write that could not be made, a unit gone, a cancel) is never tried
 * again. Returns 0, or UNITHID_E_ARGUMENT for a NULL unit or more than
 * UNITHID_MAX_RETRIES. */
#define UNITHID_MAX_RETRIES 16
UNITHID_API int32_t UNITHID_CALL unithid_set_retries(unithid_unit *unit, uint32_t retries);

/* The control commands, as the eleven's of the same name but with results
 * as above: 0 when the command was written, UNITHID_E_WRITE when not
 * (reset_unit too), UNITHID_E_ARGUMENT for a NULL unit; rtc_update also
 * UNITHID_E_SYSTEM when the local time could not be had. */
UNITHID_API int32_t UNITHID_CALL unithid_reset_unit(unithid_unit *unit);
UNITHID_API int32_t UNITHID_CALL unithid_refresh_parameters(unithid_unit *unit);
UNITHID_API int32_t UNITHID_CALL unithid_rtc_update(unithid_unit *unit);
UNITHID_API int32_t UNITHID_CALL unithid_send_message(unithid_unit *unit, uint32_t first, uint32_t second);

/* Reads the unit's next message, waiting up to 1000 ms (unithid_set_waits): 0 with both values
 * stored, UNITHID_E_TIMEOUT, UNITHID_E_READ, UNITHID_E_PROTOCOL,
 * UNITHID_E_CHECKSUM, UNITHID_E_ARGUMENT (a NULL pointer: nothing is read)
 * or UNITHID_CANCELLED. The outputs are written only on 0. */
UNITHID_API int32_t UNITHID_CALL unithid_read_message(unithid_unit *unit, uint32_t *first, uint32_t *second);

/* Catches a radio identifier within `wait_seconds`: 16 bits, or 40 with
 * `long_id` nonzero, stored in *id on 0. UNITHID_E_TIMEOUT when none was
 * caught, the unit's status when it refused, or another failure. */
UNITHID_API int32_t UNITHID_CALL unithid_catch_radio_id(unithid_unit *unit, uint8_t wait_seconds, int long_id, uint64_t *id);

/* Writes `size` bytes from `data` to the unit's memory at `address`, in
 * parts that never cross a 4096-byte page. After a failure or a cancel the
 * parts before it stay written. A region that would pass 0xFFFFFFFF is
 * refused (UNITHID_E_ARGUMENT) before anything is sent. */
UNITHID_API int32_t UNITHID_CALL unithid_write_memory(unithid_unit *unit, uint32_t address, const void *data, uint32_t size);

/* Reads `size` bytes of the unit's memory at `address` into `data`. On a
 * failure `data` holds what arrived before it; refused as write_memory. */
UNITHID_API int32_t UNITHID_CALL unithid_read_memory(unithid_unit *unit, uint32_t address, void *data, uint32_t size);

/* As write_from_file and read_to_file: a memory image file (the raw bytes
 * of the region) to and from the unit's memory. read_to_file replaces the
 * target only when the whole region arrived intact, keeping what the file
 * was besides its content (as read_to_file above); after any failure or a
 * cancel the target is as it was and no temporary file is left, except a
 * FIFO or a device, written in place, whose reason then says how many bytes
 * its reader got. A file that cannot be opened, read or written is
 * UNITHID_E_FILE, with its path and why in unithid_reason ("is a
 * directory", "states 4096 bytes but holds 18", "is a mount point", or the
 * system's text) and the system's error in unithid_system_error. */
UNITHID_API int32_t UNITHID_CALL unithid_write_from_file(unithid_unit *unit, const char *path, uint32_t address);
UNITHID_API int32_t UNITHID_CALL unithid_read_to_file(unithid_unit *unit, const char *path, uint32_t address, uint32_t size);

/* ------------------------------------------------------------------------
 * Images: raw binary (a memory image file), Intel HEX, Motorola S-record
 * (S1, S2, S3) and ELF (the bytes in the file of each PT_LOAD segment, at
 * its physical address; read only), to and from the unit's memory.
 *
 * A load reads its image twice: first it checks it whole (every record:
 * characters, byte count, checksum, type, the end record, data that overlap
 * or would pass 0xFFFFFFFF), so that an image at fault is refused with
 * UNITHID_E_IMAGE before the unit is addressed; then it sends its data as
 * it reads them, in parts that never cross a 4096-byte page. However large
 * the image, the library holds no more of it than a few buffers of 64 KiB.
 * Progress runs over the whole image (and again over the read-back of a
 * verify), a cancel stops a write after its page and a read at its next
 * report. The reason of an image at fault names the file, the line and the
 * record ("fw.hex: line 3: checksum wrong: ..."), unithid_image_line the
 * line.
 * ------------------------------------------------------------------------ */

/* Formats. AUTO: for a path, by its extension (.hex, .ihex; .srec, .s19,
 * .s28, .s37; .elf, .axf; anything else raw); for an image in memory, by
 * its content. A load or check of a path that AUTO takes for raw but whose
 * content is HEX, S-record or ELF is refused (UNITHID_E_IMAGE): RAW sends
 * such a file as it is. */
#define UNITHID_IMAGE_AUTO 0
#define UNITHID_IMAGE_RAW 1
#define UNITHID_IMAGE_IHEX 2
#define UNITHID_IMAGE_SREC 3
#define UNITHID_IMAGE_ELF 4

/* Flags: a load reads every segment back afterwards and compares it
 * (UNITHID_E_DIFFERS names the first address that differs); a check takes
 * the image as unithid_verify_image does. */
#define UNITHID_VERIFY 1

/* Loads the image at `path` into the unit's memory: a raw image whole at
 * `base`, the others at their own addresses moved by `base`. 0, or
 * UNITHID_E_IMAGE (nothing sent), UNITHID_E_FILE, a failure of the unit,
 * UNITHID_CANCELLED, UNITHID_E_DIFFERS with UNITHID_VERIFY. */
UNITHID_API int32_t UNITHID_CALL unithid_load_image(unithid_unit *unit, const char *path, int32_t format,
                                                    uint32_t base, int32_t flags);
/* The same from `size` bytes at `data` (the caller's buffer, not kept). */
UNITHID_API int32_t UNITHID_CALL unithid_load_image_data(unithid_unit *unit, const void *data, uint32_t size,
                                                         int32_t format, uint32_t base, int32_t flags);
/* Compares the unit's memory with the image; writes nothing: 0 when they
 * agree, UNITHID_E_DIFFERS when not. */
UNITHID_API int32_t UNITHID_CALL unithid_verify_image(unithid_unit *unit, const char *path, int32_t format,
                                                      uint32_t base);
UNITHID_API int32_t UNITHID_CALL unithid_verify_image_data(unithid_unit *unit, const void *data, uint32_t size,
                                                           int32_t format, uint32_t base);

/* Writes `size` bytes of the unit's memory at `address` into the file at
 * `path` as an image of `format` (AUTO, RAW, IHEX or SREC; S-records as
 * wide as the highest address needs, at least 24 bits for .s28 and 32 for
 * .s37), with read_to_file's guarantees for the target in every format: it
 * is replaced only once the whole image is written and flushed, and after
 * any failure or a cancel it is as it was and no temporary file is left. */
UNITHID_API int32_t UNITHID_CALL unithid_dump_image(unithid_unit *unit, const char *path, int32_t format,
                                                    uint32_t address, uint32_t size);
/* The same, the image's bytes handed to `write` as they are made (a pipe,
 * a socket, the host's buffer); `write` returns 0, or nonzero when it
 * failed (UNITHID_E_FILE). */
typedef int (UNITHID_CALL *unithid_write_fn)(void *user, const void *data, uint32_t size);
UNITHID_API int32_t UNITHID_CALL unithid_dump_image_to(unithid_unit *unit, unithid_write_fn write, void *user,
                                                       int32_t format, uint32_t address, uint32_t size);

/* Checks an image without a unit, as a load would before it sends: calls
 * `segment` (may be NULL) for each of its segments in address order (runs
 * of contiguous addresses, moved by `base`), `lines` (may be NULL) with its
 * warnings, and `progress` (may be NULL) with the bytes of the file read so
 * far, at least every 64 KiB (a nonzero answer cancels: UNITHID_CANCELLED).
 * 0 or UNITHID_E_IMAGE, UNITHID_E_FILE, UNITHID_E_ARGUMENT; the reason is
 * unithid_reason(NULL), on this thread. */
typedef void (UNITHID_CALL *unithid_segment_fn)(void *user, uint32_t address, uint64_t size);
UNITHID_API int32_t UNITHID_CALL unithid_check_image(const char *path, int32_t format, uint32_t base, int32_t flags,
                                                     unithid_segment_fn segment, unithid_lines_fn lines,
                                                     unithid_progress_fn progress, void *user);
UNITHID_API int32_t UNITHID_CALL unithid_check_image_data(const void *data, uint32_t size, int32_t format,
                                                          uint32_t base, int32_t flags,
                                                          unithid_segment_fn segment, unithid_lines_fn lines,
                                                          unithid_progress_fn progress, void *user);

/* The line of the image at fault in the last failed image call on `unit`
 * (NULL: this thread's last check), 0 when the failure had none. */
UNITHID_API uint32_t UNITHID_CALL unithid_image_line(const unithid_unit *unit);
/* After UNITHID_E_DIFFERS: the first address that differs, the unit's byte
 * there and the image's; returns 1 then, else 0 (outputs untouched). Any
 * output may be NULL. */
UNITHID_API int32_t UNITHID_CALL unithid_image_difference(const unithid_unit *unit, uint32_t *address,
                                                          uint8_t *unit_byte, uint8_t *image_byte);

/* ------------------------------------------------------------------------
 * Watching the bus: units as they arrive and leave, without a thread of
 * the host's own and without busy polling.
 *
 *   unithid_watch *watch;
 *   unithid_event event;
 *   unithid_watch_open(&watch);              // the units present, then changes
 *   while (unithid_watch_next(watch, 1000, &event) != UNITHID_CANCELLED)
 *       ...;                                 // UNITHID_OK: an event; UNITHID_E_TIMEOUT: none yet
 *   unithid_watch_close(watch);
 *
 * The watch lists the bus when the system says that devices of the unit's
 * kind came or went (Linux: udev's monitor of hidraw nodes; Windows: the
 * configuration manager's notifications of HID interfaces), and where it
 * says nothing, every 250 ms; it reports each unit that is listed and was
 * not (arrived) and each that was and is no more (left).
 * ------------------------------------------------------------------------ */

/* A watch of the bus. Made by unithid_watch_open, released by
 * unithid_watch_close. */
typedef struct unithid_watch unithid_watch;

#define UNITHID_ARRIVED 1  /* a unit is on the bus that was not */
#define UNITHID_LEFT 2     /* a unit that was on the bus is no more */

/* One change: its kind, and the unit as the bus listed it (for a unit that
 * left, as it was listed before). */
typedef struct unithid_event {
    int32_t kind;  /* UNITHID_ARRIVED or UNITHID_LEFT */
    unithid_unit_info unit;
} unithid_event;

/* Starts watching the bus: the first events are an arrival for each unit
 * on the bus now, then the changes as they come. 0 with the watch in
 * *watch; otherwise *watch is NULL and UNITHID_E_ARGUMENT (watch NULL),
 * UNITHID_E_NO_MEMORY or UNITHID_E_SYSTEM (the system's error in
 * unithid_system_error(NULL), the reason in unithid_reason(NULL)). */
UNITHID_API int32_t UNITHID_CALL unithid_watch_open(unithid_watch **watch);

/* The next event into *event, waiting up to `timeout_ms` for one (0: only
 * what has come). 0 with the event (its strings last until the next call
 * on the watch); UNITHID_E_TIMEOUT when none came in time;
 * UNITHID_CANCELLED once after unithid_watch_cancel; UNITHID_E_ARGUMENT
 * (a NULL watch or event); UNITHID_E_BUSY when another thread is inside
 * unithid_watch_next on the same watch; UNITHID_E_NO_MEMORY. */
UNITHID_API int32_t UNITHID_CALL unithid_watch_next(unithid_watch *watch, uint32_t timeout_ms, unithid_event *event);

/* Ends the wait of unithid_watch_next under way at once, or, when none is,
 * the next one: it returns UNITHID_CANCELLED. Only sets a flag and wakes
 * the wait, so any thread or a signal handler may call it. NULL does
 * nothing. */
UNITHID_API void UNITHID_CALL unithid_watch_cancel(unithid_watch *watch);

/* What a host's event loop may wait on instead of calling
 * unithid_watch_next with a timeout: a file descriptor (POSIX: readable)
 * or an event HANDLE (Windows: signalled) that is ready whenever
 * unithid_watch_next may have an event (then call it with a timeout of 0;
 * it may still have none). -1 where the system gives no word and the watch
 * polls (then call unithid_watch_next every 250 ms or so), and for NULL.
 * It belongs to the watch: do not close it, read it or reset it. */
UNITHID_API intptr_t UNITHID_CALL unithid_watch_descriptor(const unithid_watch *watch);

/* Stops watching and releases the watch. A unithid_watch_next under way on
 * another thread is cancelled and ended first. NULL does nothing. */
UNITHID_API void UNITHID_CALL unithid_watch_close(unithid_watch *watch);

/* The library's version, such as "1.3.0". */
UNITHID_API const char *UNITHID_CALL unithid_version(void);

#ifdef __cplusplus
}
#endif

#endif /* UNITHID_H */
