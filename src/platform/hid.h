// SPDX-License-Identifier: MIT
// The hidapi seam: the hidapi functions the library calls and what it
// relies on in each. Only the report channel calls hidapi. The shipped
// library links the system's hidapi; the simulated unit
// answers the same functions (sim/hidapi_backend.cpp), and so do the fuzz
// targets' scripted unit (fuzz/scripted_unit.cpp).
//
//   hid_open(vendor, product, nullptr)
//       The first device with this identity, or null when there is none or
//       it cannot be opened. The eleven open at most one at a time; this is
//       connect's way to the unit.
//   hid_enumerate(vendor, product), hid_free_enumeration(list)
//       The devices with this identity, in the order hid_open takes them
//       (so the first is connect's unit), each with its path and serial
//       number (either may be null); null when there are none. The list is
//       released with hid_free_enumeration, which takes null too.
//   hid_open_path(path)
//       The device at a path of the enumeration, or null when it cannot be
//       opened (errno then says why on POSIX: EACCES for a node this user
//       may not open). The handle interface's way to the unit.
//   hid_get_device_info(device)
//       What the enumeration lists for the device open at `device` (its
//       path, above all), owned by the handle; null where hidapi cannot
//       say. connect claims the path of the very device it opened with it,
//       so a unit plugged in meanwhile is never claimed in its place. In
//       hidapi since 0.13, which the library needs.
//   hid_set_nonblocking(device, 1)
//       0 on success, -1 on failure (the library then closes the device).
//   hid_write(device, report, 65)
//       One output report: byte 0 is the report ID, always 0 (the unit
//       numbers none), bytes 1 to 64 the data. The number of bytes written
//       on success, -1 on failure. Anything less than 65 (0, a short count)
//       is taken as a failed write.
//   hid_read_timeout(device, buffer, 65, milliseconds)
//       Waits up to `milliseconds` for one input report. Its data from
//       byte 0 (no report-ID byte in front for an unnumbered report): the
//       number of bytes delivered (a short read, fewer than 64, means the
//       rest of the report was not delivered: the library reads those bytes
//       as 0); 0 when nothing came in time; -1 on an error, such as a device
//       that has gone. The library polls in steps of 100 ms and judges its
//       own wait between polls. Where the wait is a system call that a
//       signal interrupts (hidraw's poll), -1 with errno EINTR: the library
//       polls again, the report's wait running on. A 0 long before the
//       100 ms (a hidapi that does not wait) is followed by a sleep for the
//       rest of the step, so a wait never spins.
//   hid_close(device)
//       Releases the device. The library never calls it with null and
//       never uses a device after closing it.
//
// The library never calls hid_init or hid_exit (hidapi initialises itself
// on first use) and no other hidapi function.
#pragma once

#include <hidapi.h>
