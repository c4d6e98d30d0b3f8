# SPDX-License-Identifier: MIT
"""The unit from asyncio: awaitable calls, each on a worker thread.

    import asyncio
    from unithid import aio

    async def main() -> None:
        async with aio.open(sim=True) as unit:
            await unit.rtc_update()
            await unit.write_memory(0x1F80, b"image bytes", progress=lambda done, total: print(done, total))
            progress = aio.Progress()
            reading = asyncio.create_task(unit.read_memory(0, 256 * 1024, progress=progress))
            async for done, total in progress:
                print(f"{done} of {total}")
            data = await reading
            data = await asyncio.wait_for(unit.read_memory(0, 4096), 1.0)

    asyncio.run(main())

Each call runs the library's call on a thread of its own, so the event loop
goes on meanwhile; calls on one unit take turns, calls on different units
run in parallel. Cancelling the task that awaits a call (task.cancel(),
asyncio.wait_for or asyncio.timeout running out, Ctrl-C under asyncio.run)
cancels the library's call through unithid_cancel: asyncio.CancelledError
(or wait_for's TimeoutError) is raised once that call has ended, so the
unit is free for the next call at once. timeout= does the same and raises
UnitTimeoutError (a TimeoutError) with the library's reason; unit.cancel()
and a progress callback's true answer raise UnitCancelledError.

Progress: a callable(done, total), called on the event loop's thread (a
true answer cancels the call), or a Progress, an async iterator of the
latest (done, total) of the call it was given to, which ends with the call.
Lines go to on_line: a callable called on the event loop's thread, or a
logging.Logger; and to the package's logger "unithid" as with Unit. A
callback that raises ends no call: it raises CallbackError once the call
has ended, as with Unit.

Errors are those of the package (unithid.UnithidError and its subclasses).
"""

from __future__ import annotations

import asyncio
import logging
import threading
from typing import (TYPE_CHECKING, Any, Callable, Generator, List, Optional, SupportsIndex, Tuple, TypeVar,
                    Union)

from . import _errors as errors
from . import _unit
from ._unit import LineSink, Path, Timeout
from ._watch import UnitInfo

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, WriteableBuffer

__all__ = ["open", "Unit", "Progress", "list_units"]

T = TypeVar("T")

# A progress callback of this module: (done, total) on the event loop's
# thread; a true answer cancels the call.
ProgressCallback = Callable[[int, int], object]
AsyncProgress = Union[ProgressCallback, "Progress", None]


class Progress:
    """The progress of one transfer, as an async iterator of (done, total):

        progress = aio.Progress()
        task = asyncio.create_task(unit.write_memory(0, data, progress=progress))
        async for done, total in progress:
            ...
        await task

    Each step gives the latest numbers (none pile up while the consumer is
    busy; the last is done == total for a transfer that ended whole), and
    the iteration ends when the call has ended, however it ended. One
    Progress serves one call."""

    def __init__(self) -> None:
        self._latest: Optional[Tuple[int, int]] = None
        self._ended = False
        self._changed: Optional[asyncio.Event] = None  # made on the loop that iterates

    def _event(self) -> asyncio.Event:
        if self._changed is None:
            self._changed = asyncio.Event()
        return self._changed

    def _update(self, done: int, total: int) -> None:
        self._latest = (done, total)
        self._event().set()

    def _end(self) -> None:
        self._ended = True
        self._event().set()

    def __aiter__(self) -> "Progress":
        return self

    async def __anext__(self) -> Tuple[int, int]:
        while True:
            if self._latest is not None:
                latest, self._latest = self._latest, None
                return latest
            if self._ended:
                raise StopAsyncIteration
            event = self._event()
            event.clear()
            await event.wait()


def _in_thread(loop: asyncio.AbstractEventLoop, work: Callable[[], T]) -> "asyncio.Future[T]":
    """A future of work's value, work run on a new thread of its own."""
    future: asyncio.Future[T] = loop.create_future()

    def settle(value: Any, failure: Optional[BaseException]) -> None:
        if future.cancelled():
            return
        if failure is not None:
            future.set_exception(failure)
        else:
            future.set_result(value)

    def run() -> None:
        value: Any = None
        failure: Optional[BaseException] = None
        try:
            value = work()
        except BaseException as e:
            failure = e
        try:
            loop.call_soon_threadsafe(settle, value, failure)
        except RuntimeError:
            pass  # the loop is closed: no one waits

    threading.Thread(target=run, name="unithid-aio", daemon=True).start()
    return future


