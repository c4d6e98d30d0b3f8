# SPDX-License-Identifier: MIT
"""Tests of the Python package against the simulated library.

    UNITHID_SIM_LIBRARY=path/to/libunithid-sim.so.1 python3 -m unittest discover -s python/tests

They test the `unithid` that Python imports: the installed package (pip
install ./python), or the source tree's with PYTHONPATH=python. Without
UNITHID_SIM_LIBRARY the loader finds libunithid-sim.so.1. The simulated unit
answers at once (UNITHID_SIM_LINK=none) and keeps its memory in a temporary
file. Settings that the simulated library reads once per process (the link
at full speed, a volunteered message, no unit attached), signals and the
process's standard output are tried in a child process.
"""

import array
import errno
import logging
import os
import pickle
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import unithid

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


def in_child(code, **env):
    """Runs `code` with the package imported, in a new process under
    -W error -X dev. An environment value of None removes the variable."""
    script = "import os, sys, unithid\n" + textwrap.dedent(code)
    environment = child_environment(**env)
    return subprocess.run([sys.executable, "-W", "error", "-X", "dev", "-c", script], cwd=TMP,
                          capture_output=True, text=True, env=environment, timeout=60)


def child_environment(**env):
    """The environment of a child that imports the same package as this
    process; a value of None removes the variable."""
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(unithid.__file__)))
    python_path = os.pathsep.join(p for p in (package_parent, os.environ.get("PYTHONPATH")) if p)
    environment = {**os.environ, "PYTHONPATH": python_path, **env}
    return {k: v for k, v in environment.items() if v is not None}


class Terminal:
    """A child process on a pseudo-terminal of its own, as a shell starts
    one: Ctrl-C typed there is SIGINT from the terminal's line discipline."""

    def __init__(self, code, **env):
        import pty
        script = "import os, sys, unithid\n" + textwrap.dedent(code)
        environment = child_environment(**env)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(TMP)
                os.execve(sys.executable, [sys.executable, "-c", script], environment)
            finally:
                os._exit(127)
        self.seen = b""

    def type(self, keys):
        os.write(self.fd, keys)

    def expect(self, pattern, timeout=30):
        """The match of `pattern` (bytes) in what the child printed, waiting for it."""
        import re
        import select
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.seen)
            if found:
                self.seen = self.seen[found.end():]
                return found
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError(f"no {pattern!r} in {self.seen[-2000:]!r}")
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:  # the child has ended
                chunk = b""
            if not chunk:
                raise AssertionError(f"the child ended without {pattern!r}: {self.seen[-2000:]!r}")
            self.seen += chunk

    def close(self):
        os.close(self.fd)
        os.waitpid(self.pid, 0)


