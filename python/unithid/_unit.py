# SPDX-License-Identifier: MIT
"""Unit: one open unit through the library's handle interface."""

from __future__ import annotations

import _thread
import ctypes
import logging
import math
import operator
import os
import re
import signal
import threading
import time
import warnings
from typing import (TYPE_CHECKING, Any, Callable, List, NamedTuple, Optional, SupportsIndex, Tuple,
                    Union, cast)

from . import _errors as errors
from . import _images as images
from . import _library as lib
from . import _watch
from ._watch import UnitInfo

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, WriteableBuffer

# Where the lines of a unit's calls go: a callable given each line, a
# logging.Logger, or None.
LineSink = Union[Callable[[str], object], logging.Logger, None]
# A progress callback: (done, total); a true answer cancels the call.
Progress = Optional[Callable[[int, int], object]]
Path = lib.PathArg
# Seconds, or None for no limit.
Timeout = Optional[float]

# The package's logger: each line of a call at DEBUG, a line that reports a
# failure at WARNING. Silent (a NullHandler) until the application
# configures logging.
log = logging.getLogger("unithid")

_U32_MAX = 0xFFFFFFFF
_U8_MAX = 0xFF
# How long the calling thread waits at a time for a call that runs on a
# worker thread: its Ctrl-C is seen within this, also where a wait cannot
# be interrupted (Windows).
_SLICE = 0.05
# How often a cancel is repeated until the call ends (a cancel reaches only
# a call under way, and one may be starting).
_CANCEL_SLICE = 0.01
# The lines that say a step failed ("Could not open", "CRC incorrect",
# "returned error code", "timed out", "Connect failed"); the others say
# how a transfer goes.
_FAILURE_LINE = re.compile(r"could not|incorrect|error|timed out|failed", re.IGNORECASE)


def line_level(line: str) -> int:
    """The logging level of one of the library's lines."""
    return logging.WARNING if _FAILURE_LINE.search(line) else logging.DEBUG


class _Ran(NamedTuple):
    """How a call on the unit ended; stop: why it was cancelled from this
    side ("timeout", "cancel", "interrupt"), if it was."""
    result: int
    reason: str
    system_error: int
    callback_error: Optional[Exception]
    stop: Optional[str] = None
    timeout: Optional[float] = None


def _index(name: str, value: SupportsIndex) -> int:
    """An integer argument, as Python takes one (__index__: numpy's integers
    too); a bool is refused."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _check_range(name: str, value: SupportsIndex, maximum: int) -> int:
    number = _index(name, value)
    if not 0 <= number <= maximum:
        raise ValueError(f"{name} out of range (0 to {maximum}): {number}")
    return number


def _check_region(address: SupportsIndex, size: SupportsIndex) -> Tuple[int, int]:
    start = _check_range("address", address, _U32_MAX)
    length = _check_range("size", size, _U32_MAX)
    if start + length > _U32_MAX + 1:
        raise ValueError(f"region of {length} bytes at {start:#x} passes 0xFFFFFFFF")
    return start, length


def _check_timeout(timeout: Timeout) -> Timeout:
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if math.isnan(timeout) or timeout < 0:
        raise ValueError(f"timeout must be 0 or more seconds: {timeout}")
    return float(timeout)


def _bytes_view(name: str, data: ReadableBuffer) -> memoryview:
    """The bytes of `data`, any object of the buffer protocol, as a view."""
    try:
        return memoryview(data)
    except TypeError:
        hint = " (encode a str first, such as text.encode())" if isinstance(data, str) else ""
        raise TypeError(f"{name} must be a bytes-like object (bytes, bytearray, memoryview, array, ...), "
                        f"not {type(data).__name__}{hint}") from None


def _line_sink(on_line: LineSink) -> Optional[Callable[[str], object]]:
    """What the lines are handed to: a callable, or a Logger's log at each
    line's level."""
    if isinstance(on_line, logging.Logger):
        logger = on_line
        return lambda line: logger.log(line_level(line), "%s", line)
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
    """The units on the bus, as UnitInfo(path, serial, release, port), in the
    library's order.

    sim=True asks the simulated library (see Unit)."""
    return _watch.list_units(lib.load(lib.library_name(sim)))


