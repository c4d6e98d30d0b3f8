"""The unit from Python: the unithid library through ctypes.

    import unithid

    with unithid.Unithid(sim=True) as unit:     # connect ... disconnect
        unit.rtc_update()
        unit.write_from_file("image.bin", 0x1F80)
        print(unit.catch_radio_id(wait_seconds=2))

Which library is loaded: the `path` argument if given, else the file named by
the environment variable UNITHID_LIBRARY, else libunithid-sim.so.1 with
sim=True and libunithid.so.1 otherwise, found by the system's loader.

The library keeps one session per process: every Unithid object on the same
library file works on the same unit. Calls are not thread-safe. The library
prints its progress lines on the C standard output; each call here flushes
both Python's and C's so the lines keep their order.

Failures raise UnithidError (or a subclass) carrying the function's name and
its result, except where the library has no failure to report:
catch_radio_id and catch_long_radio_id return None when nothing was caught.
"""

import ctypes
import os
import sys

__all__ = ["Unithid", "UnithidError", "ConnectError", "MessageTimeout",
           "REAL_LIBRARY", "SIM_LIBRARY"]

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
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path contains a NUL byte")
    return encoded


try:
    _libc_fflush = ctypes.CDLL(None).fflush
    _libc_fflush.argtypes = [ctypes.c_void_p]
    _libc_fflush.restype = ctypes.c_int
except (OSError, AttributeError):  # no C library to reach: nothing to flush
    _libc_fflush = None


class Unithid:
    """The unithid library, loaded from `path`, UNITHID_LIBRARY, or by name."""

    def __init__(self, path=None, sim=False):
        if path is None:
            path = os.environ.get("UNITHID_LIBRARY") or (SIM_LIBRARY if sim else REAL_LIBRARY)
        self.path = os.fspath(path)
        self._lib = ctypes.CDLL(self.path)
        for name, restype, argtypes in _EXPORTS:
            function = getattr(self._lib, name)
            function.restype = restype
            function.argtypes = argtypes

    def _call(self, name, *args):
        sys.stdout.flush()
        try:
            return getattr(self._lib, name)(*args)
        finally:
            if _libc_fflush is not None:
                _libc_fflush(None)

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
