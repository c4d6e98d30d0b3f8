#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# unitctl on several units at once on a pseudo-terminal: one row per unit
# (its serial number), redrawn in place, no row wider than the terminal
# at any width, and every unit's end on its row; in a pipe, plain lines.
#
# usage: unitctl_board_test.py UNITCTL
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
ESCAPE = re.compile(r"\x1b\[[0-9]*[A-Za-z]")


def environment(tmp, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("UNITHID_SIM_")}
    env.update(UNITHID_SIM_UNITS="4", UNITHID_SIM_LINK="fullspeed", UNITHID_SIM_MEMORY=os.path.join(tmp, "unit.mem"))
    env.update(extra)
    return env


def on_terminal(args, env, columns):
    """Runs unitctl with standard error on a pseudo-terminal of `columns`;
    what it wrote there, and its status."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([UNITCTL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                            env=env)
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


class Board(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        self.image = os.path.join(self.tmp, "image.bin")
        with open(self.image, "wb") as f:
            f.write(os.urandom(24 * 1024))

    def tearDown(self):
        self._tmp.cleanup()

    def test_one_row_per_unit_that_fits_the_terminal(self):
        for columns in (100, 40, 20):
            with self.subTest(columns=columns):
                out, status = on_terminal(["--sim", "load", "--all", self.image, "0"], environment(self.tmp), columns)
                self.assertEqual(status, 0, out)
                rows = [ESCAPE.sub("", piece) for piece in re.split(r"[\r\n]", out)]
                self.assertTrue(all(len(r) < columns for r in rows), [r for r in rows if len(r) >= columns])
                self.assertTrue(any("%" in r for r in rows), out)  # a bar was drawn
                # The last drawing: one row per unit, each ended.
                last = [r for r in rows if r.startswith("SIM-")][-4:]
                self.assertEqual(sorted(r.split()[0] for r in last), ["SIM-0001", "SIM-0002", "SIM-0003", "SIM-0004"])
                self.assertTrue(all(" ok" in r or columns < 20 for r in last), last)
                self.assertIn("\x1b[4A", out)  # redrawn in place

    def test_in_a_pipe_plain_lines(self):
        proc = subprocess.run([UNITCTL, "--sim", "load", "--all", self.image, "0"], capture_output=True, text=True,
                              env=environment(self.tmp))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("\x1b", proc.stderr + proc.stdout)
        self.assertEqual(len(re.findall(r"^SIM-000[1-4]: load 50% ", proc.stderr, re.M)), 4, proc.stderr)
        self.assertIn("load: 4 of 4 units ok", proc.stdout)


if __name__ == "__main__":
    unittest.main()
