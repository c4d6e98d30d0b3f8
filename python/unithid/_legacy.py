# SPDX-License-Identifier: MIT
"""Unithid: the class of unithid 1.0.0, kept for code written against it, on
the handle interface underneath."""

from __future__ import annotations

import os
import sys
from typing import TYPE_CHECKING, Any, Iterator, Optional, Tuple
from contextlib import contextmanager

from . import _errors as errors
from . import _library as lib
from ._unit import LineSink, Path, Unit, _line_sink

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer


def _print_line(line: str) -> None:
    """1.0.0's default: the lines on standard output (Python's, so they
    keep their order with its own output). One that cannot take them
    (closed, None under pythonw) loses them; the call goes ahead."""
    stream = sys.stdout
    if stream is None:
        return
    try:
        print(line, file=stream)
    except (OSError, ValueError):
        pass


def _legacy_result(result: Optional[int], files: bool) -> Optional[int]:
    """A result as the eleven functions of 1.0.0 numbered it."""
    if result is None or lib.is_status(result):
        return None if result is None else result - lib.STATUS_BASE
    if result in (lib.E_WRITE, lib.E_READ, lib.E_NO_UNIT, lib.E_OPEN, lib.E_BUSY, lib.E_NESTED, lib.E_SYSTEM):
        return 1
    if result == lib.E_TIMEOUT:
        return 2
    if result in (lib.E_FILE, lib.E_PROTOCOL) or (files and result == lib.E_CHECKSUM):
        return -1
    if result == lib.E_CHECKSUM:
        return -2
    return result


@contextmanager
def _as_legacy(function: str, files: bool = False) -> Iterator[None]:
    try:
        yield
    except errors.UnithidError as e:
        raise type(e)(function, _legacy_result(e.result, files), e.reason,
                      filename=e.filename, errno=e.errno, system_error=e.system_error) from None


class Unithid:
    """The 1.0.0 interface: one unit, opened by connect() (or `with`).

    The library file: `path` if given; with sim=True the simulated library
    (UNITHID_SIM_LIBRARY, or libunithid-sim.so.1 / unithid-sim.dll by
    name); else UNITHID_LIBRARY, or libunithid.so.1 / unithid.dll by name.

    on_line: None (the default) prints the lines on sys.stdout; a callable
    gets each line, a logging.Logger logs each (DEBUG; WARNING for a line that
    reports a failure). Failures raise as in
    1.0.0, with 1.0.0's result numbers and the library's reason besides.

    What changed with 1.1: each Unithid opens a unit of its own (a second
    one connecting to the same unit raises ConnectError instead of sharing
    it); a call while not connected raises UnitClosedError at once; the
    lines go to Python's sys.stdout, not descriptor 1; sim=True is not
    overridden by UNITHID_LIBRARY; calls on other units run in parallel.
    """

    def __init__(self, path: Optional[Path] = None, sim: bool = False,
                 on_line: LineSink = None) -> None:
        if path is None:
            path = lib.library_name(sim)
        self.path = os.fsdecode(path)
        self._on_line = _line_sink(on_line) or _print_line
        self._library = lib.load(self.path)
        self._unit: Optional[Unit] = None

    def _open_unit(self, function: str) -> Unit:
        unit = self._unit
        if unit is None or unit.closed:
            raise errors.UnitClosedError(function, None, "not connected: call connect() first")
        return unit

    # Session.

    def connect(self) -> None:
        """Opens the unit (closing one that is open first); ConnectError if none."""
        self.disconnect()
        unit = Unit.__new__(Unit)
        with _as_legacy("connect"):
            _open_with(unit, self._library, self._on_line)
        self._unit = unit

    def disconnect(self) -> None:
        """Closes the unit; nothing happens when none is open."""
        unit, self._unit = self._unit, None
        if unit is not None:
            unit.close()

    def __enter__(self) -> "Unithid":
        self.connect()
        return self

    def __exit__(self, *exc: Any) -> None:
        self.disconnect()

    # Control commands.

    def reset_unit(self) -> None:
        """Tells the unit to reset. A failed write is not reported (a
        resetting unit may leave the bus before it ends), as in 1.0.0."""
        unit = self._open_unit("reset_unit")
        try:
            unit.reset_unit()
        except errors.UnithidError as e:
            if e.result != lib.E_WRITE:
                with _as_legacy("reset_unit"):
                    raise

    def refresh_parameters(self) -> None:
        with _as_legacy("refresh_parameters"):
            self._open_unit("refresh_parameters").refresh_parameters()

    def rtc_update(self) -> None:
        """Sets the unit's clock to the local time."""
        with _as_legacy("rtc_update"):
            self._open_unit("rtc_update").rtc_update()

    def send_message(self, first: int, second: int) -> None:
        """Sends the unit a message of two 32-bit unsigned values."""
        with _as_legacy("send_message"):
            self._open_unit("send_message").send_message(first, second)

    def read_message(self) -> Tuple[int, int]:
        """The unit's next message as (first, second), waiting up to 1000 ms.

        MessageTimeout when none came (result 2); UnithidError with result 1
        (read error), -1 (no reply marker) or -2 (checksum wrong) otherwise."""
        with _as_legacy("read_message"):
            return self._open_unit("read_message").read_message()

    def catch_radio_id(self, wait_seconds: int = 5) -> Optional[int]:
        """A 16-bit radio identifier caught within wait_seconds (0 to 255), or None."""
        with _as_legacy("catch_radio_id"):
            return self._open_unit("catch_radio_id").catch_radio_id(wait_seconds)

    def catch_long_radio_id(self, wait_seconds: int = 5) -> Optional[int]:
        """A 40-bit radio identifier caught within wait_seconds (0 to 255), or None."""
        with _as_legacy("catch_long_radio_id"):
            return self._open_unit("catch_long_radio_id").catch_radio_id(wait_seconds, long_id=True)

    # Memory and files.

    def read_to_file(self, path: Path, address: int, size: int) -> None:
        """Copies `size` bytes of memory from `address` into the file at `path`."""
        with _as_legacy("read_to_file", files=True):
            self._open_unit("read_to_file").read_to_file(path, address, size)

    def write_from_file(self, path: Path, address: int) -> None:
        """Copies the whole file at `path` into memory from `address`."""
        with _as_legacy("write_from_file", files=True):
            self._open_unit("write_from_file").write_from_file(path, address)

    def read_memory(self, address: int, size: int) -> bytes:
        """`size` bytes of memory from `address`, as bytes."""
        with _as_legacy("read_memory", files=True):
            return self._open_unit("read_memory").read_memory(address, size)

    def write_memory(self, address: int, data: ReadableBuffer) -> None:
        """Writes the bytes of `data` (any bytes-like object) into memory from `address`."""
        with _as_legacy("write_memory", files=True):
            self._open_unit("write_memory").write_memory(address, data)


def _open_with(unit: Unit, library: Any, on_line: Any) -> None:
    """Unit.__init__ on a library already loaded from a file of the caller's choice."""
    Unit._open(unit, library, None, sim=False, on_line=on_line, progress=None)
