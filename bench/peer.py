#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A peer for comparison: the unit's memory protocol spoken by a short script
through python3-hid (the `hid` module over hidapi), with no part of the
library. Run against the simulated unit through the drop-in hidapi
(LD_LIBRARY_PATH=<build>/sim/dropin), it writes SIZE random bytes to the
unit's memory at address 0 in page-sized parts and reads them back in
chunks of 65535 bytes, as write_from_file and read_to_file do, and prints one
table row per direction in the format of unithid_transfer_bench.

    peer.py [SIZE]        SIZE in bytes, or with a K or M suffix (default 1M)
"""
import os
import random
import sys
import time

import hid

VENDOR_ID, PRODUCT_ID = 0x0403, 0xDA91
MEMORY_WRITE, MEMORY_READ = 1, 2
MARKER = 0x55
PAGE, CHUNK, REPORT = 4096, 65535, 64
TIMEOUT_MS = 1000
FRAME_SECONDS = 0.001


def crc8_table():
    table = []
    for v in range(256):
        c = v
        for _ in range(8):
            c = ((c << 1) ^ 0xA6) & 0xFF if c & 0x80 else (c << 1) & 0xFF
        table.append(c)
    return table


TABLE = crc8_table()


def lane_checksum(data):
    """Four CRC-8 lanes (polynomial 0xA6, start 0xFF), byte i into lane i mod 4."""
    value = 0
    for lane in range(4):
        c = 0xFF
        for b in data[lane::4]:
            c = TABLE[c ^ b]
        value = (value << 8) | c
    return value


def be(value, size):
    return [(value >> (8 * (size - 1 - i))) & 0xFF for i in range(size)]


def command(kind, address, length, value):
    header = [kind] + be(address, 4) + be(length & 0xFFFF, 2) + be(value, 4)
    header += be(0xFFFF - sum(header), 2)
    return header + [0] * (REPORT - len(header))


class Unit:
    def __init__(self):
        self.dev = hid.device()
        self.dev.open(VENDOR_ID, PRODUCT_ID)

    def send(self, block):
        if self.dev.write([0] + block) < 0:
            raise IOError("write failed")

    def receive(self):
        report = self.dev.read(REPORT, TIMEOUT_MS)
        if not report:
            raise IOError("no report in time")
        return report

    def write_memory(self, address, data):
        checksum = lane_checksum(data)
        self.send(command(MEMORY_WRITE, address, len(data), checksum))
        ack = self.receive()
        if ack[0] != MARKER or ack[1] != 0:
            raise IOError("write refused: %r" % ack[:2])
        for at in range(0, len(data), REPORT):
            block = list(data[at:at + REPORT])
            self.send(block + [0] * (REPORT - len(block)))
        reply = self.receive()
        if int.from_bytes(bytes(reply[:4]), "big") != checksum:
            raise IOError("write checksum differs")

    def read_memory(self, address, size):
        self.send(command(MEMORY_READ, address, size, 0))
        ack = self.receive()
        if ack[0] != MARKER or ack[1] != 0:
            raise IOError("read refused: %r" % ack[:2])
        checksum = int.from_bytes(bytes(ack[2:6]), "big")
        data = bytearray()
        while len(data) < size:
            data += bytes(self.receive()[:size - len(data)])
        if lane_checksum(data) != checksum:
            raise IOError("read checksum differs")
        return data

    def write_image(self, address, data):
        sent = 0
        while sent < len(data):
            room = PAGE - (address + sent) % PAGE
            part = data[sent:sent + room]
            self.write_memory(address + sent, part)
            sent += len(part)

    def read_image(self, address, size):
        data = bytearray()
        while True:
            chunk = min(size - len(data), CHUNK)
            data += self.read_memory(address + len(data), chunk)
            if len(data) >= size:
                return data


def frames(n):
    return (n + REPORT - 1) // REPORT


def write_frames(address, length):
    total, sent = 0, 0
    while sent < length:
        part = min(length - sent, PAGE - (address + sent) % PAGE)
        total += 3 + frames(part)
        sent += part
    return total


def read_frames(size):
    total, done = 0, 0
    while True:
        chunk = min(size - done, CHUNK)
        total += 2 + frames(chunk)
        done += chunk
        if done >= size:
            return total


def label(n):
    if n >= 1 << 20 and n % (1 << 20) == 0:
        return "%d MiB" % (n >> 20)
    if n >= 1 << 10 and n % (1 << 10) == 0:
        return "%d KiB" % (n >> 10)
    return "%d B" % n


def row(op, size, seconds, cpu, ceiling_frames):
    link = os.environ.get("UNITHID_SIM_LINK") or "fullspeed"
    rate = size / seconds
    mib = size / float(1 << 20)
    if link != "none":
        ceiling = size / (ceiling_frames * FRAME_SECONDS)
        print("| python3-hid peer | %s | %s | %s | %.3f | %.0f | %.0f | %.4f | %.1f | %.2f |"
              % (op, label(size), link, seconds, rate, ceiling, rate / ceiling, cpu * 1e3,
                 cpu * 1e3 / mib))
    else:
        print("| python3-hid peer | %s | %s | %s | %.3f | %.0f | - | - | %.1f | %.2f |"
              % (op, label(size), link, seconds, rate, cpu * 1e3, cpu * 1e3 / mib))
    sys.stdout.flush()


def parse_size(text):
    scale = {"K": 1 << 10, "k": 1 << 10, "M": 1 << 20, "m": 1 << 20}.get(text[-1:], 1)
    return int(text[:-1] if scale != 1 else text, 0) * scale


def main():
    size = parse_size(sys.argv[1]) if len(sys.argv) > 1 else 1 << 20
    data = random.Random(20261222).randbytes(size)
    unit = Unit()

    t0, c0 = time.monotonic(), time.process_time()
    unit.write_image(0, data)
    t1, c1 = time.monotonic(), time.process_time()
    row("write (script)", size, t1 - t0, c1 - c0, write_frames(0, size))

    t0, c0 = time.monotonic(), time.process_time()
    back = unit.read_image(0, size)
    t1, c1 = time.monotonic(), time.process_time()
    if back != data:
        sys.exit("peer.py: the data read back differ from those written")
    row("read (script)", size, t1 - t0, c1 - c0, read_frames(size))
    unit.dev.close()


if __name__ == "__main__":
    main()
