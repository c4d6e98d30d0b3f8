# SPDX-License-Identifier: MIT
"""The exceptions: each failed call of the library raises one."""

from __future__ import annotations

import errno as _errno
import sys
from typing import Any, Dict, Optional, Tuple, Type

from . import _library as lib

_WINDOWS = sys.platform == "win32"


class UnithidError(OSError):
    """A call that failed.

    function: the library function ("unithid_read_memory"; for the 1.0.0
    class Unithid, the name of its method). result: the library's result
    (negative, or 256 + the unit's status byte; for Unithid the 1.0.0
    number), None where the call was refused before it reached the library.
    reason: the library's one line on why. system_error: the system's error
    code behind the failure as the library gives it (errno on POSIX, the
    Windows error code on Windows; also winerror there), 0 where the system
    gave none. errno: that error as an errno number, else the nearest one to
    the result, or None. filename: the file of a file call."""

    def __init__(self, function: str, result: Optional[int], reason: str = "", *,
                 filename: Optional[str] = None, errno: Optional[int] = None,
                 system_error: int = 0) -> None:
        super().__init__(errno, reason)
        self.function = function
        self.result = result
        self.reason = reason
        self.filename = filename
        self.system_error = system_error
        if _WINDOWS:
            self.winerror = system_error or None

    def __str__(self) -> str:
        if self.result is None:
            name = ""
        elif self.function.startswith("unithid_"):
            name = f" ({result_name(self.result)})"
        else:  # the 1.0.0 numbers of Unithid
            name = f" (result {self.result})"
        text = f"{self.function} failed{name}"
        if self.reason:
            text += f": {self.reason}"
        if self.filename is not None and self.filename not in self.reason:
            text += f": {self.filename!r}"
        return text

    def __reduce__(self) -> Any:
        return (_rebuild, (type(self), self.function, self.result, self.reason,
                           self.filename, self.errno, self.system_error))


def _rebuild(cls: Type["UnithidError"], function: str, result: Optional[int], reason: str,
             filename: Optional[str], errno: Optional[int], system_error: int = 0) -> "UnithidError":
    return cls(function, result, reason, filename=filename, errno=errno, system_error=system_error)


class ConnectError(UnithidError):
    """No unit could be opened: none on the bus or at the path, not openable
    by this user (the udev rule), or already open in this process."""


class UnitClosedError(UnithidError, ValueError):
    """A call on a unit that is closed (or, for Unithid, not connected)."""


class BusyError(UnithidError):
    """A call on a unit re-entered from a callback of a call on it (a unit
    already open when opening is a ConnectError)."""


class UnitTimeoutError(UnithidError, TimeoutError):
    """A reply did not come in time."""


class MessageTimeout(UnitTimeoutError):
    """read_message: no message came within 1000 ms."""


class ProtocolError(UnithidError):
    """A reply without its marker, or data or a reply that failed its checksum."""


class UnitCancelledError(UnithidError):
    """The call was cancelled, whichever way: Unit.cancel, or a progress
    callback that returned true. (Ctrl-C raises KeyboardInterrupt, a
    timeout= that passed UnitTimeoutError, a cancelled asyncio task
    asyncio.CancelledError.)"""


# The name of 1.1.0, kept for code written against it; it is not
# asyncio.CancelledError, which unithid.aio raises for a cancelled task.
CancelledError = UnitCancelledError


class GoneError(UnithidError):
    """The unit left the bus (UNITHID_E_GONE): during the call, or before
    it. The Unit is of no more use (Unit.gone is true): close it, and open
    the unit again once it is back (Unit("serial:...") finds it by its
    serial number)."""


class UnitStatusError(UnithidError):
    """The unit refused the command with its own status byte, in `status`."""

    @property
    def status(self) -> Optional[int]:
        result = self.result
        if result is None:
            return None
        return result - lib.STATUS_BASE if lib.is_status(result) else result


class FileError(UnithidError):
    """A file could not be opened, read or written; filename names it."""


class FileMissingError(FileError, FileNotFoundError):
    """The file (or, for a file to be written, its directory) does not exist."""


class FilePermissionError(FileError, PermissionError):
    """The file (or, for a file to be written, its directory) may not be
    opened by this user."""


class FileIsADirectoryError(FileError, IsADirectoryError):
    """The path names a directory."""


class CallbackError(Exception):
    """A line or progress callback raised while a call ran.

    The call went on to its end (no callback was called after the one that
    raised); the callback's exception is __cause__, and the call's outcome
    is kept: `value`, what the call returned, or `error`, the UnithidError
    it would have raised."""

    def __init__(self, function: str, value: Any = None,
                 error: Optional[UnithidError] = None) -> None:
        outcome = f"it failed: {error}" if error is not None else "it succeeded"
        super().__init__(f"a callback raised during {function}; {outcome}")
        self.function = function
        self.value = value
        self.error = error



