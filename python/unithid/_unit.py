# SPDX-License-Identifier: MIT
"""Unit: one open unit through the library's handle interface."""

from __future__ import annotations

import ctypes
import logging
import os
import threading
import warnings
from typing import Any, Callable, List, NamedTuple, Optional, Tuple, Union, cast

from . import _errors as errors
from . import _library as lib
from . import _watch

LineSink = Union[Callable[[str], Any], logging.Logger, None]
Progress = Optional[Callable[[int, int], Any]]
Path = lib.PathArg

_U32_MAX = 0xFFFFFFFF
_U8_MAX = 0xFF
# How long the calling thread waits at a time for a call that runs on a
# worker thread: its Ctrl-C is seen within this, also where a wait cannot
# be interrupted (Windows).
_SLICE = 0.05


class UnitInfo(NamedTuple):
    """A unit on the bus: its path (for Unit(path)) and serial number ("" if none)."""
    path: str
    serial: str


class _Ran(NamedTuple):
    """How a call on the unit ended."""
    result: int
    reason: str
    system_error: int
    callback_error: Optional[Exception]


def _check_range(name: str, value: int, maximum: int) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= maximum:
        raise ValueError(f"{name} out of range (0 to {maximum}): {value}")
    return value


def _check_region(address: int, size: int) -> None:
    _check_range("address", address, _U32_MAX)
    _check_range("size", size, _U32_MAX)
    if address + size > _U32_MAX + 1:
        raise ValueError(f"region of {size} bytes at {address:#x} passes 0xFFFFFFFF")


def _line_sink(on_line: LineSink) -> Optional[Callable[[str], Any]]:
    if isinstance(on_line, logging.Logger):
        logger = on_line
        return lambda line: logger.info("%s", line)
    if on_line is None or callable(on_line):
        return on_line
    raise TypeError(f"on_line must be a callable or a logging.Logger, not {type(on_line).__name__}")


def _check_progress(progress: Progress) -> Progress:
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be a callable, not {type(progress).__name__}")
    return progress


def _unit_path(path: Union[str, bytes, None]) -> Optional[bytes]:
    if path is None:
        return None
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("unit path contains a NUL byte")
    return encoded


def list_units(*, sim: bool = False) -> List[UnitInfo]:
    """The units on the bus, as UnitInfo(path, serial), in the library's order.

    sim=True asks the simulated library (see Unit)."""
    library = lib.load(lib.library_name(sim))
    found: List[UnitInfo] = []

    def each(_user: Any, path: Optional[bytes], serial: Optional[bytes]) -> None:
        found.append(UnitInfo(os.fsdecode(path or b""), (serial or b"").decode("utf-8", "replace")))

    callback = lib.FOUND_FN(each)
    result = library.unithid_list(callback, None)
    if result < 0:
        raise errors.error("unithid_list", result, lib.text(library.unithid_reason(None)),
                           system_error=library.unithid_system_error(None))
    return found


def library_version(*, sim: bool = False) -> str:
    """The version of the library that Unit(sim=sim) loads, such as "1.3.0"."""
    return lib.text(lib.load(lib.library_name(sim)).unithid_version())


class _Call:
    """One call under way: its callbacks, handed from the thread that the
    library calls them on (a worker) to the thread that made the call, which
    runs the Python callback and hands back its answer while the worker
    waits. Without a worker (a short call) they run where they come."""

    def __init__(self, deliver: Callable[[str, Any], int], on_worker: bool) -> None:
        self.deliver = deliver
        self.on_worker = on_worker
        self.request: Optional[Tuple[str, Any]] = None
        self.answer = 0
        self.wake = threading.Event()      # the caller: a request, or the end
        self.answered = threading.Event()  # the worker: the answer
        self.finished = False
        self.aborted = False               # the caller left: every callback cancels
        self.interrupt: Optional[BaseException] = None
        self.callback_error: Optional[Exception] = None

    def hand(self, kind: str, payload: Any) -> int:
        """A callback, from the library: its answer (1 cancels)."""
        if self.aborted:
            return 1
        if not self.on_worker:
            try:
                return self.deliver(kind, payload)
            except BaseException as e:  # KeyboardInterrupt: raised after the call
                self.interrupt = self.interrupt or e
                return 1
        self.request = (kind, payload)
        self.wake.set()
        self.answered.wait()
        self.answered.clear()
        return self.answer


