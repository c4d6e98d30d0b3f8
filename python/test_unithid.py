"""Tests of the Python wrapper against the simulated library.

    UNITHID_LIBRARY=path/to/libunithid-sim.so.1 python3 -m unittest test_unithid

Without UNITHID_LIBRARY the loader finds libunithid-sim.so.1. The simulated
unit answers at once (UNITHID_SIM_LINK=none) and keeps its memory in a
temporary file. Settings that the simulated library reads once per process
(a volunteered message, no unit attached) are tried in a child process.
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import unithid  # noqa: E402

LONG_ID = 0x0C0D0E0A0B

_tmp = tempfile.TemporaryDirectory()
TMP = _tmp.name
os.environ.update({
    "UNITHID_SIM_LINK": "none",
    "UNITHID_SIM_MEMORY": os.path.join(TMP, "unit.mem"),
    "UNITHID_SIM_RADIO_ID": hex(LONG_ID),
})
for name in ("UNITHID_SIM_MESSAGE", "UNITHID_SIM_ATTACHED", "UNITHID_SIM_RADIO_DELAY_MS"):
    os.environ.pop(name, None)


def tearDownModule():
    _tmp.cleanup()


def in_child(code, **env):
    """Runs `code` with the wrapper imported as `unit`, in a new process."""
    script = "import unithid\nunit = unithid.Unithid(sim=True)\n" + textwrap.dedent(code)
    return subprocess.run([sys.executable, "-c", script], cwd=HERE, capture_output=True,
                          text=True, env={**os.environ, **env}, timeout=60)


class WrapperTest(unittest.TestCase):
    def setUp(self):
        self.unit = unithid.Unithid(sim=True)
        self.unit.connect()

    def tearDown(self):
        self.unit.disconnect()

    def write(self, name, data):
        path = os.path.join(TMP, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_control_commands_succeed(self):
        self.unit.reset_unit()
        self.unit.refresh_parameters()
        self.unit.rtc_update()
        self.unit.send_message(0, 0xFFFFFFFF)

    def test_image_crossing_pages_round_trips(self):
        data = bytes((i * 7 + 3) % 256 for i in range(9000))
        image = self.write("image.bin", data)
        back = os.path.join(TMP, "back.bin")
        self.unit.write_from_file(image, 0x0F80)
        self.unit.read_to_file(back, 0x0F80, len(data))
        with open(back, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_radio_identifiers_keep_all_their_bits(self):
        self.assertEqual(self.unit.catch_radio_id(0), LONG_ID & 0xFFFF)
        # Above 32 bits: the result type is 64 bits wide.
        self.assertEqual(self.unit.catch_long_radio_id(0), LONG_ID)

    def test_failure_raises_with_function_and_result(self):
        with self.assertRaises(unithid.UnithidError) as caught:
            self.unit.read_to_file(TMP, 0, 16)  # a directory cannot be replaced
        self.assertEqual((caught.exception.function, caught.exception.result),
                         ("read_to_file", -1))
        with self.assertRaises(unithid.UnithidError) as caught:
            self.unit.write_from_file(os.path.join(TMP, "missing.bin"), 0)
        self.assertEqual(caught.exception.result, -1)

    def test_arguments_out_of_range_are_refused_before_the_call(self):
        cases = [
            (ValueError, self.unit.send_message, (-1, 0)),
            (ValueError, self.unit.send_message, (0, 1 << 32)),
            (TypeError, self.unit.send_message, ("1", 0)),
            (ValueError, self.unit.catch_radio_id, (256,)),
            (ValueError, self.unit.catch_long_radio_id, (-1,)),
            (ValueError, self.unit.read_to_file, (os.path.join(TMP, "x"), 1 << 32, 1)),
            (ValueError, self.unit.read_to_file, (os.path.join(TMP, "x"), 0, -1)),
            (ValueError, self.unit.write_from_file, ("a\0b", 0)),
        ]
        for error, function, args in cases:
            with self.subTest(function=function.__name__, args=args):
                with self.assertRaises(error):
                    function(*args)

    def test_context_manager_connects_and_disconnects(self):
        self.unit.disconnect()
        with unithid.Unithid(sim=True) as unit:
            unit.rtc_update()


class ProcessTest(unittest.TestCase):
    def test_memory_written_by_one_process_is_read_by_the_next(self):
        image = os.path.join(TMP, "persist.bin")
        with open(image, "wb") as f:
            f.write(b"kept between processes")
        back = os.path.join(TMP, "persist_back.bin")
        first = in_child(f"with unit: unit.write_from_file({image!r}, 0x3FF8)\n")
        self.assertEqual(first.returncode, 0, first.stderr)
        second = in_child(f"with unit: unit.read_to_file({back!r}, 0x3FF8, 22)\n")
        self.assertEqual(second.returncode, 0, second.stderr)
        with open(back, "rb") as f:
            self.assertEqual(f.read(), b"kept between processes")

    def test_read_message_returns_the_volunteered_values(self):
        child = in_child("with unit: print(unit.read_message())\n",
                         UNITHID_SIM_MESSAGE="1,0xFFFFFFFF")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("(1, 4294967295)", child.stdout)

    def test_connect_without_a_unit_raises_connect_error(self):
        child = in_child("""
            try:
                unit.connect()
            except unithid.ConnectError as e:
                print("raised", e.function, e.result)
            """, UNITHID_SIM_ATTACHED="0")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("raised connect 1", child.stdout)


if __name__ == "__main__":
    unittest.main()