class _Relay:
    """Callbacks of one call, handed from its worker thread to the event
    loop's: progress coalesced to the latest numbers, lines in order. A
    callback's exception goes back to the call, which then calls no more
    and raises CallbackError once it has ended."""

    def __init__(self, loop: asyncio.AbstractEventLoop, progress: AsyncProgress,
                 on_line: Optional[Callable[[str], object]], cancel: Callable[[], None]) -> None:
        self.loop = loop
        self.cancel_call = cancel
        self.progress = progress
        self.on_line = on_line
        self.error: Optional[Exception] = None
        self.failed = False  # a callback raised: none is called again
        self.cancel = False
        self._lock = threading.Lock()
        self._latest: Optional[Tuple[int, int]] = None

    def _raise_error(self) -> None:
        error, self.error = self.error, None
        if error is not None:
            raise error

    # On the worker thread.

    def sync_progress(self, done: int, total: int) -> bool:
        self._raise_error()
        with self._lock:
            scheduled = self._latest is not None
            self._latest = (done, total)
        if not scheduled:
            self.loop.call_soon_threadsafe(self._deliver_progress)
        return self.cancel

    def sync_line(self, line: str) -> None:
        self._raise_error()
        self.loop.call_soon_threadsafe(self._deliver_line, line)

    # On the loop's thread.

    def _deliver_progress(self) -> None:
        with self._lock:
            latest, self._latest = self._latest, None
        if latest is None or self.progress is None:
            return
        if isinstance(self.progress, Progress):
            self.progress._update(*latest)
            return
        if self.failed:
            return
        try:
            if self.progress(*latest):
                self.cancel = True  # the next progress cancels, as with Unit
                self.cancel_call()  # and the call under way at once
        except Exception as e:
            self.error = e
            self.failed = True

    def _deliver_line(self, line: str) -> None:
        if self.on_line is None or self.failed:
            return
        try:
            self.on_line(line)
        except Exception as e:
            self.error = e
            self.failed = True


