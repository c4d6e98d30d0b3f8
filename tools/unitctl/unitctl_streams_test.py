#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# unitctl and its standard streams, against the simulated unit: a pipe
# whose reader left before the tool started, a pipe read while a transfer
# runs (lines arrive as they are printed), and a pseudo-terminal (the
# progress bar, or with --verbose the library's own lines).
#
# usage: unitctl_streams_test.py UNITCTL
import fcntl
import os
import pty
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


def on_terminal(args, env, columns=100):
    """Runs unitctl with stdout and stderr on a pseudo-terminal; all it wrote, and its status."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([UNITCTL] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=env)
    os.close(slave)
    out = b""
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

    def test_lines_arrive_while_the_transfer_runs(self):
        # At the link's own pace a part takes 67 ms: the first part's line
        # comes alone, long before a 4096-byte buffer would have filled (the
        # 256 lines of 1 MiB fill it nearly three times). The tool is killed
        # once the first line is in.
        env = environment(self.tmp, UNITHID_SIM_LINK="fullspeed")
        big = os.path.join(self.tmp, "big.bin")
        with open(big, "wb") as f:
            f.write(bytes(1 << 20))
        proc = subprocess.Popen([UNITCTL, "--sim", "load", big, "0"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        try:
            first = os.read(proc.stdout.fileno(), 65536)
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        self.assertTrue(first.startswith(b">>> Sending part 1... Write data CRC correct.\n"), first)
        self.assertLess(len(first), 4096)

    def test_no_bar_off_a_terminal(self):
        proc = subprocess.run([UNITCTL, "--sim", "load", self.image, "0"], capture_output=True,
                              env=environment(self.tmp))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(proc.stdout.count(b"Write data CRC correct."), 74)

    def test_bar_on_a_terminal(self):
        env = environment(self.tmp)
        for command, label in (("load", "load"), ("dump", "dump")):
            with self.subTest(command):
                args = ["--sim", "load", self.image, "0x800"] if command == "load" else \
                    ["--sim", "dump", "0x800", "300000", os.path.join(self.tmp, "d.bin")]
                out, status = on_terminal(args, env)
                self.assertEqual(status, 0, out)
                self.assertIn("\r" + label + " [", out)
                self.assertIn("100%  293.0 KiB of 293.0 KiB", out)
                self.assertNotIn("Sending part", out)
                self.assertNotIn("CRC correct", out)
                # The library's result line is shown as it is, on a line of its own.
                word = "Wrote" if command == "load" else "Read"
                self.assertRegex(out, r"(^|\r|\n)>>> %s 300000 bytes (to|from) device\." % word)
                self.assertTrue(all(len(line) <= 100 for line in out.replace("\r", "\n").split("\n")))

    def test_verbose_on_a_terminal_shows_the_librarys_lines(self):
        out, status = on_terminal(["--sim", "--verbose", "load", self.image, "0"], environment(self.tmp))
        self.assertEqual(status, 0, out)
        self.assertIn(">>> Sending part 74... Write data CRC correct.", out)
        self.assertNotIn("load [", out)

    def test_quiet_on_a_terminal_shows_nothing(self):
        out, status = on_terminal(["--sim", "--quiet", "load", self.image, "0"], environment(self.tmp))
        self.assertEqual((out, status), ("", 0))


if __name__ == "__main__":
    unittest.main()