class _Sink:
    """The C callbacks of one unit, made once, handing to the call under way."""

    def __init__(self) -> None:
        self.call: Optional[_Call] = None
        self.lines = lib.LINES_FN(self._line)
        self.progress = lib.PROGRESS_FN(self._progress)

    def _line(self, _user: Any, line: Optional[bytes]) -> None:
        call = self.call
        if call is not None:
            call.hand("line", line)

    def _progress(self, _user: Any, done: int, total: int) -> int:
        call = self.call
        return 1 if call is None else call.hand("progress", (done, total))


class Unit:
    """One open unit: Unit() the first on the bus, Unit(path) the one at a
    path from list_units().

    sim=True: the simulated library (UNITHID_SIM_LIBRARY, or
    libunithid-sim.so.1 / unithid-sim.dll by name), whatever UNITHID_LIBRARY
    says; without it, UNITHID_LIBRARY or libunithid.so.1 / unithid.dll.

    on_line: a callable given each line of the unit's calls (a str without
    its line end), or a logging.Logger that logs each at INFO; None (the
    default) drops them. progress: a callable(done, total) for the memory
    and file calls (each also takes progress= of its own); a true return
    cancels the call. Both are called on the thread that made the call,
    while it runs. Nothing is printed, and no descriptor is touched.

    A callback that raises does not hide the call's outcome: the call goes
    on to its end without further callbacks, then CallbackError is raised
    from the callback's exception, carrying what the call returned (value)
    or the UnithidError it would have raised (error).

    Ctrl-C (KeyboardInterrupt) during a long call (read_message,
    catch_radio_id, the memory and file calls) cancels it; the exception is
    raised once the call has returned, within a fraction of a second, and
    the unit works for the next call (a control command, one report, ends
    first). cancel() cancels from another thread (the call raises
    CancelledError).

    Threads: a Unit may be used from any thread; calls on one unit take
    turns, calls on different units run in parallel. A call from a callback
    of a call on the same unit raises BusyError. close() from another thread
    waits for a call under way; from a callback, the unit is closed when the
    call returns.
    """

    def __init__(self, path: Union[str, bytes, None] = None, *, sim: bool = False,
                 on_line: LineSink = None, progress: Progress = None,
                 message_timeout: Optional[float] = None, capture_timeout: Optional[float] = None,
                 retries: Optional[int] = None) -> None:
        # How long read_message waits and a capture waits for its
        # identifier, in seconds (0: only what has come; None: 1 s and
        # wait_seconds + 1 s), and how often a failed part of a transfer
        # is tried again (None: 0); see unithid_set_waits and
        # unithid_set_retries.
        _watch.check_settings(message_timeout, capture_timeout, retries)
        self._open(lib.load(lib.library_name(sim)), path, sim=sim, on_line=on_line,
                   progress=progress)
        _watch.apply_settings(self._library, self._handle, message_timeout, capture_timeout, retries)

    def _open(self, library: Any, path: Union[str, bytes, None], *, sim: bool,
              on_line: LineSink, progress: Progress) -> None:
        self._handle: Optional[Any] = None  # first: __del__ runs after a failed open too
        self._closed = True
        self._on_line = _line_sink(on_line)
        self._progress = _check_progress(progress)
        self._library = library
        self.path = None if path is None else os.fsdecode(path)
        self.sim = sim
        self._state = threading.Condition(threading.Lock())
        self._owner: Optional[int] = None
        self._gone = False
        self._sink = _Sink()
        handle = lib.UNIT_P()
        result = library.unithid_open(_unit_path(path), ctypes.byref(handle))
        if result != lib.OK:
            raise errors.error("unithid_open", result, lib.text(library.unithid_reason(None)),
                               system_error=library.unithid_system_error(None), opening=True)
        self._handle = handle
        self._closed = False

    # Opening and closing.

    @property
    def gone(self) -> bool:
        """Whether the unit left the bus (a call raised GoneError): close it,
        and open it again once it is back, by its serial number."""
        return self._gone

    @property
    def identity(self) -> "_watch.UnitIdentity":
        """The unit as the bus listed it when it was opened: path, serial
        number, port and USB release number."""
        with self._state:
            self._check_open("unithid_get_info")
            return _watch.identity_of(self._library, self._handle)

    @property
    def closed(self) -> bool:
        """Whether close() was called (or the unit never opened)."""
        return self._closed

    def close(self) -> None:
        """Closes the unit; nothing happens when it is closed already."""
        me = threading.get_ident()
        with self._state:
            if self._closed:
                return
            self._closed = True  # calls from now on raise UnitClosedError
            if self._owner == me:
                return  # from a callback: the call closes it as it returns
            while self._owner is not None:
                self._state.wait(_SLICE)
            self._release()

    def _release(self) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            self._library.unithid_close(handle)

    def __enter__(self) -> "Unit":
        self._check_open("__enter__")
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is None:
            return
        message = f"unclosed {self!r}"
        self._closed = True
        self._release()  # first: a warning made an error must not keep the unit open
        warnings.warn(message, ResourceWarning, source=self)

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        where = "first unit" if self.path is None else repr(self.path)
        return f"<unithid.Unit {where}{' (simulated)' if self.sim else ''} {state}>"

    # Callbacks.

    @property
    def on_line(self) -> Optional[Callable[[str], Any]]:
        """Where the lines of the unit's calls go (see Unit); may be set."""
        return self._on_line

    @on_line.setter
    def on_line(self, on_line: LineSink) -> None:
        self._on_line = _line_sink(on_line)

    @property
    def progress(self) -> Progress:
        """The progress callback of the memory and file calls; may be set."""
        return self._progress

    @progress.setter
    def progress(self, progress: Progress) -> None:
        self._progress = _check_progress(progress)

    def cancel(self) -> None:
        """Cancels the call under way on the unit, if any, from any thread:
        it raises CancelledError. No effect on a later call."""
        with self._state:
            if self._handle is not None:
                self._library.unithid_cancel(self._handle)

    # The calls.

    def _check_open(self, function: str) -> None:
        if self._closed:
            raise errors.UnitClosedError(function, None, "the unit is closed")

    def _enter(self, function: str) -> Any:
        me = threading.get_ident()
        with self._state:
            self._check_open(function)
            if self._owner == me:
                raise errors.BusyError(function, lib.E_BUSY,
                                       "called from a callback of a call on the same unit")
            while self._owner is not None:
                self._state.wait(_SLICE)
                self._check_open(function)
            self._owner = me
            return self._handle

    def _leave(self) -> None:
        with self._state:
            self._owner = None
            if self._closed:
                self._release()
            self._state.notify_all()

    def _deliver(self, call: _Call, progress: Progress, kind: str, payload: Any) -> int:
        """Runs the Python callback for one of the library's: its answer."""
        if call.callback_error is not None:
            return 0  # after a callback raised, none is called for the rest of the call
        try:
            if kind == "line":
                if self._on_line is not None:
                    self._on_line(lib.text(payload))
                return 0
            return 1 if progress is not None and progress(*payload) else 0
        except Exception as e:
            call.callback_error = e
            return 0

    def _run(self, function: str, args: Tuple[Any, ...], *, long: bool = False,
             progress: Progress = None) -> _Ran:
        """Calls `function` on the unit: its result, reason, system error and
        a callback's exception."""
        handle = self._enter(function)
        try:
            entry = getattr(self._library, function)
            call = _Call(lambda kind, payload: self._deliver(call, progress, kind, payload), long)
            self._sink.call = call
            self._library.unithid_set_lines(handle, self._sink.lines if self._on_line else lib.NO_LINES, None)
            self._library.unithid_set_progress(handle, self._sink.progress if progress else lib.NO_PROGRESS,
                                               None)
            if long:
                result = self._on_worker(entry, (handle,) + args, call, handle)
            else:
                result = entry(handle, *args)
                if call.interrupt is not None:
                    raise call.interrupt
            if result == lib.OK:
                return _Ran(result, "", 0, call.callback_error)
            if result == lib.E_GONE:
                self._gone = True
            return _Ran(result, lib.text(self._library.unithid_reason(handle)),
                        self._library.unithid_system_error(handle), call.callback_error)
        finally:
            self._sink.call = None
            self._leave()

    def _on_worker(self, entry: Any, args: Tuple[Any, ...], call: _Call, handle: Any) -> int:
        """Runs a long call on a thread of its own while this one runs its
        callbacks and stays ready for Ctrl-C, which cancels the call."""
        outcome: List[Any] = []

        def work() -> None:
            try:
                outcome.append(entry(*args))
            except BaseException as e:  # ctypes' own errors: raised in the caller
                outcome.append(e)
            finally:
                call.finished = True
                call.wake.set()

        worker = threading.Thread(target=work, name="unithid-call", daemon=True)
        worker.start()
        try:
            while True:
                call.wake.wait(_SLICE)
                call.wake.clear()
                finished = call.finished
                request, call.request = call.request, None
                if request is not None:
                    call.answer = call.deliver(*request)
                    call.answered.set()
                elif finished:
                    break
        except BaseException:
            # KeyboardInterrupt (or another exception that is not an
            # Exception, from a callback): the call is cancelled, and this
            # raises once it has returned, so the unit is ready for the next
            # call. A cancel reaches only a call under way: it is repeated
            # until the call ends.
            call.aborted = True
            call.answer = 1
            call.answered.set()
            while worker.is_alive():
                try:
                    self._library.unithid_cancel(handle)
                    worker.join(0.01)
                except KeyboardInterrupt:
                    continue  # a second Ctrl-C: still waiting for the call to end
            raise
        worker.join()
        if isinstance(outcome[0], BaseException):
            raise outcome[0]
        result: int = outcome[0]
        return result

    def _outcome(self, function: str, ran: _Ran, value: Any = None, **error: Any) -> Any:
        """The call's value, or its exception (after a callback's, if one raised)."""
        result, reason, system_error, callback_error = ran
        failure = None if result == lib.OK else errors.error(function, result, reason,
                                                             system_error=system_error, **error)
        if callback_error is not None:
            raise errors.CallbackError(function, None if failure else value, failure) from callback_error
        if failure is not None:
            raise failure
        return value

    def _command(self, function: str, *args: Any) -> None:
        self._outcome(function, self._run(function, args))

    # Control commands: each sends one command; a failure raises.

    def reset_unit(self) -> None:
        """Tells the unit to reset (a unit that leaves the bus at once may
        fail the write: UnithidError, result UNITHID_E_WRITE)."""
        self._command("unithid_reset_unit")

    def refresh_parameters(self) -> None:
        """Tells the unit to refresh its parameters."""
        self._command("unithid_refresh_parameters")

    def rtc_update(self) -> None:
        """Sets the unit's clock to the host's local time."""
        self._command("unithid_rtc_update")

    def send_message(self, first: int, second: int) -> None:
        """Sends the unit a message of two 32-bit unsigned values."""
        self._command("unithid_send_message", _check_range("first", first, _U32_MAX),
                      _check_range("second", second, _U32_MAX))

    def read_message(self) -> Tuple[int, int]:
        """The unit's next message as (first, second), waiting up to 1000 ms;
        MessageTimeout when none came."""
        first, second = ctypes.c_uint32(), ctypes.c_uint32()
        ran = self._run("unithid_read_message", (ctypes.byref(first), ctypes.byref(second)), long=True)
        if ran.result == lib.OK:
            return cast(Tuple[int, int], self._outcome("unithid_read_message", ran, (first.value, second.value)))
        self._outcome("unithid_read_message", ran, timeout=errors.MessageTimeout)  # raises
        raise AssertionError("not reached")

    def catch_radio_id(self, wait_seconds: int = 5, *, long_id: bool = False) -> Optional[int]:
        """A radio identifier caught within wait_seconds (0 to 255): 16 bits,
        or 40 with long_id; None when none was caught."""
        _check_range("wait_seconds", wait_seconds, _U8_MAX)
        caught = ctypes.c_uint64()
        function = "unithid_catch_radio_id"
        ran = self._run(function, (wait_seconds, 1 if long_id else 0, ctypes.byref(caught)), long=True)
        if ran.result == lib.E_TIMEOUT:
            ran = _Ran(lib.OK, "", 0, ran.callback_error)  # nothing caught is no failure here
            return cast(Optional[int], self._outcome(function, ran, None))
        return cast(Optional[int], self._outcome(function, ran, caught.value))

    def catch_long_radio_id(self, wait_seconds: int = 5) -> Optional[int]:
        """catch_radio_id(wait_seconds, long_id=True): a 40-bit identifier, or None."""
        return self.catch_radio_id(wait_seconds, long_id=True)

    # Memory and files. Each takes progress=, for this call in place of the
    # unit's progress callback.

    def _progress_for(self, progress: Progress) -> Progress:
        return self._progress if progress is None else _check_progress(progress)

    def read_memory(self, address: int, size: int, *, progress: Progress = None) -> bytes:
        """`size` bytes of the unit's memory from `address`."""
        _check_region(address, size)
        buffer = bytearray(size)
        try:
            self.read_memory_into(address, buffer, progress=progress)
        except errors.CallbackError as e:
            if e.error is None:
                e.value = bytes(buffer)
            raise
        return bytes(buffer)

    def read_memory_into(self, address: int, buffer: Any, *, progress: Progress = None) -> None:
        """Fills `buffer` (a writable, contiguous bytes-like object, such as a
        bytearray or a memoryview of one) with the unit's memory from `address`.
        After a failure it holds what arrived before it."""
        view = memoryview(buffer)
        if view.readonly or not view.c_contiguous:
            raise TypeError("buffer must be writable and contiguous")
        view = view.cast("B")
        _check_region(address, len(view))
        pointer = (ctypes.c_char * len(view)).from_buffer(view) if len(view) else None
        ran = self._run("unithid_read_memory", (address, pointer, len(view)), long=True,
                        progress=self._progress_for(progress))
        self._outcome("unithid_read_memory", ran)

    def write_memory(self, address: int, data: Any, *, progress: Progress = None) -> None:
        """Writes the bytes of `data` (any bytes-like object; a strided or
        non-contiguous one is copied first) to the unit's memory at `address`."""
        view = memoryview(data)
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        view = view.cast("B")
        size = len(view)
        if size > _U32_MAX:
            raise ValueError(f"data too long (at most {_U32_MAX} bytes): {size}")
        _check_region(address, size)
        if size == 0:
            pointer: Any = None
        elif view.readonly:
            # ctypes takes a pointer to the bytes of a bytes object; other
            # read-only buffers are copied into one.
            obj = view.obj
            pointer = obj if type(obj) is bytes and len(obj) == size else view.tobytes()
        else:
            pointer = (ctypes.c_char * size).from_buffer(view)
        ran = self._run("unithid_write_memory", (address, pointer, size), long=True,
                        progress=self._progress_for(progress))
        self._outcome("unithid_write_memory", ran)

    def read_to_file(self, path: Path, address: int, size: int, *, progress: Progress = None) -> None:
        """Copies `size` bytes of memory from `address` into the file at
        `path`, replaced only when the whole region arrived intact."""
        encoded = lib.encode_path(path)
        _check_region(address, size)
        ran = self._run("unithid_read_to_file", (encoded, address, size), long=True,
                        progress=self._progress_for(progress))
        self._outcome("unithid_read_to_file", ran, filename=os.fsdecode(path))

    def write_from_file(self, path: Path, address: int, *, progress: Progress = None) -> None:
        """Copies the whole file at `path` into the unit's memory from `address`."""
        encoded = lib.encode_path(path)
        _check_range("address", address, _U32_MAX)
        ran = self._run("unithid_write_from_file", (encoded, address), long=True,
                        progress=self._progress_for(progress))
        self._outcome("unithid_write_from_file", ran, filename=os.fsdecode(path))
