/* SPDX-License-Identifier: MIT */
/* A library of the test program that makes socket calls of its own, linked
 * against the C library only, as any library a host program uses would be. */
#ifndef UNITHID_TCP_HELPER_H
#define UNITHID_TCP_HELPER_H

/* Connects to a listener on 127.0.0.1 and passes one byte across. Returns 0
 * on success, or the number of the step that failed (with errno set). */
int tcp_loopback_roundtrip(void);

#endif
