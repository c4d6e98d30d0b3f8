# SPDX-License-Identifier: MIT
"""The unit from Python: the unithid library through ctypes.

    import unithid

    with unithid.Unithid(sim=True) as unit:     # connect ... disconnect
        unit.rtc_update()
        unit.write_memory(0x1F80, b"image bytes")
        print(unit.read_memory(0x1F80, 11))
        print(unit.catch_radio_id(wait_seconds=2))

Which library is loaded: the `path` argument if given, else the file named by
the environment variable UNITHID_LIBRARY, else the system's loader finds it
by name: libunithid.so.1 (libunithid-sim.so.1 with sim=True) on Linux,
unithid.dll (unithid-sim.dll) on Windows, where a DLL that is not beside the
program or in a directory given to os.add_dll_directory is looked for on
PATH.

The library keeps one session per process: every Unithid object on the same
library file works on the same unit. Calls are not thread-safe. The library
prints its progress lines on the C standard output (descriptor 1); each call
here flushes both Python's and C's so the lines keep their order. With
`on_line` (a callable, or a logging.Logger) they come to Python instead: see
Unithid.

Failures raise UnithidError (or a subclass) carrying the function's name and
its result, except where the library has no failure to report:
catch_radio_id and catch_long_radio_id return None when nothing was caught.
"""

import ctypes
import ctypes.util
import logging
import os
import sys
import tempfile
import threading

__all__ = ["Unithid", "UnithidError", "ConnectError", "MessageTimeout",
           "REAL_LIBRARY", "SIM_LIBRARY", "__version__"]

# The project's version (the CMake project's; a test checks they agree).
__version__ = "1.1.0"

if sys.platform == "win32":
    REAL_LIBRARY = "unithid.dll"
    SIM_LIBRARY = "unithid-sim.dll"
else:
    REAL_LIBRARY = "libunithid.so.1"
    SIM_LIBRARY = "libunithid-sim.so.1"

_U32_MAX = 0xFFFFFFFF
_U8_MAX = 0xFF

# Every export: (name, result type, argument types).
_EXPORTS = (
    ("connect", ctypes.c_int32, []),
    ("disconnect", None, []),
    ("reset_unit", ctypes.c_int32, []),
    ("refresh_parameters", ctypes.c_int32, []),
    ("rtc_update", ctypes.c_int32, []),
    ("send_message", ctypes.c_int32, [ctypes.c_uint32, ctypes.c_uint32]),
    ("read_message", ctypes.c_int32,
     [ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]),
    ("catch_radio_id", ctypes.c_int32, [ctypes.c_uint8]),
    ("catch_long_radio_id", ctypes.c_int64, [ctypes.c_uint8]),
    ("read_to_file", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32]),
    ("write_from_file", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_uint32]),
)


class UnithidError(Exception):
    """A library call that failed: `function` and its nonzero `result`."""

    def __init__(self, function, result):
        super().__init__(f"{function} failed: result {result}")
        self.function = function
        self.result = result


class ConnectError(UnithidError):
    """No unit could be opened."""


class MessageTimeout(UnithidError, TimeoutError):
    """read_message: no message came within 1000 ms (result 2)."""


def _check_range(name, value, maximum):
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= maximum:
        raise ValueError(f"{name} out of range (0 to {maximum}): {value}")
    return value


def _path(path):
    path = os.fspath(path)
    if sys.platform == "win32" and isinstance(path, str):
        # The library opens files with the C library's fopen, which reads
        # the name in the ANSI code page; a name it cannot hold is refused.
        try:
            encoded = path.encode("mbcs")
        except UnicodeEncodeError:
            raise ValueError(f"path not representable in the ANSI code page: {path!r}") from None
    else:
        encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path contains a NUL byte")
    return encoded


def _find_fflushes():
    """fflush of each C library the library's stdout buffer may be in: on
    Windows a DLL built with mingw-w64 uses msvcrt's or the UCRT's."""
    names = ("msvcrt", "ucrtbase") if sys.platform == "win32" else (None,)
    found = []
    for name in names:
        try:
            function = getattr(ctypes.CDLL(name), "fflush")
        except (OSError, AttributeError, TypeError):
            continue  # no such C library to reach: nothing to flush there
        function.argtypes = [ctypes.c_void_p]
        function.restype = ctypes.c_int
        found.append(function)
    return found


_libc_fflushes = _find_fflushes()


def _flush_c_stdout():
    for fflush in _libc_fflushes:
        fflush(None)


def _flush_python_stdout():
    """Python's pending output out first, so that it comes before the
    library's lines. Only for their order: a standard output that cannot
    take it (closed, or a pipe whose reader left) keeps it, and the call
    goes ahead."""
    if sys.stdout is None:  # None under pythonw
        return
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass


def _descriptor_open(fd):
    try:
        os.fstat(fd)
    except OSError:
        return False
    return True