# The class of each result's failure, and the errno number nearest to it
# (for a failure that the system did not cause). A unit's status is a
# UnitStatusError, a result not listed a UnithidError; every failure to open
# a unit is a ConnectError.
_BY_RESULT: Dict[int, Tuple[Type[UnithidError], Optional[int]]] = {
    lib.E_ARGUMENT: (UnithidError, _errno.EINVAL),
    lib.E_NO_UNIT: (ConnectError, _errno.ENODEV),
    lib.E_OPEN: (ConnectError, _errno.EACCES),
    lib.E_BUSY: (BusyError, _errno.EBUSY),
    lib.E_WRITE: (UnithidError, _errno.EIO),
    lib.E_READ: (UnithidError, _errno.EIO),
    lib.E_TIMEOUT: (UnitTimeoutError, _errno.ETIMEDOUT),
    lib.E_PROTOCOL: (ProtocolError, _errno.EPROTO),
    lib.E_CHECKSUM: (ProtocolError, _errno.EIO),
    lib.E_FILE: (FileError, None),
    lib.E_NO_MEMORY: (UnithidError, _errno.ENOMEM),
    lib.CANCELLED: (UnitCancelledError, _errno.ECANCELED),
    lib.E_SYSTEM: (UnithidError, None),
    lib.E_NESTED: (UnithidError, None),
    lib.E_GONE: (GoneError, _errno.ENODEV),
}

# A file call's FileError, narrowed by the system's error as an errno number.
_FILE_CLASSES: Dict[int, Type[FileError]] = {
    _errno.ENOENT: FileMissingError,
    _errno.EACCES: FilePermissionError,
    _errno.EPERM: FilePermissionError,
    _errno.EISDIR: FileIsADirectoryError,
}

# On Windows the library gives Windows error codes: those of a missing file
# and a refused one, as errno numbers. Other codes have none.
_WINDOWS_ERRNOS = {
    2: _errno.ENOENT,   # ERROR_FILE_NOT_FOUND
    3: _errno.ENOENT,   # ERROR_PATH_NOT_FOUND
    5: _errno.EACCES,   # ERROR_ACCESS_DENIED
}

_NAMES = {
    lib.OK: "UNITHID_OK",
    lib.E_ARGUMENT: "UNITHID_E_ARGUMENT",
    lib.E_NO_UNIT: "UNITHID_E_NO_UNIT",
    lib.E_OPEN: "UNITHID_E_OPEN",
    lib.E_BUSY: "UNITHID_E_BUSY",
    lib.E_WRITE: "UNITHID_E_WRITE",
    lib.E_READ: "UNITHID_E_READ",
    lib.E_TIMEOUT: "UNITHID_E_TIMEOUT",
    lib.E_PROTOCOL: "UNITHID_E_PROTOCOL",
    lib.E_CHECKSUM: "UNITHID_E_CHECKSUM",
    lib.E_FILE: "UNITHID_E_FILE",
    lib.E_NO_MEMORY: "UNITHID_E_NO_MEMORY",
    lib.CANCELLED: "UNITHID_CANCELLED",
    lib.E_SYSTEM: "UNITHID_E_SYSTEM",
    lib.E_IMAGE: "UNITHID_E_IMAGE",
    lib.E_DIFFERS: "UNITHID_E_DIFFERS",
    lib.E_NESTED: "UNITHID_E_NESTED",
    lib.E_GONE: "UNITHID_E_GONE",
}


def result_name(result: int) -> str:
    """The name of a handle-interface result, as unithid_result_name gives it."""
    if lib.is_status(result):
        return f"unit status {result - lib.STATUS_BASE}"
    return _NAMES.get(result, f"result {result}")


def system_errno(system_error: int, windows: bool = _WINDOWS) -> Optional[int]:
    """The library's system error as an errno number (None for 0, and for a
    Windows code that has none)."""
    if system_error == 0:
        return None
    return _WINDOWS_ERRNOS.get(system_error) if windows else system_error


def error(function: str, result: int, reason: str, *, system_error: int = 0,
          filename: Optional[str] = None, timeout: Type[UnithidError] = UnitTimeoutError,
          opening: bool = False, windows: bool = _WINDOWS,
          timed_out: Optional[float] = None) -> UnithidError:
    """The exception for a failed call: its class from the result (`timeout`
    for UNITHID_E_TIMEOUT, and for a call cancelled because its timeout of
    `timed_out` seconds passed), a file call's from the system's error."""
    cls, nearest = _BY_RESULT.get(result, (UnithidError, None))
    number = system_errno(system_error, windows)
    if timed_out is not None:
        reason = f"no end within the timeout of {timed_out:g} s; {reason}" if reason else \
            f"no end within the timeout of {timed_out:g} s"
        return timeout(function, result, reason, filename=filename, errno=_errno.ETIMEDOUT,
                       system_error=system_error)
    if opening:
        cls = ConnectError
    elif lib.is_status(result):
        cls = UnitStatusError
    elif result == lib.E_TIMEOUT:
        cls = timeout
    elif result == lib.E_FILE and filename is not None and number is not None:
        cls = _FILE_CLASSES.get(number, FileError)
    return cls(function, result, reason, filename=filename,
               errno=nearest if number is None else number, system_error=system_error)
