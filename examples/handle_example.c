/* SPDX-License-Identifier: MIT */
/*
 * The handle interface in plain C99: list the units on the bus, open up to
 * two, write a region to each and read it back with a progress bar, and
 * cancel the transfer under way on Ctrl-C.
 *
 *   handle_example [SIZE]
 *
 * Against two simulated units, without rebuilding:
 *   UNITHID_SIM_UNITS=2 LD_PRELOAD=libunithid-sim.so.1 handle_example 65536
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unithid.h>

#define MAX_UNITS 2
#define ADDRESS 0x10000u

struct listed {
    int count;
    char path[MAX_UNITS][256];
};

static void UNITHID_CALL found(void *user, const char *path, const char *serial) {
    struct listed *units = (struct listed *)user;
    printf("unit %s (serial number %s)\n", path, serial[0] != '\0' ? serial : "none");
    if (units->count < MAX_UNITS) {
        strncpy(units->path[units->count], path, sizeof units->path[0] - 1);
        units->path[units->count][sizeof units->path[0] - 1] = '\0';
        ++units->count;
    }
}

/* The unit whose transfer is under way, for the signal handler: cancelling
 * only sets a flag, which is safe from a signal handler. */
static unithid_unit *volatile busy = NULL;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    if (busy != NULL) unithid_cancel(busy);
}

static int UNITHID_CALL bar(void *user, uint64_t done, uint64_t total) {
    const char *what = (const char *)user;
    const int width = 40;
    const int filled = total > 0 ? (int)(done * (uint64_t)width / total) : width;
    fprintf(stderr, "\r%-5s [%.*s%*s] %3d%%", what, filled, "########################################",
            width - filled, "", total > 0 ? (int)(done * 100u / total) : 100);
    if (done == total) fputc('\n', stderr);
    return 0; /* nonzero would cancel the call */
}

static void UNITHID_CALL show_line(void *user, const char *line) {
    (void)user;
    if (getenv("HANDLE_EXAMPLE_VERBOSE") != NULL) fprintf(stderr, "  %s\n", line);
}

/* Writes `size` bytes to the unit and reads them back: 0, 1 on a failure,
 * 130 when cancelled. */
static int round_trip(unithid_unit *unit, const unsigned char *image, unsigned char *back, uint32_t size) {
    int32_t result;
    busy = unit;
    unithid_set_progress(unit, bar, "write");
    result = unithid_write_memory(unit, ADDRESS, image, size);
    if (result == UNITHID_OK) {
        unithid_set_progress(unit, bar, "read");
        result = unithid_read_memory(unit, ADDRESS, back, size);
    }
    busy = NULL;
    if (result != UNITHID_OK) {
        fprintf(stderr, "\n%s: %s\n", unithid_result_name(result), unithid_reason(unit));
        return result == UNITHID_CANCELLED ? 130 : 1;
    }
    if (memcmp(image, back, size) != 0) {
        fprintf(stderr, "the unit's memory differs from what was written\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    struct listed units;
    unithid_unit *open_units[MAX_UNITS];
    const uint32_t size = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : 65536u;
    unsigned char *image = malloc(size > 0 ? size : 1);
    unsigned char *back = malloc(size > 0 ? size : 1);
    int i, status = 0;

    if (image == NULL || back == NULL) return 1;
    memset(&units, 0, sizeof units);
    printf("unithid %s\n", unithid_version());
    if (unithid_list(found, &units) < 1) {
        fprintf(stderr, "no unit: %s\n", unithid_reason(NULL));
        return 1;
    }
    for (i = 0; i < units.count; ++i) {
        const int32_t result = unithid_open(units.path[i], &open_units[i]);
        if (result != UNITHID_OK) {
            fprintf(stderr, "%s: %s\n", unithid_result_name(result), unithid_reason(NULL));
            while (i-- > 0) unithid_close(open_units[i]);
            return 1;
        }
        unithid_set_lines(open_units[i], show_line, NULL);
    }
    signal(SIGINT, on_interrupt);

    for (i = 0; i < units.count && status == 0; ++i) {
        uint32_t k;
        for (k = 0; k < size; ++k) image[k] = (unsigned char)(k * 13u + (unsigned)i * 101u + 1u);
        printf("%s: %lu bytes at 0x%08X\n", units.path[i], (unsigned long)size, ADDRESS);
        status = round_trip(open_units[i], image, back, size);
        if (status == 0) printf("%s: read back intact\n", units.path[i]);
    }
    for (i = 0; i < units.count; ++i) unithid_close(open_units[i]);
    free(image);
    free(back);
    return status;
}