def _load(name):
    """The library at `name`: a path, or a name for the system's loader."""
    try:
        return ctypes.CDLL(name)
    except OSError:
        # Python on Windows does not search PATH for a bare name.
        if sys.platform != "win32" or os.path.dirname(name):
            raise
        found = ctypes.util.find_library(name)
        if found is None:
            raise
        return ctypes.CDLL(found)


# One capture of descriptor 1 at a time in the process: taken when a capture
# starts, released when it ends (or fails to start).
_capture_lock = threading.Lock()


class _LineCapture:
    """Descriptor 1 routed through a pipe while a call runs.

    A thread drains the pipe as the library writes (a long transfer prints
    more than a pipe holds); the lines are handed to `deliver` once
    descriptor 1 is back, in the calling thread, so that a callback that
    prints does not feed its own capture.

    The capture ends at a marker written after descriptor 1 is back, not at
    the pipe's end: a child process that another thread started meanwhile
    holds the pipe as its standard output for as long as it lives. What
    comes after the marker is read and dropped until the pipe's end."""

    def __init__(self, deliver):
        self._deliver = deliver
        self._marker = os.urandom(16)
        self._output = b""
        self._ended = threading.Event()

    def _drain(self, read_end):
        data = bytearray()
        try:
            with os.fdopen(read_end, "rb", buffering=0) as pipe:
                while True:
                    chunk = pipe.read(65536)
                    if not chunk:
                        break
                    if self._ended.is_set():
                        continue
                    data += chunk
                    at = data.find(self._marker, max(0, len(data) - len(chunk) - len(self._marker)))
                    if at >= 0:
                        self._output = bytes(data[:at])
                        self._ended.set()
        finally:
            if not self._ended.is_set():
                self._output = bytes(data)
                self._ended.set()

    def __enter__(self):
        _capture_lock.acquire()
        try:
            _flush_python_stdout()
            _flush_c_stdout()
            # A process started with descriptor 1 closed gets it closed back;
            # meanwhile it is held open, so that the pipe cannot be given it.
            self._was_closed = not _descriptor_open(1)
            if self._was_closed:
                null = os.open(os.devnull, os.O_WRONLY)
                if null != 1:
                    os.dup2(null, 1)
                    os.close(null)
            self._installed = False
            try:
                self._start()
            except BaseException:
                # Also after a KeyboardInterrupt that came as _start
                # returned, with the pipe in place.
                if self._installed:
                    self._put_back()
                    os.close(self._write_end)
                if self._was_closed:
                    os.close(1)
                raise
        except BaseException:
            _capture_lock.release()
            raise
        return self

    def _start(self):
        read_end, write_end = os.pipe()
        self._write_end = write_end  # kept for the marker
        try:
            reader = threading.Thread(target=self._drain, args=(read_end,),
                                      name="unithid-output", daemon=True)
            try:
                reader.start()
            except Exception:
                os.close(read_end)  # no thread was started: the end is still ours
                raise
            # The reader owns the read end from here: it closes it when the
            # pipe's last write end is closed, also when this start fails
            # below or is interrupted (KeyboardInterrupt) while the thread
            # starts.
            self._saved = os.dup(1)
            try:
                os.dup2(write_end, 1)
                self._installed = True
            except BaseException:
                if not self._installed:
                    self._put_back()  # whether or not the pipe got there
                raise
        except BaseException:
            os.close(write_end)
            raise

    def _put_back(self):
        """Descriptor 1 back as it was."""
        os.dup2(self._saved, 1)
        os.close(self._saved)

    def __exit__(self, *exc):
        try:
            try:
                _flush_c_stdout()
            finally:
                try:
                    self._put_back()
                    if self._was_closed:
                        os.close(1)
                    # Everything the call wrote is in the pipe before it.
                    os.write(self._write_end, self._marker)
                finally:
                    os.close(self._write_end)
                self._ended.wait()
        finally:
            _capture_lock.release()
        # Lines end at "\n" only (a name the library prints may hold other
        # line breaks); "\r\n" is what a C library in text mode writes on
        # Windows.
        text = self._output.decode("utf-8", "replace")
        lines = text.split("\n")
        if lines[-1] == "":
            lines.pop()
        for line in lines:
            self._deliver(line[:-1] if line.endswith("\r") else line)
        return False


def _line_sink(on_line):
    if isinstance(on_line, logging.Logger):
        return lambda line: on_line.info("%s", line)
    if on_line is None or callable(on_line):
        return on_line
    raise TypeError(f"on_line must be a callable or a logging.Logger, not {type(on_line).__name__}")