def library_version(*, sim: bool = False) -> str:
    """The version of the library that Unit(sim=sim) loads, such as "1.3.0"."""
    return lib.text(lib.load(lib.library_name(sim)).unithid_version())


def library_file(*, sim: bool = False) -> str:
    """The file of the library that Unit(sim=sim) loads, as a path (the
    package's own copy, the one UNITHID_LIBRARY names, or the system's)."""
    return lib.loaded_file(lib.load(lib.library_name(sim)))


class _Wake:
    """A flag that one thread raises and one waiter takes, on a bare lock:
    unlike threading.Event, whose wait runs Python code, a signal's
    exception in wait() leaves it sound. The waiter re-reads the state it
    guards after every wait, so a wake that is lost is only late."""

    def __init__(self) -> None:
        self._lock = _thread.allocate_lock()
        self._lock.acquire()

    def set(self) -> None:
        try:
            self._lock.release()
        except RuntimeError:
            pass  # raised already

    def wait(self, timeout: float) -> None:
        self._lock.acquire(True, max(timeout, 0.0))


class _Call:
    """One call under way: its callbacks, handed from the thread that the
    library calls them on (a worker) to the thread that made the call, which
    runs the Python callback and hands back its answer while the worker
    waits. Without a worker (a short call, or the unit of unithid.aio)
    they run where they come.

    stop says why the call is being cancelled from this side, once it is:
    "interrupt" (Ctrl-C), "timeout" or "cancel" (Unit.cancel)."""

    def __init__(self, deliver: Callable[["_Call", str, Any], int], on_worker: bool,
                 timeout: Optional[float] = None) -> None:
        self.deliver = deliver
        self.on_worker = on_worker
        self.timeout = timeout
        self.deadline = None if timeout is None else time.monotonic() + timeout
        self.request: Optional[Tuple[str, Any]] = None
        self.answer = 0
        self.wake = _Wake()                # the caller: a request, or the end
        self.answered = threading.Event()  # the worker: the answer
        self.finished = False
        self.outcome: Any = None
        self.aborted = False               # the caller left: every callback cancels
        self.stop: Optional[str] = None
        self.interrupt: Optional[BaseException] = None
        self.callback_error: Optional[Exception] = None

    def hand(self, kind: str, payload: Any) -> int:
        """A callback, from the library: its answer (1 cancels)."""
        if self.aborted or self.stop == "interrupt":
            return 1
        if not self.on_worker:
            try:
                return self.deliver(self, kind, payload)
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


def _holds_interrupts() -> bool:
    """Whether a call may take SIGINT in hand while it runs: on the main
    thread, where Python runs signal handlers, and only while the handler
    is Python's own (a host's handler of its own is left alone)."""
    return (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler)


