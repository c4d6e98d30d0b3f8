/* SPDX-License-Identifier: MIT */
/*
 * two_units: the handle interface as a host sees it, against the simulated
 * library with two units on the bus and the full-speed link:
 *
 *     UNITHID_SIM_UNITS=2 UNITHID_SIM_LINK=fullspeed unithid_two_units
 *
 * It lists the two units and opens both, writes 64 KiB to each on two
 * threads (in no more than 1.25 times the time one unit takes alone), reads
 * each back, takes progress and lines through the callbacks (and checks
 * that the library printed nothing on standard output meanwhile), asks for a
 * missing file's reason, cancels a 256 KiB read from another thread (it must
 * return within 0.25 s) and reads correctly after it, and calls the eleven's
 * connect when the handles are closed. One line per check on standard
 * output, PASS or FAIL; the exit status is 0 when every check passed.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "unithid.h"

#define KIB 1024u
#define TRANSFER (64u * KIB)
#define LONG_READ (256u * KIB)

static FILE *report; /* the checks' lines: the process's standard output */
static int failed;

static void check(int ok, const char *what, const char *detail) {
    fprintf(report, "%s %s%s%s\n", ok ? "PASS" : "FAIL", what, detail[0] ? ": " : "", detail);
    fflush(report);
    if (!ok) failed = 1;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* What one unit's callbacks received. */
struct heard {
    unsigned lines;
    int line_with_newline;
    uint64_t last_done, last_total, widest_step, calls;
};

static void UNITHID_CALL on_line(void *user, const char *line) {
    struct heard *h = user;
    h->lines++;
    if (strchr(line, '\n') != NULL) h->line_with_newline = 1;
}

static int UNITHID_CALL on_progress(void *user, uint64_t done, uint64_t total) {
    struct heard *h = user;
    if (done - h->last_done > h->widest_step) h->widest_step = done - h->last_done;
    h->last_done = done;
    h->last_total = total;
    h->calls++;
    return 0;
}

/* One unit's write (or read) on a thread of its own. */
struct job {
    unithid_unit *unit;
    unsigned char *data;
    int reading;
    int32_t result;
    double began, ended;
};

static void *run_job(void *arg) {
    struct job *j = arg;
    j->began = now();
    j->result = j->reading ? unithid_read_memory(j->unit, 0, j->data, TRANSFER)
                           : unithid_write_memory(j->unit, 0, j->data, TRANSFER);
    j->ended = now();
    return NULL;
}

/* Runs both jobs at once; the seconds from the first start to the last end. */
static double run_both(struct job *a, struct job *b) {
    pthread_t ta, tb;
    pthread_create(&ta, NULL, run_job, a);
    pthread_create(&tb, NULL, run_job, b);
    pthread_join(ta, NULL);
    pthread_join(tb, NULL);
    return (a->ended > b->ended ? a->ended : b->ended) - (a->began < b->began ? a->began : b->began);
}

struct canceller {
    unithid_unit *unit;
    double at;
};

static void *cancel_later(void *arg) {
    struct canceller *c = arg;
    const struct timespec wait = {0, 300 * 1000 * 1000};
    nanosleep(&wait, NULL);
    c->at = now();
    unithid_cancel(c->unit);
    return NULL;
}

struct listing {
    int count;
    char path[2][64], serial[2][64];
};

static void UNITHID_CALL found(void *user, const char *path, const char *serial) {
    struct listing *l = user;
    if (l->count < 2) {
        snprintf(l->path[l->count], sizeof l->path[0], "%s", path);
        snprintf(l->serial[l->count], sizeof l->serial[0], "%s", serial);
    }
    l->count++;
}

static void fill(unsigned char *data, size_t n, uint32_t seed) {
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = (unsigned char)(x >> 24);
    }
}

