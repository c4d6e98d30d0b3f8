# SPDX-License-Identifier: MIT
"""Tests of the Python package against the simulated library.

    UNITHID_LIBRARY=path/to/libunithid-sim.so.1 python3 -m unittest discover -s python/tests

They test the `unithid` that Python imports: the installed package (pip
install ./python), or the source tree's with PYTHONPATH=python. Without
UNITHID_LIBRARY the loader finds libunithid-sim.so.1. The simulated unit
answers at once (UNITHID_SIM_LINK=none) and keeps its memory in a temporary
file. Settings that the simulated library reads once per process (a
volunteered message, no unit attached), and whatever changes descriptor 1,
are tried in a child process.
"""

import logging
import mmap
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import unithid

HERE = os.path.dirname(os.path.abspath(__file__))

LONG_ID = 0x0C0D0E0A0B
_U32_MAX = 0xFFFFFFFF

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


def in_child(code, *, unit="unithid.Unithid(sim=True)", **env):
    """Runs `code` with the package imported and `unit` made, in a new process.

    An environment value of None removes the variable. The child's C
    standard output is buffered, as in most programs (PYTHONUNBUFFERED would
    make it unbuffered)."""
    script = f"import os, sys, unithid\nunit = {unit}\n" + textwrap.dedent(code)
    # The child imports the same package as this process.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(unithid.__file__)))
    python_path = os.pathsep.join(p for p in (package_parent, os.environ.get("PYTHONPATH")) if p)
    environment = {**os.environ, "PYTHONUNBUFFERED": None, "PYTHONPATH": python_path, **env}
    environment = {k: v for k, v in environment.items() if v is not None}
    return subprocess.run([sys.executable, "-c", script], cwd=TMP, capture_output=True,
                          text=True, env=environment, timeout=60)


def sim_library():
    """The simulated library's file: UNITHID_LIBRARY, or None (the loader's)."""
    return os.environ.get("UNITHID_LIBRARY")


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

    def test_memory_round_trips_as_bytes(self):
        data = bytes((i * 13 + 5) % 256 for i in range(5000))
        for address, value in [(0x0FF0, data), (0x2000, bytearray(b"\x00\xff" * 10)),
                               (0x3000, memoryview(b"view")), (0x4000, b"")]:
            with self.subTest(address=hex(address), kind=type(value).__name__):
                self.unit.write_memory(address, value)
                back = self.unit.read_memory(address, len(value))
                self.assertIsInstance(back, bytes)
                self.assertEqual(back, bytes(value))

    def test_memory_calls_leave_no_temporary_file_on_success_or_failure(self):
        scratch = tempfile.mkdtemp(dir=TMP)
        saved, tempfile.tempdir = tempfile.tempdir, scratch
        try:
            self.unit.write_memory(0x100, b"abc")
            self.assertEqual(self.unit.read_memory(0x100, 3), b"abc")
            self.unit.disconnect()  # every transfer now fails
            with self.assertRaises(unithid.UnithidError):
                self.unit.read_memory(0x100, 3)
            with self.assertRaises(unithid.UnithidError):
                self.unit.write_memory(0x100, b"abc")
        finally:
            tempfile.tempdir = saved
        self.assertEqual(os.listdir(scratch), [])

    def test_memory_arguments_are_refused_before_the_call(self):
        cases = [
            (ValueError, self.unit.read_memory, (-1, 1)),
            (ValueError, self.unit.read_memory, (0, 1 << 32)),
            (ValueError, self.unit.write_memory, (1 << 32, b"x")),
            (TypeError, self.unit.write_memory, (0, "text is not bytes")),
        ]
        if sys.maxsize > _U32_MAX:
            # 4 GiB that are never touched (an anonymous mapping): refused
            # before any temporary file is written.
            cases.append((ValueError, self.unit.write_memory, (0, mmap.mmap(-1, _U32_MAX + 1))))
        for error, function, args in cases:
            with self.subTest(function=function.__name__, args=args):
                with self.assertRaises(error):
                    function(*args)