class Unithid:
    """The unithid library, loaded from `path`, UNITHID_LIBRARY, or by name.

    on_line: None (the default) leaves the library's printed lines on
    descriptor 1, where they appear on the terminal or wherever the process's
    standard output goes. A callable is given each line (a str, without its
    newline) instead; a logging.Logger logs each at level INFO. The lines of
    a call are handed over when the call returns, in the calling thread.
    To catch them, descriptor 1 of the whole process is pointed at a pipe
    while each call runs: anything another thread writes to standard output
    meanwhile is caught with them, and only one such call runs at a time.
    A process started meanwhile gets the pipe as its standard output; the
    call does not wait for it, and what it prints after the call is dropped.
    """

    def __init__(self, path=None, sim=False, on_line=None):
        if path is None:
            path = os.environ.get("UNITHID_LIBRARY") or (SIM_LIBRARY if sim else REAL_LIBRARY)
        self.path = os.fspath(path)
        self._on_line = _line_sink(on_line)
        self._lib = _load(self.path)
        for name, restype, argtypes in _EXPORTS:
            function = getattr(self._lib, name)
            function.restype = restype
            function.argtypes = argtypes

    def _call(self, name, *args):
        function = getattr(self._lib, name)
        if self._on_line is not None:
            with _LineCapture(self._on_line):
                return function(*args)
        _flush_python_stdout()
        try:
            return function(*args)
        finally:
            _flush_c_stdout()

    def _checked(self, name, *args):
        result = self._call(name, *args)
        if result != 0:
            raise UnithidError(name, result)

    # Session.

    def connect(self):
        """Open the unit (closing one that is open first); ConnectError if none."""
        result = self._call("connect")
        if result != 0:
            raise ConnectError("connect", result)

    def disconnect(self):
        """Close the unit; nothing happens when none is open."""
        self._call("disconnect")

    def __enter__(self):
        self.connect()
        return self

    def __exit__(self, *exc):
        self.disconnect()
        return False

    # Control commands.

    def reset_unit(self):
        """Tell the unit to reset. The library reports no failure here."""
        self._call("reset_unit")

    def refresh_parameters(self):
        self._checked("refresh_parameters")

    def rtc_update(self):
        """Set the unit's clock to the local time."""
        self._checked("rtc_update")

    def send_message(self, first, second):
        """Send the unit a message of two 32-bit unsigned values."""
        self._checked("send_message", _check_range("first", first, _U32_MAX),
                      _check_range("second", second, _U32_MAX))

    def read_message(self):
        """The unit's next message as (first, second), waiting up to 1000 ms.

        MessageTimeout when none came; UnithidError with result 1 (read
        error), -1 (no reply marker) or -2 (checksum wrong) otherwise."""
        first, second = ctypes.c_uint32(), ctypes.c_uint32()
        result = self._call("read_message", ctypes.byref(first), ctypes.byref(second))
        if result == 2:
            raise MessageTimeout("read_message", result)
        if result != 0:
            raise UnithidError("read_message", result)
        return first.value, second.value

    def catch_radio_id(self, wait_seconds=5):
        """A 16-bit radio identifier caught within wait_seconds (0 to 255), or None."""
        result = self._call("catch_radio_id", _check_range("wait_seconds", wait_seconds, _U8_MAX))
        return result or None

    def catch_long_radio_id(self, wait_seconds=5):
        """A 40-bit radio identifier caught within wait_seconds (0 to 255), or None."""
        result = self._call("catch_long_radio_id",
                            _check_range("wait_seconds", wait_seconds, _U8_MAX))
        return result or None

    # Memory and files.

    def read_to_file(self, path, address, size):
        """Copy `size` bytes of memory from `address` into the file at `path`."""
        self._checked("read_to_file", _path(path), _check_range("address", address, _U32_MAX),
                      _check_range("size", size, _U32_MAX))

    def write_from_file(self, path, address):
        """Copy the whole file at `path` into memory from `address`."""
        self._checked("write_from_file", _path(path),
                      _check_range("address", address, _U32_MAX))

    def read_memory(self, address, size):
        """`size` bytes of memory from `address`, as bytes.

        The library reads into a file: it is made in a private temporary
        directory, which is removed on every path."""
        _check_range("address", address, _U32_MAX)
        _check_range("size", size, _U32_MAX)
        with tempfile.TemporaryDirectory(prefix="unithid-") as directory:
            path = os.path.join(directory, "memory.bin")
            self.read_to_file(path, address, size)
            with open(path, "rb") as f:
                return f.read()

    def write_memory(self, address, data):
        """Write the bytes of `data` (any bytes-like object) into memory
        from `address`, through a temporary file removed on every path."""
        _check_range("address", address, _U32_MAX)
        data = memoryview(data).cast("B")
        if len(data) > _U32_MAX:
            # The library takes files shorter than 4 GiB; refused before a
            # temporary file of that size is written.
            raise ValueError(f"data too long (at most {_U32_MAX} bytes): {len(data)}")
        with tempfile.TemporaryDirectory(prefix="unithid-") as directory:
            path = os.path.join(directory, "memory.bin")
            with open(path, "wb") as f:
                f.write(data)
            self.write_from_file(path, address)