def write_file(name, data):
    path = os.path.join(TMP, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class UnitTest(unittest.TestCase):
    """Unit on the first simulated unit."""

    def setUp(self):
        self.unit = unithid.Unit(sim=True)
        self.addCleanup(self.unit.close)

    def test_control_commands_succeed(self):
        self.unit.reset_unit()
        self.unit.refresh_parameters()
        self.unit.rtc_update()
        self.unit.send_message(0, 0xFFFFFFFF)

    def test_radio_identifiers_keep_all_their_bits(self):
        self.assertEqual(self.unit.catch_radio_id(0), LONG_ID & 0xFFFF)
        self.assertEqual(self.unit.catch_radio_id(0, long_id=True), LONG_ID)
        self.assertEqual(self.unit.catch_long_radio_id(0), LONG_ID)

    def test_memory_round_trips_from_any_bytes_like_object(self):
        data = bytes((i * 13 + 5) % 256 for i in range(9000))
        strided = memoryview(bytearray(range(200)))[::3]
        words = array.array("H", [0x0102, 0xA0B0, 0xFFFF])
        cases = [
            (0x0FF0, data, data),  # across two page boundaries
            (0x4000, bytearray(b"\x00\xff" * 10), b"\x00\xff" * 10),
            (0x5000, memoryview(b"a view of bytes")[2:9], b"view of"),
            (0x6000, strided, bytes(range(0, 200, 3))),
            (0x7000, words, words.tobytes()),
            (0x8000, memoryview(words.tobytes()).cast("B").cast("H", (3,)), words.tobytes()),
            (0x9000, b"", b""),
        ]
        for address, value, expected in cases:
            with self.subTest(address=hex(address), kind=type(value).__name__):
                self.unit.write_memory(address, value)
                back = self.unit.read_memory(address, len(expected))
                self.assertIsInstance(back, bytes)
                self.assertEqual(back, expected)
        into = bytearray(6)
        self.unit.read_memory_into(0x5000, memoryview(into)[1:5])
        self.assertEqual(into, b"\0view\0")

    def test_image_files_round_trip_across_pages_and_with_non_ascii_names(self):
        data = bytes((i * 7 + 3) % 256 for i in range(9000))
        for name in ("image.bin", "Bild \u00fcber \u6570\u636e.bin"):
            with self.subTest(name=name):
                image = write_file(name, data)
                back = os.path.join(TMP, "back " + name)
                self.unit.write_from_file(image, 0x0F80)
                self.unit.read_to_file(back, 0x0F80, len(data))
                self.assertEqual(read_file(back), data)

    def test_progress_reaches_the_total_and_a_true_return_cancels(self):
        seen = []
        self.unit.write_memory(0, bytes(20000), progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(seen[-1], (20000, 20000))
        self.assertEqual(seen, sorted(seen))
        self.unit.progress = lambda done, total: done >= 4096  # the unit's own, for every transfer
        with self.assertRaises(unithid.UnitCancelledError) as caught:
            self.unit.read_memory(0, 20000)
        self.assertEqual(caught.exception.result, -12)
        self.unit.progress = None
        self.assertEqual(self.unit.read_memory(0, 4), bytes(4))  # usable after the cancel

    def test_every_cancel_raises_cancelled_error(self):
        # A true answer of the progress callback, and cancel() (here from the
        # callback: it only sets a flag), end the call the same way.
        ways = {
            "progress": lambda done, total: done >= 4096,
            "cancel": lambda done, total: done >= 4096 and self.unit.cancel(),
        }
        seen = {}
        for way, progress in ways.items():
            with self.subTest(way=way):
                with self.assertRaises(unithid.UnitCancelledError) as caught:
                    self.unit.write_memory(0, bytes(20000), progress=progress)
                e = caught.exception
                self.assertEqual((e.function, e.result, e.errno), ("unithid_write_memory", -12, errno.ECANCELED))
                self.assertIn("cancelled", e.reason)
                seen[way] = type(e)
                self.assertEqual(self.unit.read_memory(0, 4), bytes(4))  # usable after the cancel
        self.assertEqual(seen["progress"], seen["cancel"])

    def test_file_failures_name_the_file_and_take_their_class_from_the_system_error(self):
        missing = os.path.join(TMP, "no such dir", "x.bin")
        refused = write_file("refused.bin", b"x")
        os.chmod(refused, 0)
        self.addCleanup(os.chmod, refused, 0o600)
        cases = [
            (self.unit.write_from_file, (missing, 0), unithid.FileMissingError, errno.ENOENT),
            (self.unit.read_to_file, (missing, 0, 16), unithid.FileMissingError, errno.ENOENT),
            (self.unit.read_to_file, (TMP, 0, 16), unithid.FileIsADirectoryError, errno.EISDIR),
            (self.unit.write_from_file, (refused, 0), unithid.FilePermissionError, errno.EACCES),
        ]
        for function, args, error, number in cases:
            with self.subTest(function=function.__name__, path=args[0]):
                if error is unithid.FilePermissionError and os.geteuid() == 0:
                    self.skipTest("a file this user may not open: root opens every file")
                with self.assertRaises(error) as caught:
                    function(*args)
                e = caught.exception
                self.assertEqual((e.function, e.result, e.filename),
                                 ("unithid_" + function.__name__, -10, args[0]))
                self.assertEqual((e.errno, e.system_error), (number, number))
                self.assertIn(args[0], str(e))
                self.assertTrue(e.reason)

    def test_errors_are_os_errors_that_keep_their_fields_through_pickle(self):
        with self.assertRaises(OSError) as caught:
            self.unit.write_from_file(os.path.join(TMP, "missing.bin"), 0)
        e = caught.exception
        back = pickle.loads(pickle.dumps(e))
        self.assertIs(type(back), type(e))
        self.assertEqual((back.function, back.result, back.reason, back.filename, back.errno, back.system_error),
                         (e.function, e.result, e.reason, e.filename, e.errno, e.system_error))
        self.assertNotEqual(e.system_error, 0)
        self.assertEqual(str(back), str(e))
        # The names are the library's own, for every result it has.
        from unithid import _library
        library = _library.load(_library.library_name(True))
        for result in list(range(-16, 1)) + [257, 300, 511]:
            self.assertEqual(unithid.result_name(result), library.unithid_result_name(result).decode())

    def test_arguments_out_of_range_are_refused_before_the_call(self):
        u = self.unit
        cases = [
            (ValueError, u.send_message, (-1, 0)),
            (ValueError, u.send_message, (0, 1 << 32)),
            (TypeError, u.send_message, ("1", 0)),
            (TypeError, u.send_message, (True, 0)),
            (ValueError, u.catch_radio_id, (256,)),
            (ValueError, u.read_memory, (-1, 1)),
            (ValueError, u.read_memory, (0, 1 << 32)),
            (ValueError, u.read_memory, (0xFFFFFFFF, 2)),  # passes the end of the address space
            (ValueError, u.write_memory, (1 << 32, b"x")),
            (ValueError, u.write_memory, (0xFFFFFFF0, bytes(17))),
            (TypeError, u.write_memory, (0, "text is not bytes")),
            (TypeError, u.read_memory, (1.5, 1)),
            (ValueError, u.read_memory, (0, 1), {"timeout": -1}),
            (TypeError, u.read_memory, (0, 1), {"timeout": "1"}),
            (TypeError, u.read_memory_into, (0, b"read-only")),
            (ValueError, u.read_to_file, (os.path.join(TMP, "x"), 1 << 32, 1)),
            (ValueError, u.write_from_file, ("a\0b", 0)),
            (TypeError, u.write_memory, (0, b"x"), {"progress": "print"}),
        ]
        for error, function, args, *kwargs in cases:
            with self.subTest(function=function.__name__, args=args):
                with self.assertRaises(error):
                    function(*args, **(kwargs[0] if kwargs else {}))
        with self.assertRaises(TypeError):
            unithid.Unit(sim=True, on_line="print")
        with self.assertRaisesRegex(TypeError, r"^data must be a bytes-like object .*not str \(encode"):
            u.write_memory(0, "str")

    def test_integers_are_taken_by_their_index_as_python_does(self):
        class Index:  # as numpy's integers are
            def __init__(self, value):
                self.value = value

            def __index__(self):
                return self.value

        self.unit.write_memory(Index(0x3000), b"indexed")
        self.assertEqual(self.unit.read_memory(Index(0x3000), Index(7)), b"indexed")
        self.unit.send_message(Index(1), Index(0xFFFFFFFF))
        self.assertEqual(self.unit.catch_radio_id(Index(0)), LONG_ID & 0xFFFF)
        with self.assertRaises(ValueError):
            self.unit.read_memory(Index(-1), 1)

    def test_read_memory_into_returns_the_count_as_readinto_does(self):
        self.unit.write_memory(0x2000, b"0123456789")
        buffer = bytearray(10)
        self.assertEqual(self.unit.read_memory_into(0x2000, memoryview(buffer)[2:6]), 4)
        self.assertEqual(buffer, b"\0\x000123\0\0\0\0")
        self.assertEqual(self.unit.read_memory_into(0x2000, bytearray()), 0)

    def test_a_timeout_that_passes_ends_the_wait_with_timeout_error(self):
        # No message is volunteered: the wait ends at the timeout, shorter
        # or longer than the library's own 1000 ms.
        for timeout in (0.2, 1.3):
            with self.subTest(timeout=timeout):
                started = time.monotonic()
                with self.assertRaises(unithid.MessageTimeout) as caught:
                    self.unit.read_message(timeout=timeout)
                took = time.monotonic() - started
                self.assertGreaterEqual(took, timeout - 0.05)
                self.assertLess(took, timeout + 0.5)
                self.assertIsInstance(caught.exception, TimeoutError)
                self.assertEqual(caught.exception.errno, errno.ETIMEDOUT)
        self.unit.rtc_update()  # usable after it

    def test_a_closed_unit_raises_at_once_on_every_call(self):
        unit = self.unit
        with unit:
            pass
        self.assertTrue(unit.closed)
        unit.close()  # again: nothing
        calls = [
            (unit.reset_unit, ()), (unit.refresh_parameters, ()), (unit.rtc_update, ()),
            (unit.send_message, (1, 2)), (unit.read_message, ()), (unit.catch_radio_id, (0,)),
            (unit.catch_long_radio_id, (0,)), (unit.read_memory, (0, 4)),
            (unit.read_memory_into, (0, bytearray(4))), (unit.write_memory, (0, b"x")),
            (unit.read_to_file, (os.path.join(TMP, "x"), 0, 4)),
            (unit.write_from_file, (os.path.join(TMP, "x"), 0)),
        ]
        for function, args in calls:
            with self.subTest(function=function.__name__):
                with self.assertRaises(unithid.UnitClosedError) as caught:
                    function(*args)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertIn("closed", str(caught.exception))
        unit.cancel()  # on a closed unit: nothing
        with self.assertRaises(unithid.UnitClosedError):
            with unit:
                pass


class ErrorTableTest(unittest.TestCase):
    """The class, errno and system error of each failure, from its result
    and the system's error (errno on POSIX, a Windows code on Windows)."""

    def test_each_result_and_system_error_gives_its_class(self):
        from unithid import _errors
        u = unithid
        file_call = {"filename": "image.bin"}
        rows = [
            # result, system error, options, class, errno
            (-1, 0, {}, u.UnithidError, errno.EINVAL),
            (-2, 0, {}, u.ConnectError, errno.ENODEV),
            (-3, errno.EACCES, {}, u.ConnectError, errno.EACCES),
            (-4, 0, {}, u.BusyError, errno.EBUSY),
            (-4, 0, {"opening": True}, u.ConnectError, errno.EBUSY),  # already open
            (-5, 0, {}, u.UnithidError, errno.EIO),
            (-6, 0, {}, u.UnithidError, errno.EIO),
            (-7, 0, {}, u.UnitTimeoutError, errno.ETIMEDOUT),
            (-7, 0, {"timeout": u.MessageTimeout}, u.MessageTimeout, errno.ETIMEDOUT),
            (-8, 0, {}, u.ProtocolError, errno.EPROTO),
            (-9, 0, {}, u.ProtocolError, errno.EIO),
            (-11, 0, {}, u.UnithidError, errno.ENOMEM),
            (-12, 0, {}, u.UnitCancelledError, errno.ECANCELED),
            (-13, 0, {}, u.UnithidError, None),
            (-16, 0, {}, u.UnithidError, None),
            (259, 0, {}, u.UnitStatusError, None),
            (-10, 0, file_call, u.FileError, None),  # refused by the library itself
            (-10, errno.ENOENT, file_call, u.FileMissingError, errno.ENOENT),
            (-10, errno.EACCES, file_call, u.FilePermissionError, errno.EACCES),
            (-10, errno.EPERM, file_call, u.FilePermissionError, errno.EPERM),
            (-10, errno.EISDIR, file_call, u.FileIsADirectoryError, errno.EISDIR),
            (-10, errno.ENOSPC, file_call, u.FileError, errno.ENOSPC),
            # Windows error codes.
            (-10, 2, {**file_call, "windows": True}, u.FileMissingError, errno.ENOENT),
            (-10, 3, {**file_call, "windows": True}, u.FileMissingError, errno.ENOENT),
            (-10, 5, {**file_call, "windows": True}, u.FilePermissionError, errno.EACCES),
            (-10, 13, {**file_call, "windows": True}, u.FileError, None),  # ERROR_INVALID_DATA
            (-10, 112, {**file_call, "windows": True}, u.FileError, None),  # ERROR_DISK_FULL
        ]
        for result, system_error, options, cls, number in rows:
            with self.subTest(result=result, system_error=system_error, options=options):
                e = _errors.error("unithid_x", result, "why", system_error=system_error, **options)
                self.assertIs(type(e), cls)
                self.assertEqual((e.result, e.system_error, e.errno), (result, system_error, number))
        self.assertEqual(_errors.error("unithid_x", 259, "").status, 3)
        # The Python classes of the system's errors are there too.
        for cls, base in [(u.FileMissingError, FileNotFoundError), (u.FilePermissionError, PermissionError),
                          (u.FileIsADirectoryError, IsADirectoryError), (u.UnitTimeoutError, TimeoutError),
                          (u.UnitClosedError, ValueError), (u.UnitCancelledError, u.UnithidError)]:
            self.assertTrue(issubclass(cls, base), (cls, base))


class OpenTest(unittest.TestCase):
    def test_units_are_listed_and_opened_by_path(self):
        units = unithid.list_units(sim=True)
        self.assertGreaterEqual(len(units), 1)
        for info in units:
            with self.subTest(path=info.path):
                self.assertIsInstance(info.serial, str)
                # The simulated units' release number, and their port chain.
                self.assertEqual(info.release, 0x0100)
                self.assertRegex(info.port or "", r"^1-[0-9]+$")
                self.assertEqual(info._fields, ("path", "serial", "release", "port"))
                with unithid.Unit(info.path, sim=True) as unit:
                    self.assertEqual(unit.path, info.path)
                    unit.rtc_update()

    def test_a_unit_already_open_or_not_there_raises_connect_error(self):
        with unithid.Unit(sim=True):
            with self.assertRaises(unithid.ConnectError) as caught:
                unithid.Unit(unithid.list_units(sim=True)[0].path, sim=True)
            self.assertEqual(caught.exception.result, -4)
        with self.assertRaises(unithid.ConnectError) as caught:
            unithid.Unit(os.path.join(TMP, "no-such-unit"), sim=True)
        self.assertEqual((caught.exception.function, caught.exception.result), ("unithid_open", -2))
        self.assertTrue(caught.exception.reason)

    def test_without_a_unit_on_the_bus_open_raises_connect_error(self):
        child = in_child("""
            assert unithid.list_units(sim=True) == []
            try:
                unithid.Unit(sim=True)
            except unithid.ConnectError as e:
                print("raised", e.function, e.result, bool(e.reason))
            """, UNITHID_SIM_ATTACHED="0")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "raised unithid_open -2 True\n")

    def test_sim_loads_the_simulated_library_whatever_unithid_library_says(self):
        child = in_child("""
            with unithid.Unit(sim=True) as unit:
                unit.rtc_update()
            print(unithid.library_version(sim=True))
            """, UNITHID_LIBRARY=os.path.join(TMP, "no-such-library.so"))
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertRegex(child.stdout, r"^\d+\.\d+\.\d+\n$")
        child = in_child("""
            try:
                unithid.Unit()
            except unithid.LibraryError as e:
                assert isinstance(e, OSError)
                print(e)
            """, UNITHID_LIBRARY=os.path.join(TMP, "no-such-library.so"))
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertRegex(child.stdout, r"^cannot load the unithid library .*no-such-library\.so: .*"
                                       r"install .*libunithid1.*UNITHID_LIBRARY")

    def test_the_library_the_package_carries_comes_before_the_systems(self):
        from unithid import _library
        carried = _library.bundled(unithid.SIM_LIBRARY)
        if carried is None:
            self.skipTest("this installation carries no library (only a wheel built by scripts/wheel does)")
        child = in_child("print(unithid.library_file(sim=True))", UNITHID_SIM_LIBRARY=None)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.strip(), carried)

    def test_a_unit_left_open_is_closed_with_a_resource_warning(self):
        child = in_child("""
            import gc, warnings
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                unithid.Unit(sim=True)
                gc.collect()
            assert [w.category for w in caught] == [ResourceWarning], caught
            unithid.Unit(sim=True).close()  # the unit was closed: it opens again
            """)
        self.assertEqual(child.returncode, 0, child.stderr)

    def test_version_and_library_names(self):
        self.assertRegex(unithid.__version__, r"^\d+\.\d+\.\d+$")
        # The cancel's class has a name of its own; the 1.1.0 name stays, out of __all__,
        # so that a star import does not hide asyncio's CancelledError.
        self.assertIs(unithid.CancelledError, unithid.UnitCancelledError)
        self.assertNotIn("CancelledError", unithid.__all__)
        self.assertEqual(unithid.REAL_LIBRARY,
                         "unithid.dll" if sys.platform == "win32" else "libunithid.so.1")
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(unithid.__file__), "py.typed")))