class Unit:
    """One open unit, for asyncio: made by open(). Its calls are coroutines;
    see the module's description."""

    def __init__(self, unit: _unit.Unit) -> None:
        self._unit = unit
        unit._direct = True
        self._on_line: LineSink = None
        self._turn: Optional[asyncio.Lock] = None
        self._closing: Optional["asyncio.Future[None]"] = None

    @property
    def path(self) -> Optional[str]:
        """The path the unit was opened at, or None for the first unit."""
        return self._unit.path

    @property
    def sim(self) -> bool:
        return self._unit.sim

    @property
    def closed(self) -> bool:
        return self._unit.closed

    @property
    def on_line(self) -> LineSink:
        """Where the lines of the unit's calls go: a callable (called on the
        event loop's thread), a logging.Logger, or None."""
        return self._on_line

    @on_line.setter
    def on_line(self, on_line: LineSink) -> None:
        _unit._line_sink(on_line)  # the same check as Unit's
        self._on_line = on_line

    def __repr__(self) -> str:
        return repr(self._unit).replace("<unithid.Unit", "<unithid.aio.Unit", 1)

    async def __aenter__(self) -> "Unit":
        self._unit._check_open("__aenter__")
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.aclose()

    async def aclose(self) -> None:
        """Closes the unit, after a call under way has ended; nothing
        happens when it is closed already."""
        if self._closing is None:
            self._closing = _in_thread(asyncio.get_running_loop(), self._unit.close)
        await asyncio.shield(self._closing)

    def cancel(self) -> None:
        """Cancels the call under way, if any: it raises UnitCancelledError."""
        self._unit.cancel()

    async def _call(self, work: Callable[..., T], *args: Any, progress: AsyncProgress = None,
                    timeout: Timeout = None, **keywords: Any) -> T:
        """Runs work (a method of the unit underneath) with its arguments on
        a thread of its own, with the callbacks relayed, timeout= cancelling
        it, and this task's cancellation cancelling it; returns once that
        call has ended."""
        timeout = _unit._check_timeout(timeout)
        if progress is not None and not isinstance(progress, Progress) and not callable(progress):
            raise TypeError(f"progress must be a callable or a unithid.aio.Progress, not {type(progress).__name__}")
        loop = asyncio.get_running_loop()
        if self._turn is None:
            self._turn = asyncio.Lock()
        on_line = self._on_line
        relay = _Relay(loop, progress, None if isinstance(on_line, logging.Logger) else on_line,
                       self._unit.cancel)
        try:
            async with self._turn:
                self._unit.on_line = on_line if isinstance(on_line, logging.Logger) else \
                    (relay.sync_line if on_line is not None else None)
                if progress is not None:
                    keywords["progress"] = relay.sync_progress
                if timeout is not None:
                    keywords["timeout"] = timeout
                call = _in_thread(loop, lambda: work(*args, **keywords))
                timer = None if timeout is None else loop.call_later(timeout, self._time_out, call)
                function = "unithid_" + work.__name__
                try:
                    value = await asyncio.shield(call)
                except asyncio.CancelledError:
                    # This task was cancelled: so is the call, and the
                    # cancellation goes on once the call has ended.
                    while not call.done():
                        self._unit._cancel_call("cancel")
                        try:
                            await asyncio.wait({call}, timeout=_unit._CANCEL_SLICE)
                        except asyncio.CancelledError:
                            pass  # cancelled again: still waiting for the call to end
                    if not call.cancelled():
                        call.exception()  # retrieved: the task's cancellation is what is raised
                    raise
                except errors.UnithidError as e:
                    if relay.error is not None and not isinstance(e, errors.CallbackError):
                        raise errors.CallbackError(function, None, e) from relay.error
                    raise
                finally:
                    if timer is not None:
                        timer.cancel()
                if relay.error is not None:
                    # A callback raised after the last one the call made.
                    raise errors.CallbackError(function, value, None) from relay.error
                return value
        finally:
            if isinstance(progress, Progress):
                progress._end()

    def _time_out(self, call: "asyncio.Future[Any]") -> None:
        """timeout= has passed: the call is cancelled, again and again until
        it ends (a cancel reaches only a call under way)."""
        if call.done():
            return
        self._unit._cancel_call("timeout")
        asyncio.get_running_loop().call_later(_unit._CANCEL_SLICE, self._time_out, call)

    # Control commands.

    async def reset_unit(self) -> None:
        """Tells the unit to reset."""
        await self._call(self._unit.reset_unit)

    async def refresh_parameters(self) -> None:
        """Tells the unit to refresh its parameters."""
        await self._call(self._unit.refresh_parameters)

    async def rtc_update(self) -> None:
        """Sets the unit's clock to the host's local time."""
        await self._call(self._unit.rtc_update)

    async def send_message(self, first: SupportsIndex, second: SupportsIndex) -> None:
        """Sends the unit a message of two 32-bit unsigned values."""
        await self._call(self._unit.send_message, first, second)

    async def read_message(self, *, timeout: Union[Timeout, "ellipsis"] = ...) -> Tuple[int, int]:
        """The unit's next message as (first, second), waiting up to timeout
        seconds (None: until one comes; 0: only what has come; not given:
        the unit's message_timeout, 1 s unless set); MessageTimeout when
        none came."""
        wait = self._unit._message_timeout if timeout is ... else timeout
        return await self._call(self._unit.read_message, timeout=wait)

    async def catch_radio_id(self, wait_seconds: SupportsIndex = 5, *, long_id: bool = False,
                             timeout: Timeout = None) -> Optional[int]:
        """A radio identifier caught within wait_seconds: 16 bits, or 40 with
        long_id; None when none was caught."""
        return await self._call(self._unit.catch_radio_id, wait_seconds, long_id=long_id, timeout=timeout)

    async def catch_long_radio_id(self, wait_seconds: SupportsIndex = 5, *,
                                  timeout: Timeout = None) -> Optional[int]:
        """A 40-bit radio identifier caught within wait_seconds, or None."""
        return await self.catch_radio_id(wait_seconds, long_id=True, timeout=timeout)

    # Memory and files.

    async def read_memory(self, address: SupportsIndex, size: SupportsIndex, *,
                          progress: AsyncProgress = None, timeout: Timeout = None) -> bytes:
        """`size` bytes of the unit's memory from `address`."""
        return await self._call(self._unit.read_memory, address, size, progress=progress, timeout=timeout)

    async def read_memory_into(self, address: SupportsIndex, buffer: WriteableBuffer, *,
                               progress: AsyncProgress = None, timeout: Timeout = None) -> int:
        """Fills `buffer` with the unit's memory from `address`; returns how
        many bytes that is."""
        return await self._call(self._unit.read_memory_into, address, buffer, progress=progress,
                                timeout=timeout)

    async def write_memory(self, address: SupportsIndex, data: ReadableBuffer, *,
                           progress: AsyncProgress = None, timeout: Timeout = None) -> None:
        """Writes the bytes of `data` to the unit's memory at `address`."""
        await self._call(self._unit.write_memory, address, data, progress=progress, timeout=timeout)

    async def read_to_file(self, path: Path, address: SupportsIndex, size: SupportsIndex, *,
                           progress: AsyncProgress = None, timeout: Timeout = None) -> None:
        """Copies `size` bytes of memory from `address` into the file at
        `path`, replaced only when the whole region arrived intact."""
        await self._call(self._unit.read_to_file, path, address, size, progress=progress, timeout=timeout)

    async def write_from_file(self, path: Path, address: SupportsIndex, *,
                              progress: AsyncProgress = None, timeout: Timeout = None) -> None:
        """Copies the whole file at `path` into the unit's memory from `address`."""
        await self._call(self._unit.write_from_file, path, address, progress=progress, timeout=timeout)