int main(void) {
    char detail[512], captured[256];
    struct listing units;
    struct heard heard[2];
    unithid_unit *unit[2] = {NULL, NULL};
    static unsigned char data[2][TRANSFER], back[2][TRANSFER], long_back[LONG_READ];
    int32_t opened[2], n, r;
    int i, out;
    const char *tmp = getenv("TMPDIR");

    /* The checks go to standard output as it was; the library's standard
     * output goes to a file, which must stay empty while handles are used. */
    if (tmp == NULL || tmp[0] == '\0' || strlen(tmp) > 200) tmp = "/tmp";
    snprintf(captured, sizeof captured, "%s/unithid-two-units-XXXXXX", tmp);
    out = mkstemp(captured);
    if (out >= 0) unlink(captured);
    report = fdopen(dup(STDOUT_FILENO), "w");
    if (out < 0 || report == NULL || dup2(out, STDOUT_FILENO) < 0) {
        fprintf(stderr, "two_units: cannot capture standard output\n");
        return 2;
    }

    memset(&units, 0, sizeof units);
    n = unithid_list(found, &units);
    snprintf(detail, sizeof detail, "%d: %s %s, %s %s", (int)n, units.path[0], units.serial[0],
             units.path[1], units.serial[1]);
    check(n == 2 && strcmp(units.path[0], units.path[1]) != 0 &&
              strcmp(units.serial[0], units.serial[1]) != 0,
          "unithid_list lists two units with their paths and serial numbers", detail);
    if (n != 2) {
        fprintf(report, "(run with UNITHID_SIM_UNITS=2)\n");
        return 1;
    }

    for (i = 0; i < 2; ++i) {
        opened[i] = unithid_open(units.path[i], &unit[i]);
        memset(&heard[i], 0, sizeof heard[i]);
        if (opened[i] == UNITHID_OK) {
            unithid_set_lines(unit[i], on_line, &heard[i]);
            unithid_set_progress(unit[i], on_progress, &heard[i]);
        }
        fill(data[i], TRANSFER, 0x9E3779B9u + (uint32_t)i);
    }
    snprintf(detail, sizeof detail, "%s, %s", unithid_result_name(opened[0]), unithid_result_name(opened[1]));
    check(opened[0] == UNITHID_OK && opened[1] == UNITHID_OK, "unithid_open opens both", detail);
    if (opened[0] != UNITHID_OK || opened[1] != UNITHID_OK) return 1;

    {
        struct job alone = {unit[0], data[0], 0, -100, 0, 0};
        struct job a = {unit[0], data[0], 0, -100, 0, 0}, b = {unit[1], data[1], 0, -100, 0, 0};
        double one, both;
        run_job(&alone);
        one = alone.ended - alone.began;
        heard[0].last_done = 0;
        both = run_both(&a, &b);
        snprintf(detail, sizeof detail, "%s, %s; both %.3f s, one alone %.3f s (%.2f times)",
                 unithid_result_name(a.result), unithid_result_name(b.result), both, one, both / one);
        check(alone.result == UNITHID_OK && a.result == UNITHID_OK && b.result == UNITHID_OK &&
                  both <= 1.25 * one,
              "64 KiB written to each unit on two threads in at most 1.25 times one unit's time", detail);
    }
    {
        struct job a = {unit[0], back[0], 1, -100, 0, 0}, b = {unit[1], back[1], 1, -100, 0, 0};
        double both;
        heard[0].last_done = heard[1].last_done = 0;
        both = run_both(&a, &b);
        snprintf(detail, sizeof detail, "%s, %s in %.3f s", unithid_result_name(a.result),
                 unithid_result_name(b.result), both);
        check(a.result == UNITHID_OK && b.result == UNITHID_OK && memcmp(back[0], data[0], TRANSFER) == 0 &&
                  memcmp(back[1], data[1], TRANSFER) == 0,
              "each unit reads its 64 KiB back byte-exact, on two threads", detail);
    }
    for (i = 0; i < 2; ++i) {
        snprintf(detail, sizeof detail, "unit %d: %llu progress calls, last %llu of %llu, widest step %llu; %u lines",
                 i + 1, (unsigned long long)heard[i].calls, (unsigned long long)heard[i].last_done,
                 (unsigned long long)heard[i].last_total, (unsigned long long)heard[i].widest_step, heard[i].lines);
        check(heard[i].calls > 0 && heard[i].last_done == TRANSFER && heard[i].last_total == TRANSFER &&
                  heard[i].widest_step <= 4096 && heard[i].lines > 0 && !heard[i].line_with_newline,
              i == 0 ? "the first unit's progress and lines come through its callbacks"
                     : "the second unit's progress and lines come through its callbacks",
              detail);
    }
    {
        char missing[300];
        const char *why;
        snprintf(missing, sizeof missing, "%s/no-such-directory/image.bin", tmp);
        r = unithid_write_from_file(unit[1], missing, 0);
        why = unithid_reason(unit[1]);
        snprintf(detail, sizeof detail, "%s: %s", unithid_result_name(r), why);
        check(r == UNITHID_E_FILE && strstr(why, missing) != NULL, "the reason of a missing file names it", detail);
    }
    {
        struct canceller c = {unit[0], 0};
        pthread_t t;
        double returned, after;
        pthread_create(&t, NULL, cancel_later, &c);
        r = unithid_read_memory(unit[0], 0, long_back, LONG_READ);
        returned = now();
        pthread_join(t, NULL);
        after = returned - c.at;
        snprintf(detail, sizeof detail, "%s %.1f ms after unithid_cancel: %s", unithid_result_name(r),
                 after * 1e3, unithid_reason(unit[0]));
        check(r == UNITHID_CANCELLED && after <= 0.25, "a 256 KiB read is cancelled within 0.25 s", detail);
        memset(back[0], 0, TRANSFER);
        r = unithid_read_memory(unit[0], 0, back[0], TRANSFER);
        snprintf(detail, sizeof detail, "%s", unithid_result_name(r));
        check(r == UNITHID_OK && memcmp(back[0], data[0], TRANSFER) == 0,
              "the read after the cancel is byte-exact", detail);
    }
    {
        off_t printed;
        fflush(stdout);
        printed = lseek(out, 0, SEEK_END);
        snprintf(detail, sizeof detail, "%lld bytes", (long long)printed);
        check(printed == 0, "the handles' calls printed nothing on standard output", detail);
    }
    unithid_close(unit[0]);
    unithid_close(unit[1]);
    r = connect();
    snprintf(detail, sizeof detail, "%d", (int)r);
    check(r == 0, "connect still opens the first unit once the handles are closed", detail);
    disconnect();
    return failed;
}