class CallbackTest(unittest.TestCase):
    """Lines and progress, and callbacks that raise or call back into the unit."""

    def test_lines_go_to_a_callable_or_a_logger_and_never_to_standard_output(self):
        child = in_child("""
            import logging
            logging.basicConfig(stream=sys.stderr, level=logging.DEBUG, format="%(name)s:%(message)s")
            lines = []
            with unithid.Unit(sim=True, on_line=lines.append) as unit:
                unit.write_memory(0x10, b"x" * 5000)
                unit.on_line = logging.getLogger("unit")
                unit.read_memory(0, 16)
                unit.on_line = None
                unit.read_memory(0, 16)
            assert lines and all(isinstance(l, str) and "\\n" not in l for l in lines), lines
            sys.stderr.write("lines: %d\\n" % len(lines))
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "")
        self.assertRegex(child.stderr, r"(?m)^unit:")
        self.assertRegex(child.stderr, r"(?m)^lines: [1-9]")

    def test_lines_are_logged_at_their_levels_on_the_package_logger_or_the_one_given(self):
        records = []

        class Keep(logging.Handler):
            def emit(self, record):
                records.append((record.name, record.levelno, record.getMessage()))

        keep = Keep()
        for name in ("unithid", "mine"):
            logging.getLogger(name).addHandler(keep)
            logging.getLogger(name).setLevel(logging.DEBUG)
            self.addCleanup(logging.getLogger(name).removeHandler, keep)
        self.assertTrue(any(isinstance(h, logging.NullHandler) for h in logging.getLogger("unithid").handlers))
        mine = logging.getLogger("mine")
        with unithid.Unit(sim=True, on_line=lambda line: None) as unit:
            unit.write_memory(0, bytes(5000))  # lines of its parts: DEBUG, on the package's logger
            unit.on_line = mine
            self.assertIs(unit.on_line, mine)  # read back as it was set
            with self.assertRaises(unithid.FileError):
                unit.read_to_file(TMP, 0, 16)  # "Could not open": WARNING, on the logger given only
        package = [(level, text) for name, level, text in records if name == "unithid"]
        given = [(level, text) for name, level, text in records if name == "mine"]
        self.assertTrue(package and all(level == logging.DEBUG for level, _ in package), package)
        self.assertIn((logging.WARNING, f">>> Could not open {TMP}."), given)
        self.assertEqual(len(records), len(package) + len(given))

    def test_a_callback_that_raises_does_not_hide_the_outcome(self):
        def boom(*_):
            raise RuntimeError("from the callback")

        with unithid.Unit(sim=True, progress=boom) as unit:
            with self.assertRaises(unithid.CallbackError) as caught:
                unit.write_memory(0x100, b"written all the same" * 500)
            e = caught.exception
            self.assertIsInstance(e.__cause__, RuntimeError)
            self.assertIsNone(e.error)
            unit.progress = None
            self.assertEqual(unit.read_memory(0x100, 20), b"written all the same")

            # A value the call returned is kept; so is the error of a call that failed.
            with self.assertRaises(unithid.CallbackError) as caught:
                unit.read_memory(0x100, 20, progress=boom)
            self.assertEqual(caught.exception.value, b"written all the same")
            unit.on_line = boom
            with self.assertRaises(unithid.CallbackError) as caught:
                unit.read_to_file(TMP, 0, 16)  # a directory: fails, with a line saying so
            self.assertIsInstance(caught.exception.error, unithid.FileError)
            self.assertIsNone(caught.exception.value)

    def test_calls_on_the_unit_from_its_callback(self):
        # Another call on the same unit is refused as re-entry; close() takes
        # effect when the call returns.
        with unithid.Unit(sim=True) as unit:
            unit.progress = lambda done, total: unit.rtc_update()
            with self.assertRaises(unithid.CallbackError) as caught:
                unit.write_memory(0, bytes(100))
            self.assertIsInstance(caught.exception.__cause__, unithid.BusyError)
            unit.progress = lambda done, total: unit.close()
            unit.write_memory(0, bytes(100))
            self.assertTrue(unit.closed)
        unithid.Unit(sim=True).close()  # released: it opens again

    def test_cancel_from_another_thread_raises_cancelled(self):
        child = in_child("""
            import threading
            with unithid.Unit(sim=True) as unit:
                started = threading.Event()
                unit.progress = lambda done, total: started.set()
                threading.Thread(target=lambda: (started.wait(), unit.cancel())).start()
                try:
                    unit.read_memory(0, 256 * 1024)
                except unithid.UnitCancelledError:
                    print("cancelled")
                unit.progress = None
                assert unit.read_memory(0, 4) == bytes(4)
            """, UNITHID_SIM_LINK=None)  # the link at full speed: the read takes seconds
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "cancelled\n")


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_cancels_a_long_read_and_the_unit_works_after(self):
        # The link at full speed: 256 KiB take about 4 s. SIGINT comes from
        # another thread once the transfer is under way.
        child = in_child("""
            import signal, threading, time
            # Python's own handler, also where this process was started with SIGINT ignored.
            signal.signal(signal.SIGINT, signal.default_int_handler)
            with unithid.Unit(sim=True) as unit:
                moving = threading.Event()
                progress = []
                # None: a true answer would cancel the read itself.
                unit.progress = lambda done, total: progress.append(done) or moving.set()
                def interrupt():
                    moving.wait()
                    global sent
                    sent = time.monotonic()
                    os.kill(os.getpid(), signal.SIGINT)
                threading.Thread(target=interrupt).start()
                try:
                    unit.read_memory(0, 256 * 1024)
                except KeyboardInterrupt:
                    late = time.monotonic() - sent
                    print("interrupted after %.3f s" % late, file=sys.stderr)
                    assert late < 0.5, late
                    assert progress[-1] < 256 * 1024, progress[-1]
                    print("interrupted")
                unit.progress = None
                unit.write_memory(0, b"after")
                print(unit.read_memory(0, 5))
            """, UNITHID_SIM_LINK=None)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "interrupted\nb'after'\n")


    @unittest.skipIf(sys.platform == "win32", "no pseudo-terminals on Windows")
    def test_two_ctrl_c_5_ms_apart_raise_once_the_call_has_ended(self):
        # Typed at the terminal during a long write (the link at full speed:
        # a cancel ends it after the page under way, tens of milliseconds).
        # KeyboardInterrupt must not come out while the library's call still
        # runs, however the second Ctrl-C falls: the unit would be released
        # under that call, and the next call would get its progress. The
        # child takes a second Ctrl-C that comes after the first has been
        # raised with a handler of its own, then makes the next call.
        rounds = 50
        terminal = Terminal(f"""
            import signal, time
            late = []
            with unithid.Unit(sim=True) as unit:
                for n in range({rounds}):
                    signal.signal(signal.SIGINT, signal.default_int_handler)
                    said = []
                    def progress(done, total):
                        if not said:
                            said.append(done)
                            print("moving", n, flush=True)
                    try:
                        unit.write_memory(0, bytes(256 * 1024), progress=progress)
                        outcome = "completed"
                    except KeyboardInterrupt:
                        signal.signal(signal.SIGINT, lambda *_: late.append(n))
                        outcome = "interrupted"
                    time.sleep(0.03)
                    totals = set()
                    unit.write_memory(0, bytes(4096), progress=lambda done, total: totals.add(total))
                    print("round", n, outcome, sorted(totals), flush=True)
            print("late", len(late), flush=True)
            """, UNITHID_SIM_LINK=None)
        try:
            for n in range(rounds):
                terminal.expect(b"moving %d\r?\n" % n)
                terminal.type(b"\x03")
                time.sleep(0.005)
                terminal.type(b"\x03")
                found = terminal.expect(rb"round (\d+) (\w+) (\[[^]]*\])")
                self.assertEqual(found.group(1, 2, 3), (b"%d" % n, b"interrupted", b"[4096]"), f"round {n}")
            terminal.expect(rb"late \d+")
        finally:
            terminal.close()

    def test_a_timeout_cancels_a_transfer_and_the_unit_works_after(self):
        child = in_child("""
            import time
            with unithid.Unit(sim=True) as unit:
                started = time.monotonic()
                try:
                    unit.read_memory(0, 256 * 1024, timeout=0.2)
                except unithid.UnitTimeoutError as e:
                    took = time.monotonic() - started
                    assert 0.15 < took < 0.6, took
                    assert isinstance(e, TimeoutError) and e.result == -12, (e, e.result)
                    assert "within the timeout of 0.2 s; cancelled after" in e.reason, e.reason
                    print("timed out")
                unit.write_memory(0, b"after")
                print(unit.read_memory(0, 5))
            """, UNITHID_SIM_LINK=None)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "timed out\nb'after'\n")


class CommandLineTest(unittest.TestCase):
    """python -m unithid."""

    def run_module(self, *arguments):
        return subprocess.run([sys.executable, "-m", "unithid", *arguments], cwd=TMP, capture_output=True,
                              text=True, env=child_environment(UNITHID_SIM_UNITS="2"), timeout=60)

    def test_list_info_and_version(self):
        cases = [
            (("list", "--sim"), r"^sim:unit  serial SIM-0001  release 1\.00  port 1-1\n"
                                r"sim:unit2  serial SIM-0002  release 1\.00  port 1-2\n$"),
            (("--sim", "info", "sim:unit2"), r"(?m)^path: +sim:unit2\nserial: +SIM-0002\nrelease: +0x0100\n"
                                              r"port: +1-2\nopened: +yes\n"
                                              r"library: +\d+\.\d+\.\d+ \(.*libunithid-sim"),
            (("version", "--sim"), r"^unithid \(Python\) " + unithid.__version__.replace(".", r"\.") +
                                   r"\nlibrary \d+\.\d+\.\d+: .*libunithid-sim"),
        ]
        for arguments, output in cases:
            with self.subTest(arguments=arguments):
                done = self.run_module(*arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertRegex(done.stdout, output)

    def test_failures_say_why_in_one_line(self):
        done = self.run_module("info", "--sim", "no-such-unit")
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        self.assertRegex(done.stderr, r"^python -m unithid: unithid_open failed \(UNITHID_E_NO_UNIT\): .+\n$")
        self.assertEqual(self.run_module().returncode, 2)


class TwoUnitsTest(unittest.TestCase):
    def test_calls_on_two_units_from_two_threads_run_at_once(self):
        # The link at full speed: each 256 KiB read takes seconds. The second
        # unit's read starts once the first's is under way; were the calls
        # serialised, it could not move before the first had ended.
        child = in_child("""
            import threading
            units = unithid.list_units(sim=True)
            if len(units) < 2:
                print("skip: %d simulated unit(s)" % len(units))
                sys.exit(0)
            first, second = (unithid.Unit(info.path, sim=True) for info in units[:2])
            events = []
            first_moving = threading.Event()
            def track(name, done, total):
                events.append((name, done, total))
                if name == "first":
                    first_moving.set()
            first.progress = lambda d, t: track("first", d, t)
            second.progress = lambda d, t: track("second", d, t)
            a = threading.Thread(target=first.read_memory, args=(0, 256 * 1024))
            a.start()
            first_moving.wait()
            second.read_memory(0, 64 * 1024)
            a.join()
            first.close(); second.close()
            first_end = events.index(("first", 256 * 1024, 256 * 1024))
            second_start = next(i for i, e in enumerate(events) if e[0] == "second")
            assert second_start < first_end, events
            print("parallel")
            """, UNITHID_SIM_LINK=None, UNITHID_SIM_UNITS="2")
        self.assertEqual(child.returncode, 0, child.stderr)
        if child.stdout.startswith("skip"):
            self.skipTest(child.stdout.strip())
        self.assertEqual(child.stdout, "parallel\n")


class LegacyTest(unittest.TestCase):
    """Unithid, the 1.0.0 class, as code written against 1.0.0 uses it."""

    def setUp(self):
        self.unit = unithid.Unithid(sim=True, on_line=lambda line: None)
        self.unit.connect()
        self.addCleanup(self.unit.disconnect)

    def test_calls_work_as_in_1_0_0(self):
        u = self.unit
        u.reset_unit()
        u.refresh_parameters()
        u.rtc_update()
        u.send_message(0, 0xFFFFFFFF)
        self.assertEqual(u.catch_radio_id(0), LONG_ID & 0xFFFF)
        self.assertEqual(u.catch_long_radio_id(0), LONG_ID)
        data = bytes((i * 7 + 3) % 256 for i in range(9000))
        image = write_file("legacy.bin", data)
        back = os.path.join(TMP, "legacy_back.bin")
        u.write_from_file(image, 0x0F80)
        u.read_to_file(back, 0x0F80, len(data))
        self.assertEqual(read_file(back), data)
        u.write_memory(0x3000, memoryview(b"view"))
        self.assertEqual(u.read_memory(0x3000, 4), b"view")
        u.connect()  # again: closed and opened afresh
        u.rtc_update()

    def test_failures_keep_the_1_0_0_numbers_and_method_names(self):
        with self.assertRaises(unithid.UnithidError) as caught:
            self.unit.read_to_file(TMP, 0, 16)  # a directory cannot be replaced
        self.assertEqual((caught.exception.function, caught.exception.result), ("read_to_file", -1))
        with self.assertRaises(FileNotFoundError) as caught:
            self.unit.write_from_file(os.path.join(TMP, "missing.bin"), 0)
        self.assertEqual(caught.exception.result, -1)
        with self.assertRaises(ValueError):
            self.unit.send_message(-1, 0)

    def test_not_connected_raises_at_once(self):
        self.unit.disconnect()
        self.unit.disconnect()  # nothing
        for function, args in [(self.unit.rtc_update, ()), (self.unit.reset_unit, ()),
                               (self.unit.catch_radio_id, (0,)), (self.unit.read_memory, (0, 4))]:
            with self.subTest(function=function.__name__):
                with self.assertRaises(unithid.UnitClosedError) as caught:
                    function(*args)
                self.assertEqual(caught.exception.function, function.__name__)

    def test_lines_go_to_pythons_standard_output_by_default(self):
        child = in_child("""
            print("before", flush=False)
            with unithid.Unithid(sim=True) as unit:
                unit.write_memory(0, b"x" * 100)
            print("after")
            """)
        self.assertEqual(child.returncode, 0, child.stderr)
        lines = child.stdout.splitlines()
        self.assertEqual((lines[0], lines[-1]), ("before", "after"))
        self.assertGreater(len(lines), 2)

    def test_connect_without_a_unit_raises_connect_error_with_result_1(self):
        child = in_child("""
            try:
                unithid.Unithid(sim=True).connect()
            except unithid.ConnectError as e:
                print("raised", e.function, e.result)
            """, UNITHID_SIM_ATTACHED="0")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "raised connect 1\n")

    def test_read_message_returns_the_volunteered_values(self):
        child = in_child("with unithid.Unithid(sim=True) as unit: print(unit.read_message())\n",
                         UNITHID_SIM_MESSAGE="1,0xFFFFFFFF")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.splitlines()[-1], "(1, 4294967295)")

    def test_memory_written_by_one_process_is_read_by_the_next(self):
        first = in_child("with unithid.Unithid(sim=True, on_line=print) as u: u.write_memory(0x3FF8, b'kept')\n")
        self.assertEqual(first.returncode, 0, first.stderr)
        second = in_child("with unithid.Unit(sim=True) as u: print(u.read_memory(0x3FF8, 4))\n")
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, "b'kept'\n")


if __name__ == "__main__":
    unittest.main()
