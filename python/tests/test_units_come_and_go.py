# SPDX-License-Identifier: MIT
"""Units that come and go, through the Python package: unithid.watch() as an
iterator and a context manager (Ctrl-C ends it), a unit's identity, opening
by serial number, Unit.gone, and a unit's waits and retries as keyword
arguments. The simulated bus's schedule is read once per process, so each
case runs in a child process of its own.

    UNITHID_SIM_LIBRARY=path/to/libunithid-sim.so.1 python3 -m unittest discover -s python/tests
"""

import os
import subprocess
import sys
import textwrap
import unittest

import unithid


def in_child(code, **env):
    """Runs `code` with the package imported, in a new process; the
    simulated unit answers at once."""
    script = "import os, sys, time, unithid\n" + textwrap.dedent(code)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(unithid.__file__)))
    python_path = os.pathsep.join(p for p in (package_parent, os.environ.get("PYTHONPATH")) if p)
    environment = {**os.environ, "PYTHONPATH": python_path, "UNITHID_SIM_LINK": "none", **env}
    for name in ("UNITHID_SIM_MEMORY", "UNITHID_SIM_MESSAGE", "UNITHID_SIM_ATTACHED"):
        environment.pop(name, None)
    return subprocess.run([sys.executable, "-W", "error", "-X", "dev", "-c", script],
                          capture_output=True, text=True, env=environment, timeout=60)


# Units plugged in and pulled out from the test itself, through the
# simulated library's own control call (the very library the package has
# loaded): each step happens when the test says, however loaded the machine.
PLUG = """
import ctypes
_sim = ctypes.CDLL(unithid.library_file(sim=True))
_sim.unithid_sim_plug.argtypes = [ctypes.c_uint32, ctypes.c_int32]
def plug(unit, present):
    assert _sim.unithid_sim_plug(unit, present) == 0
def print_event(event):
    print(event.kind, event.unit.path, event.unit.serial, event.unit.port)
"""
# A schedule whose only event is far off: the second unit is absent until
# the test plugs it in.
ABSENT = "+2@100000"


def with_plug(code):
    return PLUG + textwrap.dedent(code)


class WatchTest(unittest.TestCase):
    def test_the_watch_gives_the_units_present_then_each_arrival_and_departure(self):
        run = in_child(with_plug("""
            with unithid.watch(sim=True) as watch:
                print_event(watch.next_event(0))
                for present in (1, 0, 1):
                    plug(2, present)
                    print_event(watch.next_event(10))
                print("closed" if not watch.closed else "?")
            print("after", watch.closed)
        """), UNITHID_SIM_UNITS="2", UNITHID_SIM_SCHEDULE=ABSENT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            "arrived sim:unit SIM-0001 1-1", "arrived sim:unit2 SIM-0002 1-2", "left sim:unit2 SIM-0002 1-2",
            "arrived sim:unit2#2 SIM-0002 1-2", "closed", "after True"])

    def test_next_event_waits_as_long_as_it_is_told(self):
        run = in_child("""
            with unithid.watch(sim=True) as watch:
                print(watch.next_event(0).unit.serial)
                start = time.monotonic()
                print(watch.next_event(0.3))
                print(0.25 < time.monotonic() - start < 2)
                print(watch.descriptor)
        """)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split(), ["SIM-0001", "None", "True", "None"])

    @unittest.skipIf(sys.platform == "win32", "signals to the process itself: POSIX")
    def test_ctrl_c_ends_the_watch(self):
        run = in_child("""
            import signal, threading
            # Python's own handler, also where this process was started with SIGINT ignored.
            signal.signal(signal.SIGINT, signal.default_int_handler)
            threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
            try:
                with unithid.watch(sim=True) as watch:
                    for event in watch:
                        pass
            except KeyboardInterrupt:
                print("interrupted", watch.closed)
        """)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.strip(), "interrupted True")


class UnitsThatComeAndGoTest(unittest.TestCase):
    def test_a_unit_found_by_serial_is_gone_when_pulled_and_opens_again_once_back(self):
        run = in_child(with_plug("""
            print(unithid.list_units(sim=True))
            with unithid.Unit("serial:SIM-0002", sim=True) as unit:
                print(unit.identity)
                unit.write_memory(0, b"kept")
                plug(2, 0)
                try:
                    unit.read_memory(0, 4)
                except unithid.GoneError as e:
                    print("gone", unit.gone, e.result)
            plug(2, 1)
            with unithid.Unit("serial:SIM-0002", sim=True) as unit:
                print(unit.identity.path, unit.read_memory(0, 4), unit.gone)
        """), UNITHID_SIM_UNITS="2")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            "[UnitInfo(path='sim:unit', serial='SIM-0001', release=256, port='1-1'), "
            "UnitInfo(path='sim:unit2', serial='SIM-0002', release=256, port='1-2')]",
            "UnitInfo(path='sim:unit2', serial='SIM-0002', release=256, port='1-2')",
            "gone True -17",
            "sim:unit2#2 b'kept' False"])

    def test_waits_and_retries_are_keyword_arguments(self):
        run = in_child("""
            with unithid.Unit(sim=True, message_timeout=0, retries=2) as unit:
                start = time.monotonic()
                try:
                    unit.read_message()
                except unithid.MessageTimeout as e:
                    print("timeout", time.monotonic() - start < 0.5, "within 0 ms" in e.reason)
            for bad in ({"retries": 17}, {"message_timeout": -1}, {"capture_timeout": "1"}):
                try:
                    unithid.Unit(sim=True, **bad)
                except (ValueError, TypeError) as e:
                    print(type(e).__name__)
        """)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.split(), ["timeout", "True", "True", "ValueError", "ValueError", "TypeError"])

    def test_gone_has_its_name_and_class(self):
        self.assertEqual(unithid.result_name(-17), "UNITHID_E_GONE")
        self.assertTrue(issubclass(unithid.GoneError, unithid.UnithidError))


if __name__ == "__main__":
    unittest.main()
