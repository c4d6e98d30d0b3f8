# SPDX-License-Identifier: MIT
"""The exceptions: each failed call of the library raises one."""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Optional, Type

from . import _library as lib


class UnithidError(OSError):
    """A call that failed.

    function: the library function ("unithid_read_memory"; for the 1.0.0
    class Unithid, the name of its method). result: the library's result
    (negative, or 256 + the unit's status byte; for Unithid the 1.0.0
    number), None where the call was refused before it reached the library.
    reason: the library's one line on why. errno: the nearest system error
    number, or None; filename: the file of a file call."""

    def __init__(self, function: str, result: Optional[int], reason: str = "", *,
                 filename: Optional[str] = None, errno: Optional[int] = None) -> None:
        super().__init__(errno, reason)
        self.function = function
        self.result = result
        self.reason = reason
        self.filename = filename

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
                           self.filename, self.errno))


def _rebuild(cls: Type["UnithidError"], function: str, result: Optional[int], reason: str,
             filename: Optional[str], errno: Optional[int]) -> "UnithidError":
    return cls(function, result, reason, filename=filename, errno=errno)


class ConnectError(UnithidError):
    """No unit could be opened: none on the bus or at the path, not openable
    by this user (the udev rule), or already open in this process."""


class UnitClosedError(UnithidError, ValueError):
    """A call on a unit that is closed (or, for Unithid, not connected)."""


class BusyError(UnithidError):
    """A call on a unit re-entered from a callback of a call on it."""


class UnitTimeoutError(UnithidError, TimeoutError):
    """A reply did not come in time."""


class MessageTimeout(UnitTimeoutError):
    """read_message: no message came within 1000 ms."""


class ProtocolError(UnithidError):
    """A reply without its marker, or data or a reply that failed its checksum."""


class CancelledError(UnithidError):
    """The call was cancelled (Unit.cancel, or a progress callback that returned true)."""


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
    """The file may not be opened by this user."""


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


_ERRNOS = {
    lib.E_ARGUMENT: _errno.EINVAL,
    lib.E_NO_UNIT: _errno.ENODEV,
    lib.E_OPEN: _errno.EACCES,
    lib.E_BUSY: _errno.EBUSY,
    lib.E_WRITE: _errno.EIO,
    lib.E_READ: _errno.EIO,
    lib.E_TIMEOUT: _errno.ETIMEDOUT,
    lib.E_PROTOCOL: _errno.EPROTO,
    lib.E_CHECKSUM: _errno.EIO,
    lib.E_NO_MEMORY: _errno.ENOMEM,
    lib.CANCELLED: _errno.ECANCELED,
}

_CLASSES = {
    lib.E_NO_UNIT: ConnectError,
    lib.E_OPEN: ConnectError,
    lib.E_BUSY: BusyError,
    lib.E_TIMEOUT: UnitTimeoutError,
    lib.E_PROTOCOL: ProtocolError,
    lib.E_CHECKSUM: ProtocolError,
    lib.E_FILE: FileError,
    lib.CANCELLED: CancelledError,
}

_FILE_CLASSES = {
    _errno.ENOENT: FileMissingError,
    _errno.EACCES: FilePermissionError,
    _errno.EPERM: FilePermissionError,
    _errno.EISDIR: FileIsADirectoryError,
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
}


def result_name(result: int) -> str:
    """The name of a handle-interface result, as unithid_result_name gives it."""
    if lib.is_status(result):
        return f"unit status {result - lib.STATUS_BASE}"
    return _NAMES.get(result, f"result {result}")


def _file_errno(reason: str, path: str, written: bool) -> Optional[int]:
    """The system's error number behind a file failure: the one whose text
    the library's reason ends with (it quotes the system's reason), else what
    the file system shows now."""
    for number in (_errno.ENOENT, _errno.EACCES, _errno.EPERM, _errno.EISDIR,
                   _errno.ENOTDIR, _errno.ENOSPC, _errno.EROFS):
        if os.strerror(number) in reason:
            return number
    where = os.path.dirname(os.path.abspath(path)) if written else path
    if not os.path.lexists(where):
        return _errno.ENOENT
    if os.path.isdir(path):
        return _errno.EISDIR
    return None


def error(function: str, result: int, reason: str, *, filename: Optional[str] = None,
          written: bool = False, timeout: Type[UnithidError] = UnitTimeoutError,
          opening: bool = False) -> UnithidError:
    """The exception for a failed call: its class from the result (every
    failure to open is a ConnectError)."""
    number = _ERRNOS.get(result)
    if opening:
        cls: Type[UnithidError] = ConnectError
    elif lib.is_status(result):
        cls = UnitStatusError
    elif result == lib.E_TIMEOUT:
        cls = timeout
    elif result == lib.E_FILE and filename is not None:
        number = _file_errno(reason, filename, written)
        cls = _FILE_CLASSES.get(number, FileError) if number is not None else FileError
    else:
        cls = _CLASSES.get(result, UnithidError)
    return cls(function, result, reason, filename=filename, errno=number)
