/* SPDX-License-Identifier: MIT */
/* The public header as plain C99: every export with exactly its types, and a
 * call of each that needs no unit's answer, against the simulated library. */
#include "unithid.h"

#include <stddef.h>
#include <stdio.h>

/* Assigning to pointers of the exact types fails to compile (the build
 * treats warnings as errors) when a declaration drifts. On Windows the
 * types say cdecl, which the header must keep also where the default
 * convention is another (this file is built with -mrtd there too). */
#if defined(_WIN32)
#  define CDECL __cdecl
#else
#  define CDECL
#endif
static int32_t (CDECL *const p_connect)(void) = connect;
static void (CDECL *const p_disconnect)(void) = disconnect;
static int32_t (CDECL *const p_reset_unit)(void) = reset_unit;
static int32_t (CDECL *const p_refresh_parameters)(void) = refresh_parameters;
static int32_t (CDECL *const p_rtc_update)(void) = rtc_update;
static int32_t (CDECL *const p_send_message)(uint32_t, uint32_t) = send_message;
static int32_t (CDECL *const p_read_message)(uint32_t *, uint32_t *) = read_message;
static int32_t (CDECL *const p_catch_radio_id)(uint8_t) = catch_radio_id;
static int64_t (CDECL *const p_catch_long_radio_id)(uint8_t) = catch_long_radio_id;
static int32_t (CDECL *const p_read_to_file)(const char *, uint32_t, uint32_t) = read_to_file;
static int32_t (CDECL *const p_write_from_file)(const char *, uint32_t) = write_from_file;

static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

#if !defined(UNITHID_VERSION) || UNITHID_VERSION < UNITHID_MAKE_VERSION(1, 3, 0)
#error "the header says no version, or one before the watch"
#endif

/* The callbacks a host gives the library, cdecl as the header's types say
 * (UNITHID_CALL): under -mrtd a callback of the host's default convention
 * would not compile against them, and one the library called in another
 * convention than its own would unbalance the stack (the calls below would
 * crash or corrupt the counts). */
static int lines_heard = 0, progress_heard = 0, units_found = 0, infos_found = 0;
static void UNITHID_CALL on_found(void *user, const char *path, const char *serial) {
    units_found += user == &units_found && path != NULL && serial != NULL;
}
static void UNITHID_CALL on_info(void *user, const unithid_unit_info *unit) {
    infos_found += user == &infos_found && unit->path != NULL;
}
static void UNITHID_CALL on_line(void *user, const char *line) { lines_heard += user == &lines_heard && line != NULL; }
static int UNITHID_CALL on_progress(void *user, uint64_t done, uint64_t total) {
    progress_heard += user == &progress_heard && done <= total;
    return 0;
}

/* The handle interface, its callbacks called back. */
static void handle_interface(void) {
    static const uint8_t data[5000] = {1, 2, 3};
    unithid_unit *unit = NULL;
    unithid_watch *watch = NULL;
    unithid_event event;
    expect(unithid_list(on_found, &units_found) == 1 && units_found == 1, "unithid_list calls back");
    expect(unithid_list_units(on_info, &infos_found) == 1 && infos_found == 1, "unithid_list_units calls back");
    expect(unithid_open(NULL, &unit) == UNITHID_OK, "unithid_open");
    unithid_set_lines(unit, on_line, &lines_heard);
    unithid_set_progress(unit, on_progress, &progress_heard);
    expect(unithid_write_memory(unit, 0x100, data, sizeof data) == UNITHID_OK, "unithid_write_memory");
    expect(lines_heard >= 3 && progress_heard >= 2, "the lines and the progress came back");
    unithid_close(unit);
    expect(unithid_watch_open(&watch) == UNITHID_OK, "unithid_watch_open");
    expect(unithid_watch_next(watch, 0, &event) == UNITHID_OK && event.kind == UNITHID_ARRIVED,
           "the watch reports the unit present");
    unithid_watch_close(watch);
}

int main(void) {
    uint32_t first = 0, second = 0;

    /* No unit open yet: the failure answers, without waiting. */
    expect(p_catch_radio_id(0) == 0, "catch_radio_id without a device is 0");
    expect(p_catch_long_radio_id(0) == 0, "catch_long_radio_id without a device is 0");
    expect(p_read_to_file("no-such-dir/image.bin", 0, 16) == -1, "read_to_file into no directory");
    expect(p_write_from_file("no-such-dir/image.bin", 0) == -1, "write_from_file of no file");

    expect(p_connect() == 0, "connect to the simulated unit");
    expect(p_reset_unit() == 0, "reset_unit");
    expect(p_refresh_parameters() == 0, "refresh_parameters");
    expect(p_rtc_update() == 0, "rtc_update");
    expect(p_send_message(1u, 0xFFFFFFFFu) == 0, "send_message");
    expect(send_message(2u, 3u) == 0, "send_message called by its declaration");
    expect(p_read_message(NULL, &second) == -3, "read_message with a null output is -3");
    expect(p_read_message(&first, NULL) == -3, "read_message with a null output is -3");
    p_disconnect();
    p_disconnect();
    handle_interface();

    if (failures == 0) printf("C header: PASS\n");
    return failures == 0 ? 0 : 1;
}
