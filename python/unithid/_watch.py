# SPDX-License-Identifier: MIT
"""Units as they come and go: their identity, a watch of the bus, and a
unit's waits and retries (unithid 1.3)."""

from __future__ import annotations

import ctypes
import os
from typing import Any, Iterator, List, NamedTuple, Optional

from . import _errors as errors
from . import _library as lib

# How long unithid_watch_next waits at a time: Python's Ctrl-C is seen
# between two waits.
_SLICE_MS = 50
_MAX_RETRIES = 16


class UnitInfo(NamedTuple):
    """A unit as the bus lists it: path (for Unit(path)), serial number
    ("" if none), USB release number (bcdDevice, such as 0x0100) and port
    (the physical port, the same after a re-plug into it: Linux's USB port
    chain such as "1-4.2"; None where the system does not say).

    Unit("serial:" + serial) and Unit("port:" + port) find the unit again,
    whatever its path then."""
    path: str
    serial: str
    release: Optional[int] = None
    port: Optional[str] = None


class UnitEvent(NamedTuple):
    """One change on the bus: kind "arrived" or "left", and the unit."""
    kind: str
    unit: UnitInfo

    @property
    def arrived(self) -> bool:
        return self.kind == "arrived"


def _identity(info: lib.UnitInfoStruct) -> UnitInfo:
    port = (info.port or b"").decode("utf-8", "replace")
    return UnitInfo(os.fsdecode(info.path or b""), (info.serial or b"").decode("utf-8", "replace"),
                    int(info.release), port or None)


def list_units(library: Any) -> List[UnitInfo]:
    """The units on the bus, each with its whole identity, in the library's
    order."""
    found: List[UnitInfo] = []

    def each(_user: Any, info: Any) -> None:
        found.append(_identity(info.contents))

    callback = lib.INFO_FN(each)
    result = library.unithid_list_units(callback, None)
    if result < 0:
        raise errors.error("unithid_list_units", result, lib.text(library.unithid_reason(None)),
                           system_error=library.unithid_system_error(None))
    return found


def identity_of(library: Any, handle: Any) -> UnitInfo:
    """An open unit's identity (unithid_get_info)."""
    info = lib.UnitInfoStruct()
    library.unithid_get_info(handle, ctypes.byref(info))
    return _identity(info)


def milliseconds(name: str, seconds: Optional[float]) -> int:
    if seconds is None:
        return lib.WAIT_DEFAULT
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds or None, not {type(seconds).__name__}")
    if not 0 <= seconds <= 4_000_000:
        raise ValueError(f"{name} out of range (0 to 4000000 s): {seconds}")
    return int(round(seconds * 1000))


def check_settings(message_timeout: Optional[float], capture_timeout: Optional[float],
                   retries: Optional[int]) -> None:
    """Refuses settings that no unit takes, before anything is opened."""
    milliseconds("message_timeout", message_timeout)
    milliseconds("capture_timeout", capture_timeout)
    if retries is not None:
        if isinstance(retries, bool) or not isinstance(retries, int):
            raise TypeError(f"retries must be an int, not {type(retries).__name__}")
        if not 0 <= retries <= _MAX_RETRIES:
            raise ValueError(f"retries out of range (0 to {_MAX_RETRIES}): {retries}")


def apply_settings(library: Any, handle: Any, message_timeout: Optional[float],
                   capture_timeout: Optional[float], retries: Optional[int]) -> None:
    """A unit's waits (in seconds; 0: only what has come; None: the
    default) and retries, where any is given."""
    if message_timeout is not None or capture_timeout is not None:
        library.unithid_set_waits(handle, milliseconds("message_timeout", message_timeout),
                                  milliseconds("capture_timeout", capture_timeout))
    if retries is not None:
        library.unithid_set_retries(handle, retries)


class Watch:
    """A watch of the bus: iterating it gives a UnitEvent for each unit on
    the bus when it was opened (as "arrived"), then for each unit that
    arrives or leaves, for as long as it is iterated.

        with unithid.watch(sim=True) as watch:
            for event in watch:                       # Ctrl-C ends it
                print(event.kind, event.unit.path, event.unit.serial, event.unit.port)

    next_event(timeout) waits up to timeout seconds (None: until one comes,
    0: only a look) and gives None when none came. Ctrl-C ends a wait: the
    KeyboardInterrupt is raised from it, and the with block (or close())
    releases the watch. cancel() from another thread ends a wait under way
    (the iteration stops). descriptor is what an event loop may wait on (a
    file descriptor, or an event handle on Windows) before next_event(0);
    None where the system gives no word and the watch polls.
    """

    def __init__(self, *, sim: bool = False) -> None:
        self._library = lib.load(lib.library_name(sim))
        self._handle: Optional[Any] = None
        handle = lib.WATCH_P()
        result = self._library.unithid_watch_open(ctypes.byref(handle))
        if result != lib.OK:
            raise errors.error("unithid_watch_open", result, lib.text(self._library.unithid_reason(None)),
                               system_error=self._library.unithid_system_error(None))
        self._handle = handle
        self._cancelled = False

    @property
    def closed(self) -> bool:
        return self._handle is None

    @property
    def descriptor(self) -> Optional[int]:
        if self._handle is None:
            return None
        found = int(self._library.unithid_watch_descriptor(self._handle))
        return None if found == -1 else found

    def next_event(self, timeout: Optional[float] = None) -> Optional[UnitEvent]:
        """The next event, or None when none came within timeout seconds
        (None: waits until one comes, or a cancel). A cancel raises
        UnitCancelledError."""
        if self._handle is None:
            raise errors.UnitClosedError("unithid_watch_next", None, "the watch is closed")
        left = None if timeout is None else milliseconds("timeout", timeout)
        event = lib.EventStruct()
        while True:
            step = _SLICE_MS if left is None else min(_SLICE_MS, left)
            result = self._library.unithid_watch_next(self._handle, step, ctypes.byref(event))
            if result == lib.OK:
                return UnitEvent("arrived" if event.kind == lib.ARRIVED else "left", _identity(event.unit))
            if result != lib.E_TIMEOUT:
                raise errors.error("unithid_watch_next", result, "the watch was cancelled"
                                   if result == lib.CANCELLED else "")
            if left is not None:
                left -= step
                if left <= 0:
                    return None

    def cancel(self) -> None:
        """Ends the wait under way (or the next one), from any thread."""
        if self._handle is not None:
            self._cancelled = True
            self._library.unithid_watch_cancel(self._handle)

    def close(self) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self._library.unithid_watch_close(handle)

    def __iter__(self) -> Iterator[UnitEvent]:
        return self

    def __next__(self) -> UnitEvent:
        if self._handle is None:
            raise StopIteration
        try:
            event = self.next_event(None)
        except errors.UnitCancelledError:
            raise StopIteration from None
        if event is None:
            raise StopIteration
        return event

    def __enter__(self) -> "Watch":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def watch(*, sim: bool = False) -> Watch:
    """A watch of the bus (see Watch); sim=True watches the simulated one."""
    return Watch(sim=sim)