class LinesTest(unittest.TestCase):
    """The library's printed lines, caught for Python (in child processes:
    they move descriptor 1)."""

    def test_a_callback_gets_the_lines_and_standard_output_does_not(self):
        child = in_child("""
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            with unit:
                unit.write_memory(0x10, b"x" * 5000)
            sys.stderr.write(repr(lines))
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertNotIn("bytes to device", child.stdout)
        lines = eval(child.stderr)  # noqa: S307 - the child's own repr
        self.assertIn(">>> Sending part 2... Write data CRC correct.", lines)
        self.assertTrue(any(line.startswith(">>> Wrote 5000 bytes") for line in lines), lines)
        self.assertFalse(any("\n" in line for line in lines))

    def test_lines_left_in_the_c_buffer_are_caught_too(self):
        # "Connect failed" is printed by a call that does nothing else that
        # would flush C's buffer of standard output (a pipe here).
        child = in_child("""
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            try:
                unit.connect()
            except unithid.ConnectError:
                pass
            sys.stderr.write(repr(lines))
            sys.stderr.flush()
            os._exit(0)  # C buffers are not flushed at this exit
            """, UNITHID_SIM_ATTACHED="0")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("Connect failed", child.stderr)
        self.assertEqual(child.stdout, "")

    def test_a_logger_gets_the_lines_at_info(self):
        child = in_child("""
            import logging
            logging.basicConfig(stream=sys.stderr, level=logging.INFO, format="%(name)s:%(levelname)s:%(message)s")
            unit = unithid.Unithid(sim=True, on_line=logging.getLogger("unit"))
            with unit:
                unit.read_memory(0, 16)
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("unit:INFO:>>> Read 16 bytes from device.", child.stderr)
        self.assertEqual(child.stdout, "")

    def test_without_on_line_the_lines_stay_on_standard_output_in_order(self):
        child = in_child("""
            print("before")
            with unit:
                unit.write_memory(0, b"x")
            print("after")
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertRegex(child.stdout, r"^before\n(.*\n)*>>> Wrote 1 bytes.*\n(.*\n)*after\n$")

    def test_descriptor_1_comes_back_after_failures_and_large_output(self):
        # A call that prints more than a pipe holds, one that fails in the
        # library, one that raises in Python: after each, descriptor 1 is the
        # same file and the next capture works.
        child = in_child("""
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            before = os.fstat(1)

            class Loud:
                def __getattr__(self, name):
                    if name == "connect":
                        return lambda: os.write(1, b"line\\n" * 100000) and 0
                    if name == "rtc_update":
                        def boom():
                            raise KeyboardInterrupt
                        return boom
                    return getattr(real, name)
            real, unit._lib = unit._lib, Loud()
            unit.connect()
            assert lines.count("line") == 100000, len(lines)
            try:
                unit.rtc_update()
            except KeyboardInterrupt:
                pass
            unit._lib = real
            unit.disconnect()
            try:
                unit.read_memory(0, 4)   # not connected: fails
            except unithid.UnithidError:
                pass
            after = os.fstat(1)
            assert (before.st_dev, before.st_ino) == (after.st_dev, after.st_ino)
            with unit:
                unit.rtc_update()
            print("printed after")
            sys.stderr.write("ok")
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stderr, "ok")
        self.assertEqual(child.stdout, "printed after\n")

    def test_lines_end_only_at_newlines(self):
        # A name the library prints back may hold other line breaks.
        child = in_child("""
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            with unit:
                try:
                    unit.write_from_file("no\\x0csuch\\u2028file\\x1c.bin", 0)
                except unithid.UnithidError:
                    pass
            sys.stderr.write(repr(lines))
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(eval(child.stderr),  # noqa: S307 - the child's own repr
                         [">>> Could not open no\x0csuch\u2028file\x1c.bin."])

    def test_a_standard_output_that_cannot_be_flushed_does_not_fail_calls(self):
        child = in_child("""
            lines = []
            caught = unithid.Unithid(sim=True, on_line=lines.append)
            sys.stdout.close()   # flushing it raises ValueError now
            with unit:
                unit.rtc_update()
                caught.write_memory(0, b"x")
            sys.stderr.write(repr(lines))
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn(">>> Wrote 1 bytes", child.stderr)

    def test_an_interrupt_while_the_capture_starts_leaves_nothing_behind(self):
        # KeyboardInterrupt once the reader thread has started, and once the
        # pipe is in place but before the call: descriptor 1 comes back, the
        # reader ends with nothing closed under it, the next capture works.
        child = in_child("""
            import threading
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            before = os.fstat(1)

            def interrupted_after(owner, name):
                real = getattr(owner, name)
                def run(self):
                    real(self)
                    raise KeyboardInterrupt
                setattr(owner, name, run)
                try:
                    unit.rtc_update()
                except KeyboardInterrupt:
                    pass
                else:
                    raise AssertionError("not interrupted")
                finally:
                    setattr(owner, name, real)
                after = os.fstat(1)
                assert (before.st_dev, before.st_ino) == (after.st_dev, after.st_ino), name
                for thread in threading.enumerate():
                    if thread.name == "unithid-output":
                        thread.join()

            interrupted_after(threading.Thread, "start")
            interrupted_after(unithid._LineCapture, "_start")
            with unit:
                unit.write_memory(0, b"x")
            assert any(line.startswith(">>> Wrote 1 bytes") for line in lines), lines
            print("printed after")
            sys.stderr.write("ok")
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stderr, "ok")
        self.assertEqual(child.stdout, "printed after\n")

    def test_a_process_started_during_a_call_does_not_hold_it_up(self):
        # A process started while the pipe is descriptor 1 keeps it as its
        # standard output for as long as it runs; the call returns anyway,
        # and what the process prints later reaches neither the lines nor
        # a closed pipe.
        child = in_child("""
            import subprocess
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            started = []

            class Spawning:
                def __getattr__(self, name):
                    if name == "rtc_update":
                        def spawn():
                            os.write(1, b"before the process\\n")
                            started.append(subprocess.Popen(
                                [sys.executable, "-c", "import sys; sys.stdin.read(); print('done')"],
                                stdin=subprocess.PIPE))
                            return 0
                        return spawn
                    return getattr(real, name)
            real, unit._lib = unit._lib, Spawning()
            unit.rtc_update()
            assert lines == ["before the process"], lines
            started[0].communicate(b"")
            assert started[0].returncode == 0, started[0].returncode
            sys.stderr.write("ok")
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stderr, "ok")
        self.assertEqual(child.stdout, "")

    def test_a_callback_that_prints_writes_to_standard_output(self):
        child = in_child("""
            unit = unithid.Unithid(sim=True, on_line=lambda line: print("got", line))
            with unit:
                unit.write_memory(0, b"x")
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("got >>> Wrote 1 bytes", child.stdout)

    def test_a_process_without_descriptor_1_keeps_it_closed(self):
        child = in_child("""
            lines = []
            unit = unithid.Unithid(sim=True, on_line=lines.append)
            sys.stdout = None
            os.close(1)
            with unit:
                unit.write_memory(0, b"x")
            try:
                os.fstat(1)
                sys.stderr.write("descriptor 1 is open")
            except OSError:
                sys.stderr.write(repr(lines))
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn(">>> Wrote 1 bytes", child.stderr)

    def test_on_line_must_be_callable(self):
        with self.assertRaises(TypeError):
            unithid.Unithid(sim=True, on_line="print")


class LoadingTest(unittest.TestCase):
    """Which library file is loaded."""

    def test_version_is_set(self):
        self.assertRegex(unithid.__version__, r"^\d+\.\d+\.\d+$")

    def test_an_explicit_path_comes_before_unithid_library(self):
        library = sim_library()
        if library is None:
            self.skipTest("needs UNITHID_LIBRARY naming the simulated library")
        child = in_child("print(unit.path)\nwith unit: unit.rtc_update()\n",
                         unit=f"unithid.Unithid({library!r})",
                         UNITHID_LIBRARY=os.path.join(TMP, "no-such-library.so"))
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.splitlines()[0], library)

    def test_unithid_library_comes_before_the_loader(self):
        child = in_child("", UNITHID_LIBRARY=os.path.join(TMP, "no-such-library.so"))
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("no-such-library.so", child.stderr)

    def test_without_either_the_loader_finds_the_library_by_name(self):
        env = {"UNITHID_LIBRARY": None}
        library = sim_library()
        if library is not None:  # the loader is shown where the file lies
            env["LD_LIBRARY_PATH"] = os.path.dirname(os.path.abspath(library))
        child = in_child("print(unit.path)\nwith unit: unit.rtc_update()\n", **env)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.splitlines()[0], unithid.SIM_LIBRARY)
        self.assertEqual(unithid.REAL_LIBRARY,
                         "unithid.dll" if sys.platform == "win32" else "libunithid.so.1")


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