class _Opening:
    """What open() gives: awaited, the open unit; with `async with`, the
    unit, closed at the end of the block."""

    def __init__(self, path: Union[str, bytes, None], sim: bool, on_line: LineSink) -> None:
        _unit._line_sink(on_line)
        self._path = path
        self._sim = sim
        self._on_line = on_line
        self._unit: Optional[Unit] = None

    async def _open(self) -> Unit:
        opening = _in_thread(asyncio.get_running_loop(), lambda: _unit.Unit(self._path, sim=self._sim))
        try:
            unit = Unit(await asyncio.shield(opening))
        except asyncio.CancelledError:
            # Cancelled while the unit opened: it is closed once open.
            opening.add_done_callback(_close_opened)
            raise
        unit.on_line = self._on_line
        return unit

    def __await__(self) -> Generator[Any, None, Unit]:
        return self._open().__await__()

    async def __aenter__(self) -> Unit:
        self._unit = await self._open()
        return self._unit

    async def __aexit__(self, *exc: object) -> None:
        if self._unit is not None:
            await self._unit.aclose()


def _close_opened(opening: "asyncio.Future[_unit.Unit]") -> None:
    if not opening.cancelled() and opening.exception() is None:
        opening.result().close()


def open(path: Union[str, bytes, None] = None, *, sim: bool = False,  # noqa: A001 (as io.open)
         on_line: LineSink = None) -> _Opening:
    """Opens the unit at `path` (from list_units()), or the first one:
    `async with aio.open() as unit:`, or `unit = await aio.open()` (then
    `await unit.aclose()`). sim and on_line as for unithid.Unit."""
    return _Opening(path, sim, on_line)


async def list_units(*, sim: bool = False) -> List[UnitInfo]:
    """The units on the bus, as unithid.list_units gives them."""
    return await _in_thread(asyncio.get_running_loop(), lambda: _unit.list_units(sim=sim))


# For code that looks the errors up here.
UnithidError = errors.UnithidError
UnitCancelledError = errors.UnitCancelledError
UnitTimeoutError = errors.UnitTimeoutError
CallbackError = errors.CallbackError
