/* SPDX-License-Identifier: MIT */
/* Socket calls bound at link time to the C library's connect(2). */
#define _POSIX_C_SOURCE 200809L
#include "tcp_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

__attribute__((visibility("default"))) int tcp_loopback_roundtrip(void) {
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    int step = 0;
    int client = -1, peer = -1;
    char byte = 'u';
    struct pollfd ready;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);

    if (listener < 0) return 1;
    addr.sin_family = AF_INET;
    addr.sin_port = 0; /* any free port */
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0) { step = 2; goto done; }
    if (listen(listener, 1) != 0) { step = 3; goto done; }
    if (getsockname(listener, (struct sockaddr *)&addr, &len) != 0) { step = 4; goto done; }

    client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0) { step = 5; goto done; }
    /* The call under test. Captured by a device `connect`, it would not
     * return -1 with errno, it would simply never connect. */
    if (connect(client, (struct sockaddr *)&addr, sizeof addr) != 0) { step = 6; goto done; }
    len = sizeof addr;
    if (getpeername(client, (struct sockaddr *)&addr, &len) != 0) { step = 7; goto done; }

    ready.fd = listener;
    ready.events = POLLIN;
    if (poll(&ready, 1, 5000) != 1) { step = 8; goto done; }
    peer = accept(listener, NULL, NULL);
    if (peer < 0) { step = 9; goto done; }
    if (write(client, &byte, 1) != 1) { step = 10; goto done; }
    byte = 0;
    if (read(peer, &byte, 1) != 1 || byte != 'u') { step = 11; goto done; }

done:
    if (peer >= 0) close(peer);
    if (client >= 0) close(client);
    close(listener);
    return step;
}
