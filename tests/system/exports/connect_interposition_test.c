/* SPDX-License-Identifier: MIT */
/* A host program linked against the library, so that the library comes
 * before the C library in the lookup order. Its own call of `connect` must
 * reach the device `connect`, while the socket calls of a library it uses
 * must still reach the C library.
 *
 *   connect_interposition_test sim      device connect opens the simulated unit
 *   connect_interposition_test real     no unit: result 1, "Connect failed\n"
 *   connect_interposition_test control  an unversioned `connect`: the socket
 *                                       call is captured (proves the check) */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tcp_helper.h"
#include "unithid.h"

/* Runs the program's own `connect` and returns what it printed. */
static int32_t device_connect(char *printed, size_t room) {
    int32_t result;
    FILE *sink = tmpfile();
    const int saved = dup(STDOUT_FILENO);
    ssize_t got;

    if (sink == NULL || saved < 0) {
        perror("capture");
        exit(2);
    }
    fflush(stdout);
    dup2(fileno(sink), STDOUT_FILENO);
    result = connect();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    rewind(sink);
    got = read(fileno(sink), printed, room - 1);
    printed[got > 0 ? got : 0] = '\0';
    fclose(sink);
    return result;
}

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "";
    char printed[256];
    int32_t want_result;
    const char *want_printed;
    int want_tcp_ok = 1;
    int32_t result;
    int tcp;

    if (strcmp(mode, "sim") == 0) {
        want_result = 0;
        want_printed = "";
    } else if (strcmp(mode, "real") == 0) {
        want_result = 1;
        want_printed = "Connect failed\n";
    } else if (strcmp(mode, "control") == 0) {
        want_result = 0;
        want_printed = "";
        want_tcp_ok = 0;
    } else {
        fprintf(stderr, "usage: %s sim|real|control\n", argv[0]);
        return 2;
    }

    result = device_connect(printed, sizeof printed);
    errno = 0;
    tcp = tcp_loopback_roundtrip();
    disconnect();

    printf("device connect: %d, printed \"%s\"; TCP to 127.0.0.1: %s (step %d, %s)\n",
           (int)result, printed, tcp == 0 ? "connected" : "failed", tcp,
           errno ? strerror(errno) : "no error");
    if (result != want_result || strcmp(printed, want_printed) != 0) {
        printf("FAIL: the program's connect() did not reach the device connect\n");
        return 1;
    }
    if ((tcp == 0) != want_tcp_ok) {
        printf(want_tcp_ok ? "FAIL: the library's connect captured the socket call\n"
                           : "FAIL: the control did not capture the socket call\n");
        return 1;
    }
    printf("PASS\n");
    return 0;
}
