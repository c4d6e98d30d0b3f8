#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# unitctl and its standard streams, against the simulated unit: a pipe
# whose reader left before the tool started, a pipe read while a transfer
# runs (with --verbose the library's lines arrive as they are printed), a
# pseudo-terminal (the progress bar at any width, or with --verbose the
# library's own lines), and Ctrl-C typed at it during a transfer.
#
# usage: unitctl_streams_test.py UNITCTL
import fcntl
import os
import pty
import re
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

UNITCTL = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "unitctl"


def environment(tmp, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("UNITHID_SIM_")}
    env.update(UNITHID_SIM_LINK="none", UNITHID_SIM_MEMORY=os.path.join(tmp, "unit.mem"))
    env.update(extra)
    return env


def on_terminal(args, env, columns=100, interrupt_after=None):
    """Runs unitctl with stdout and stderr on a pseudo-terminal; all it wrote, and its status.

    With `interrupt_after` (a bytes pattern), Ctrl-C is typed once the
    output matches it: the terminal, the tool's controlling terminal, sends
    SIGINT as it would for a user."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen([UNITCTL] + args, stdin=slave, stdout=slave, stderr=slave, env=env,
                            preexec_fn=controlling_terminal)
    os.close(slave)
    out = b""
    while interrupt_after is not None and not re.search(interrupt_after, out):
        chunk = os.read(master, 65536)
        if not chunk:
            break
        out += chunk
    if interrupt_after is not None:
        os.write(master, b"\x03")
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the terminal's last writer has gone
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return out.decode("utf-8", "replace"), proc.wait()


class Streams(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        self.image = os.path.join(self.tmp, "image.bin")
        with open(self.image, "wb") as f:
            f.write(os.urandom(300000))

    def tearDown(self):
        self._tmp.cleanup()

    def read_back(self, env, size):
        back = os.path.join(self.tmp, "back.bin")
        subprocess.run([UNITCTL, "--sim", "--quiet", "dump", "0", str(size), back], env=env, check=True)
        with open(back, "rb") as f:
            return f.read()

    def test_a_reader_that_left_does_not_cut_the_transfer_short(self):
        env = environment(self.tmp)
        read_end, write_end = os.pipe()
        os.close(read_end)  # gone before the tool writes its first line
        proc = subprocess.run([UNITCTL, "--sim", "load", self.image, "0"], stdout=write_end,
                              stderr=subprocess.PIPE, env=env)
        os.close(write_end)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(b"unitctl: standard output: write error", proc.stderr)
        with open(self.image, "rb") as f:
            self.assertEqual(self.read_back(env, 300000), f.read())

    def test_verbose_lines_arrive_while_the_transfer_runs(self):
        # At the link's own pace a part takes 67 ms: the first part's line
        # comes alone, long before a 4096-byte buffer would have filled (the
        # 256 lines of 1 MiB fill it nearly three times). The tool is killed
        # once the first line is in.
        env = environment(self.tmp, UNITHID_SIM_LINK="fullspeed")
        big = os.path.join(self.tmp, "big.bin")
        with open(big, "wb") as f:
            f.write(bytes(1 << 20))
        proc = subprocess.Popen([UNITCTL, "--sim", "--verbose", "load", big, "0"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        try:
            first = os.read(proc.stdout.fileno(), 65536)
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        self.assertTrue(first.startswith(b">>> Sending part 1... Write data CRC correct.\n"), first)
        self.assertLess(len(first), 4096)

    def test_no_bar_and_no_library_line_off_a_terminal(self):
        proc = subprocess.run([UNITCTL, "--sim", "load", self.image, "0"], capture_output=True,
                              env=environment(self.tmp))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        self.assertTrue(proc.stdout.startswith(b"wrote 300000 bytes (293.0 KiB) at 0x00000000\nload: "), proc.stdout)
        self.assertNotIn(b"CRC", proc.stdout)

    def test_bar_on_a_terminal(self):
        env = environment(self.tmp)
        for command, label in (("load", "load"), ("dump", "dump")):
            with self.subTest(command):
                args = ["--sim", "load", self.image, "0x800"] if command == "load" else \
                    ["--sim", "dump", "0x800", "300000", os.path.join(self.tmp, "d.bin")]
                out, status = on_terminal(args, env)
                self.assertEqual(status, 0, out)
                self.assertIn("\r\x1b[K" + label + " [", out)
                self.assertIn("100%  293.0 KiB of 293.0 KiB", out)
                self.assertNotIn("Sending part", out)
                self.assertNotIn("CRC correct", out)
                # The tool's own line after the bar, on a line of its own.
                word = "wrote" if command == "load" else "read"
                self.assertRegex(out, r"\x1b\[K%s 300000 bytes \(293.0 KiB\) (at|from) 0x00000800" % word)
                self.assertTrue(all(len(line) <= 99 for line in re.split(r"[\r\n]|\x1b\[K", out)))

    def test_the_bar_fits_a_narrow_terminal(self):
        for columns in (12, 30, 50):
            with self.subTest(columns):
                out, status = on_terminal(["--sim", "load", self.image, "0"], environment(self.tmp), columns)
                self.assertEqual(status, 0, out)
                self.assertIn("load", out)
                bars = [line for line in re.split(r"[\r\n]|\x1b\[K", out) if line.startswith("load ")]
                self.assertTrue(bars, out)
                self.assertTrue(all(len(bar) < columns for bar in bars), bars)

    def test_verbose_on_a_terminal_shows_the_librarys_lines(self):
        out, status = on_terminal(["--sim", "--verbose", "load", self.image, "0"], environment(self.tmp))
        self.assertEqual(status, 0, out)
        self.assertIn(">>> Sending part 74... Write data CRC correct.", out)
        self.assertNotIn("load [", out)

    def test_quiet_on_a_terminal_shows_nothing(self):
        out, status = on_terminal(["--sim", "--quiet", "load", self.image, "0"], environment(self.tmp))
        self.assertEqual((out, status), ("", 0))


class CtrlC(unittest.TestCase):
    """Ctrl-C typed during a transfer at the link's own pace (about 60 KiB/s)."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        self.scratch = os.path.join(self.tmp, "scratch")  # the tool's TMPDIR
        os.mkdir(self.scratch)
        self.image = os.urandom(256 * 1024)
        self.image_path = os.path.join(self.tmp, "image.bin")
        with open(self.image_path, "wb") as f:
            f.write(self.image)
        self.env = environment(self.tmp, UNITHID_SIM_LINK="fullspeed", TMPDIR=self.scratch)

    def tearDown(self):
        self._tmp.cleanup()

    def unit_bytes(self, address, size):
        env = dict(self.env, UNITHID_SIM_LINK="none")
        back = os.path.join(self.tmp, "back.bin")
        subprocess.run([UNITCTL, "--sim", "--quiet", "dump", hex(address), str(size), back], env=env, check=True)
        with open(back, "rb") as f:
            data = f.read()
        os.remove(back)
        return data

    def test_a_load_stops_and_says_what_the_unit_holds(self):
        out, status = on_terminal(["--sim", "load", self.image_path, "0x10000"], self.env,
                                  interrupt_after=rb"load \[.*KiB of 256.0 KiB")
        self.assertEqual(status, 130, out)
        found = re.search(r"unitctl: load cancelled after [0-9.]+ KiB of 256.0 KiB; "
                          r"the unit holds the first (\d+) bytes from 0x00010000\r?\n", out)
        self.assertTrue(found, out)
        held = int(found.group(1))
        self.assertGreater(held, 0)
        self.assertLess(held, len(self.image))
        self.assertEqual(held % 4096, 0)  # never inside a page
        self.assertEqual(self.unit_bytes(0x10000, held + 4096), self.image[:held] + bytes(4096))
        self.assertEqual(os.listdir(self.scratch), [])

    def test_a_dump_stops_and_leaves_the_target_as_it_was(self):
        subprocess.run([UNITCTL, "--sim", "--quiet", "load", self.image_path, "0"],
                       env=dict(self.env, UNITHID_SIM_LINK="none"), check=True)
        for fmt in ("raw", "ihex"):
            with self.subTest(fmt):
                target = os.path.join(self.tmp, "old.bin")
                with open(target, "wb") as f:
                    f.write(b"as it was")
                out, status = on_terminal(["--sim", "dump", "--format", fmt, "0", str(len(self.image)), target],
                                          self.env, interrupt_after=rb"dump \[.*KiB of 256.0 KiB")
                self.assertEqual(status, 130, out)
                self.assertRegex(out, r"unitctl: dump cancelled after [0-9.]+ KiB of 256.0 KiB; .*old.bin is as it was")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"as it was")
                self.assertEqual(sorted(os.listdir(self.tmp)), ["image.bin", "old.bin", "scratch", "unit.mem"])
                self.assertEqual(os.listdir(self.scratch), [])


if __name__ == "__main__":
    unittest.main()