class Unit(images.ImageCalls):
    """One open unit: Unit() the first on the bus, Unit(path) the one at a
    path from list_units().

    sim=True: the simulated library (UNITHID_SIM_LIBRARY, else the one this
    package carries, else libunithid-sim.so.1 / unithid-sim.dll by name),
    whatever UNITHID_LIBRARY says; without it, UNITHID_LIBRARY, else the
    package's own libunithid.so.1 / unithid.dll, else the system's.

    on_line: a callable given each line of the unit's calls (a str without
    its line end), or a logging.Logger that logs each (DEBUG, or WARNING for
    a line that reports a failure); None (the default) hands them to no one.
    Either way each line is also logged on the package's logger "unithid"
    (but when on_line is a Logger), which has a NullHandler. progress: a
    callable(done, total) for the memory and file calls (each also takes
    progress= of its own); a true return cancels the call. Both are called
    on the thread that made the call, while it runs. Nothing is printed, and
    no descriptor is touched.

    A callback that raises does not hide the call's outcome: the call goes
    on to its end without further callbacks, then CallbackError is raised
    from the callback's exception, carrying what the call returned (value)
    or the UnithidError it would have raised (error).

    The calls that wait (read_message, catch_radio_id, the memory and file
    calls) take timeout= (seconds): when it passes, the call is cancelled
    and raises UnitTimeoutError, a TimeoutError, once it has ended.

    Ctrl-C (KeyboardInterrupt) during a call cancels it; the exception is
    raised once the call has returned (a long call ends within a fraction of
    a second; a control command, one report, first ends), however many times
    Ctrl-C is pressed meanwhile, and the unit works for the next call.
    cancel() cancels from another thread (the call raises UnitCancelledError).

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
        # How long read_message waits when it is given no timeout and a
        # capture waits for its identifier, in seconds (0: only what has
        # come; None: 1 s and wait_seconds + 1 s), and how often a failed
        # part of a transfer is tried again (None: 0); see
        # unithid_set_waits and unithid_set_retries.
        _watch.check_settings(message_timeout, capture_timeout, retries)
        self._open(lib.load(lib.library_name(sim)), path, sim=sim, on_line=on_line,
                   progress=progress)
        self._message_timeout = 1.0 if message_timeout is None else float(message_timeout)
        self._capture_ms = _watch.milliseconds("capture_timeout", capture_timeout)
        _watch.apply_settings(self._library, self._handle, message_timeout, capture_timeout, retries)

    def _open(self, library: Any, path: Union[str, bytes, None], *, sim: bool,
              on_line: LineSink, progress: Progress) -> None:
        self._handle: Optional[Any] = None  # first: __del__ runs after a failed open too
        self._closed = True
        self._on_line: LineSink = None
        self._line_fn: Optional[Callable[[str], object]] = None
        self.on_line = on_line
        self._progress = _check_progress(progress)
        self._library = library
        self.path = None if path is None else os.fsdecode(path)
        self.sim = sim
        # unithid.aio runs each call on a thread of its own, directly there.
        self._direct = False
        self._state = threading.Condition(threading.Lock())
        self._owner: Optional[int] = None
        self._gone = False
        self._message_timeout = 1.0
        self._capture_ms = lib.WAIT_DEFAULT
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
    def identity(self) -> UnitInfo:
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

    def __exit__(self, *exc: object) -> None:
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
    def on_line(self) -> LineSink:
        """Where the lines of the unit's calls go (see Unit), as it was set."""
        return self._on_line

    @on_line.setter
    def on_line(self, on_line: LineSink) -> None:
        self._line_fn = _line_sink(on_line)
        self._on_line = on_line

    @property
    def progress(self) -> Progress:
        """The progress callback of the memory and file calls; may be set."""
        return self._progress

    @progress.setter
    def progress(self, progress: Progress) -> None:
        self._progress = _check_progress(progress)

    def cancel(self) -> None:
        """Cancels the call under way on the unit, if any, from any thread:
        it raises UnitCancelledError. No effect on a later call."""
        self._cancel_call("cancel")

    def _cancel_call(self, why: str) -> None:
        with self._state:
            call = self._sink.call
            if call is not None and call.stop is None:
                call.stop = why
            if self._handle is not None:
                self._library.unithid_cancel(self._handle)

    # The calls.

    def _check_open(self, function: str) -> None:
        if self._closed:
            raise errors.UnitClosedError(function, None, "the unit is closed")

    def _enter(self, function: str, call: _Call) -> Optional[Any]:
        """The handle, once the unit is this thread's; None when Ctrl-C came
        while waiting for another thread's call."""
        me = threading.get_ident()
        with self._state:
            self._check_open(function)
            if self._owner == me:
                raise errors.BusyError(function, lib.E_BUSY,
                                       "called from a callback of a call on the same unit")
            while self._owner is not None:
                self._state.wait(_SLICE)
                self._check_open(function)
                if call.stop == "interrupt":
                    return None
            self._owner = me
            self._sink.call = call
            return self._handle

    def _leave(self) -> None:
        with self._state:
            self._sink.call = None
            self._owner = None
            if self._closed:
                self._release()
            self._state.notify_all()

    def _deliver(self, call: _Call, progress: Progress, kind: str, payload: Any) -> int:
        """Runs the Python callback for one of the library's: its answer.
        After a callback raised, none is called for the rest of the call."""
        sink: Optional[Callable[..., object]] = progress
        if kind == "line":
            payload = (lib.text(payload),)
            if not isinstance(self._on_line, logging.Logger):
                log.log(line_level(payload[0]), "%s", payload[0])
            sink = self._line_fn
        if sink is None or call.callback_error is not None:
            return 0
        try:
            answer = sink(*payload)
        except Exception as e:
            call.callback_error = e
            return 0
        return 1 if kind == "progress" and answer else 0

    def _run(self, function: str, args: Tuple[Any, ...], *, long: bool = False,
             progress: Progress = None, timeout: Timeout = None,
             body: Optional[Callable[..., int]] = None) -> _Ran:
        """Calls `function` on the unit (or `body`, with the handle, the
        arguments and the call, in its place): its result, reason, system
        error and a callback's exception. A long call runs on a worker
        thread, and timeout (seconds) cancels it once it has passed."""
        timeout = _check_timeout(timeout)
        on_worker = long and not self._direct
        call = _Call(lambda c, kind, payload: self._deliver(c, progress, kind, payload), on_worker, timeout)
        # On the main thread SIGINT is taken in hand for the whole call: it
        # cancels the call, and KeyboardInterrupt is raised once the call has
        # ended and the unit is free, whenever and however often it came.
        holding = _holds_interrupts()
        handle: Optional[Any] = None

        def interrupted(_signum: int, _frame: object) -> None:
            call.stop = "interrupt"
            if handle is not None:
                self._library.unithid_cancel(handle)

        if holding:
            signal.signal(signal.SIGINT, interrupted)
        try:
            handle = self._enter(function, call)
            if handle is None:
                return _Ran(lib.CANCELLED, "", 0, None, call.stop)
            try:
                lines = self._line_fn is not None or log.isEnabledFor(logging.WARNING)
                self._library.unithid_set_lines(handle, self._sink.lines if lines else lib.NO_LINES, None)
                self._library.unithid_set_progress(handle, self._sink.progress if progress else lib.NO_PROGRESS,
                                                   None)
                entry: Callable[..., int] = getattr(self._library, function)
                if body is not None:
                    instead = body
                    entry = lambda *a: instead(*a, call)  # noqa: E731
                if on_worker:
                    result = self._on_worker(entry, (handle,) + args, call, handle)
                else:
                    result = entry(handle, *args)
                    if call.interrupt is not None:
                        raise call.interrupt
                if result == lib.OK:
                    return _Ran(result, "", 0, call.callback_error, call.stop, timeout)
                if result == lib.E_GONE:
                    self._gone = True
                return _Ran(result, lib.text(self._library.unithid_reason(handle)),
                            self._library.unithid_system_error(handle), call.callback_error, call.stop,
                            timeout)
            finally:
                self._leave()
        finally:
            if holding:
                if signal.getsignal(signal.SIGINT) is interrupted:
                    signal.signal(signal.SIGINT, signal.default_int_handler)
                if call.stop == "interrupt":
                    raise KeyboardInterrupt

    def _on_worker(self, entry: Callable[..., int], args: Tuple[Any, ...], call: _Call,
                   handle: Any) -> int:
        """Runs a long call on a thread of its own while this one runs its
        callbacks, watches its deadline and stays ready for Ctrl-C, which
        cancels the call. Returns only once the call has ended."""

        def work() -> None:
            try:
                call.outcome = entry(*args)
            except BaseException as e:  # ctypes' own errors: raised in the caller
                call.outcome = e
            finally:
                call.finished = True
                call.wake.set()

        try:
            try:
                _thread.start_new_thread(work, ())
            except RuntimeError:
                call.finished = True  # no thread: nothing runs
                raise
            while not call.finished:
                wait = _SLICE if call.stop is None else _CANCEL_SLICE
                if call.deadline is not None and call.stop is None:
                    wait = min(wait, call.deadline - time.monotonic())
                call.wake.wait(wait)
                request, call.request = call.request, None
                if request is not None:
                    call.answer = call.deliver(call, *request)
                    call.answered.set()
                    continue
                if call.stop is None and call.deadline is not None and time.monotonic() >= call.deadline:
                    call.stop = "timeout"
                if call.stop is not None:
                    self._library.unithid_cancel(handle)
        except BaseException:
            # An exception from a callback that is not an Exception, or a
            # KeyboardInterrupt where SIGINT was not taken in hand (another
            # handler of the host's raised it): the call is cancelled, and
            # this raises once it has ended, so the unit is ready for the
            # next call. Its end is the worker's own flag, never the thread's
            # state (a join interrupted by a signal may report a thread that
            # still runs as ended).
            call.aborted = True
            call.answer = 1
            call.answered.set()
            while not call.finished:
                try:
                    self._library.unithid_cancel(handle)
                    call.wake.wait(_CANCEL_SLICE)
                except KeyboardInterrupt:
                    pass  # another one: still waiting for the call to end
            raise
        if isinstance(call.outcome, BaseException):
            raise call.outcome
        result: int = call.outcome
        return result

    def _outcome(self, function: str, ran: _Ran, value: Any = None, **error: Any) -> Any:
        """The call's value, or its exception (after a callback's, if one raised)."""
        result, reason, system_error, callback_error = ran[:4]
        failure = None
        if result != lib.OK:
            if ran.stop == "timeout" and result == lib.CANCELLED:
                error["timed_out"] = ran.timeout
            failure = errors.error(function, result, reason, system_error=system_error, **error)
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

    def send_message(self, first: SupportsIndex, second: SupportsIndex) -> None:
        """Sends the unit a message of two 32-bit unsigned values."""
        self._command("unithid_send_message", _check_range("first", first, _U32_MAX),
                      _check_range("second", second, _U32_MAX))

    def read_message(self, *, timeout: Union[Timeout, "ellipsis"] = ...) -> Tuple[int, int]:
        """The unit's next message as (first, second), waiting up to timeout
        seconds (None: until one comes; 0: only what has come; not given:
        the unit's message_timeout, 1 s unless set); MessageTimeout when
        none came."""
        timeout = _check_timeout(self._message_timeout if timeout is ... else timeout)
        first, second = ctypes.c_uint32(), ctypes.c_uint32()
        function = "unithid_read_message"

        def wait(handle: Any, first_p: Any, second_p: Any, call: _Call) -> int:
            # The library waits up to 1000 ms a time (the unit's message
            # wait, set for each); a longer timeout waits again.
            while True:
                left = 1.0 if call.deadline is None else max(0.0, min(1.0, call.deadline - time.monotonic()))
                self._library.unithid_set_waits(handle, int(left * 1000), self._capture_ms)
                result: int = self._library.unithid_read_message(handle, first_p, second_p)
                if (result != lib.E_TIMEOUT or call.stop is not None or call.aborted
                        or (call.deadline is not None and time.monotonic() >= call.deadline)):
                    return result

        ran = self._run(function, (ctypes.byref(first), ctypes.byref(second)), long=True,
                        timeout=timeout, body=wait)
        if ran.result == lib.OK:
            return cast(Tuple[int, int], self._outcome(function, ran, (first.value, second.value)))
        self._outcome(function, ran, timeout=errors.MessageTimeout)  # raises
        raise AssertionError("not reached")

    def catch_radio_id(self, wait_seconds: SupportsIndex = 5, *, long_id: bool = False,
                       timeout: Timeout = None) -> Optional[int]:
        """A radio identifier caught within wait_seconds (0 to 255): 16 bits,
        or 40 with long_id; None when none was caught (also when timeout
        seconds passed first)."""
        seconds = _check_range("wait_seconds", wait_seconds, _U8_MAX)
        caught = ctypes.c_uint64()
        function = "unithid_catch_radio_id"
        ran = self._run(function, (seconds, 1 if long_id else 0, ctypes.byref(caught)), long=True,
                        timeout=timeout)
        if ran.result == lib.E_TIMEOUT or (ran.result == lib.CANCELLED and ran.stop == "timeout"):
            ran = _Ran(lib.OK, "", 0, ran.callback_error)  # nothing caught is no failure here
            return cast(Optional[int], self._outcome(function, ran, None))
        return cast(Optional[int], self._outcome(function, ran, caught.value))

    def catch_long_radio_id(self, wait_seconds: SupportsIndex = 5, *, timeout: Timeout = None) -> Optional[int]:
        """catch_radio_id(wait_seconds, long_id=True): a 40-bit identifier, or None."""
        return self.catch_radio_id(wait_seconds, long_id=True, timeout=timeout)

    # Memory and files. Each takes progress=, for this call in place of the
    # unit's progress callback, and timeout=.

    def _progress_for(self, progress: Progress) -> Progress:
        return self._progress if progress is None else _check_progress(progress)

    def read_memory(self, address: SupportsIndex, size: SupportsIndex, *, progress: Progress = None,
                    timeout: Timeout = None) -> bytes:
        """`size` bytes of the unit's memory from `address`."""
        _, length = _check_region(address, size)
        buffer = bytearray(length)
        try:
            self.read_memory_into(address, buffer, progress=progress, timeout=timeout)
        except errors.CallbackError as e:
            if e.error is None:
                e.value = bytes(buffer)
            raise
        return bytes(buffer)

    def read_memory_into(self, address: SupportsIndex, buffer: WriteableBuffer, *,
                         progress: Progress = None, timeout: Timeout = None) -> int:
        """Fills `buffer` (a writable, contiguous bytes-like object, such as a
        bytearray or a memoryview of one) with the unit's memory from
        `address`; returns how many bytes that is, as readinto does. After a
        failure it holds what arrived before it."""
        view = _bytes_view("buffer", buffer)
        if view.readonly or not view.c_contiguous:
            raise TypeError("buffer must be writable and contiguous")
        view = view.cast("B")
        start, length = _check_region(address, len(view))
        pointer = (ctypes.c_char * length).from_buffer(view) if length else None
        ran = self._run("unithid_read_memory", (start, pointer, length), long=True,
                        progress=self._progress_for(progress), timeout=timeout)
        self._outcome("unithid_read_memory", ran)
        return length

    def write_memory(self, address: SupportsIndex, data: ReadableBuffer, *, progress: Progress = None,
                     timeout: Timeout = None) -> None:
        """Writes the bytes of `data` (any bytes-like object; a strided or
        non-contiguous one is copied first) to the unit's memory at `address`."""
        view = _bytes_view("data", data)
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        view = view.cast("B")
        size = len(view)
        if size > _U32_MAX:
            raise ValueError(f"data too long (at most {_U32_MAX} bytes): {size}")
        start, _ = _check_region(address, size)
        if size == 0:
            pointer: Any = None
        elif view.readonly:
            # ctypes takes a pointer to the bytes of a bytes object; other
            # read-only buffers are copied into one.
            obj = view.obj
            pointer = obj if type(obj) is bytes and len(obj) == size else view.tobytes()
        else:
            pointer = (ctypes.c_char * size).from_buffer(view)
        ran = self._run("unithid_write_memory", (start, pointer, size), long=True,
                        progress=self._progress_for(progress), timeout=timeout)
        self._outcome("unithid_write_memory", ran)

    def read_to_file(self, path: Path, address: SupportsIndex, size: SupportsIndex, *,
                     progress: Progress = None, timeout: Timeout = None) -> None:
        """Copies `size` bytes of memory from `address` into the file at
        `path`, replaced only when the whole region arrived intact."""
        encoded = lib.encode_path(path)
        start, length = _check_region(address, size)
        ran = self._run("unithid_read_to_file", (encoded, start, length), long=True,
                        progress=self._progress_for(progress), timeout=timeout)
        self._outcome("unithid_read_to_file", ran, filename=os.fsdecode(path))

    def write_from_file(self, path: Path, address: SupportsIndex, *, progress: Progress = None,
                        timeout: Timeout = None) -> None:
        """Copies the whole file at `path` into the unit's memory from `address`."""
        encoded = lib.encode_path(path)
        start = _check_range("address", address, _U32_MAX)
        ran = self._run("unithid_write_from_file", (encoded, start), long=True,
                        progress=self._progress_for(progress), timeout=timeout)
        self._outcome("unithid_write_from_file", ran, filename=os.fsdecode(path))
