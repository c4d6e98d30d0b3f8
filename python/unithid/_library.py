# SPDX-License-Identifier: MIT
"""Which library file is loaded, and the prototypes of its handle interface."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Dict, List, Optional, Tuple, Union

# A file's path, as the calls that take one accept it.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

if sys.platform == "win32":
    REAL_LIBRARY = "unithid.dll"
    SIM_LIBRARY = "unithid-sim.dll"
else:
    REAL_LIBRARY = "libunithid.so.1"
    SIM_LIBRARY = "libunithid-sim.so.1"

# Results of the handle interface (unithid.h).
OK = 0
E_ARGUMENT = -1
E_NO_UNIT = -2
E_OPEN = -3
E_BUSY = -4
E_WRITE = -5
E_READ = -6
E_TIMEOUT = -7
E_PROTOCOL = -8
E_CHECKSUM = -9
E_FILE = -10
E_NO_MEMORY = -11
CANCELLED = -12
E_SYSTEM = -13
E_IMAGE = -14
E_DIFFERS = -15
E_NESTED = -16
E_GONE = -17
STATUS_BASE = 256
WAIT_DEFAULT = 0xFFFFFFFF  # UNITHID_WAIT_DEFAULT
ARRIVED = 1
LEFT = 2


def is_status(result: int) -> bool:
    return STATUS_BASE < result <= STATUS_BASE + 255


class _UnitHandle(ctypes.Structure):
    """struct unithid_unit, never looked into."""


UNIT_P = ctypes.POINTER(_UnitHandle)
FOUND_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)
LINES_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)
# The NULL callbacks.
NO_LINES = ctypes.cast(0, LINES_FN)
NO_PROGRESS = ctypes.cast(0, PROGRESS_FN)

_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32

# Every function of the handle interface: (name, result type, argument types).
_PROTOTYPES: Tuple[Tuple[str, Any, List[Any]], ...] = (
    ("unithid_list", _i32, [FOUND_FN, ctypes.c_void_p]),
    ("unithid_open", _i32, [ctypes.c_char_p, ctypes.POINTER(UNIT_P)]),
    ("unithid_close", None, [UNIT_P]),
    ("unithid_reason", ctypes.c_char_p, [UNIT_P]),
    ("unithid_result_name", ctypes.c_char_p, [_i32]),
    ("unithid_set_lines", None, [UNIT_P, LINES_FN, ctypes.c_void_p]),
    ("unithid_set_progress", None, [UNIT_P, PROGRESS_FN, ctypes.c_void_p]),
    ("unithid_cancel", None, [UNIT_P]),
    ("unithid_reset_unit", _i32, [UNIT_P]),
    ("unithid_refresh_parameters", _i32, [UNIT_P]),
    ("unithid_rtc_update", _i32, [UNIT_P]),
    ("unithid_send_message", _i32, [UNIT_P, _u32, _u32]),
    ("unithid_read_message", _i32, [UNIT_P, ctypes.POINTER(_u32), ctypes.POINTER(_u32)]),
    ("unithid_catch_radio_id", _i32, [UNIT_P, ctypes.c_uint8, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_uint64)]),
    ("unithid_write_memory", _i32, [UNIT_P, _u32, ctypes.c_void_p, _u32]),
    ("unithid_read_memory", _i32, [UNIT_P, _u32, ctypes.c_void_p, _u32]),
    ("unithid_write_from_file", _i32, [UNIT_P, ctypes.c_char_p, _u32]),
    ("unithid_read_to_file", _i32, [UNIT_P, ctypes.c_char_p, _u32, _u32]),
    ("unithid_version", ctypes.c_char_p, []),
)

class UnitInfoStruct(ctypes.Structure):
    """unithid_unit_info."""
    _fields_ = [("path", ctypes.c_char_p), ("serial", ctypes.c_char_p), ("port", ctypes.c_char_p),
                ("release", ctypes.c_uint16)]


class EventStruct(ctypes.Structure):
    """unithid_event."""
    _fields_ = [("kind", ctypes.c_int32), ("unit", UnitInfoStruct)]


class _WatchHandle(ctypes.Structure):
    """struct unithid_watch, never looked into."""


WATCH_P = ctypes.POINTER(_WatchHandle)
INFO_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(UnitInfoStruct))


def _needs(function: str, version: str) -> Any:
    def missing(*_args: Any) -> Any:
        raise OSError(f"this unithid library has no {function}: it needs unithid {version} or later")
    return missing


# What an image dump hands its bytes to (unithid_write_fn).
WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)

# The image calls, which a 1.1 library lacks: calling one there raises
# OSError.
_IMAGES_SINCE_1_2: Tuple[Tuple[str, Any, List[Any]], ...] = (
    ("unithid_load_image", _i32, [UNIT_P, ctypes.c_char_p, _i32, _u32, _i32]),
    ("unithid_load_image_data", _i32, [UNIT_P, ctypes.c_void_p, _u32, _i32, _u32, _i32]),
    ("unithid_verify_image", _i32, [UNIT_P, ctypes.c_char_p, _i32, _u32]),
    ("unithid_verify_image_data", _i32, [UNIT_P, ctypes.c_void_p, _u32, _i32, _u32]),
    ("unithid_dump_image", _i32, [UNIT_P, ctypes.c_char_p, _i32, _u32, _u32]),
    ("unithid_dump_image_to", _i32, [UNIT_P, WRITE_FN, ctypes.c_void_p, _i32, _u32, _u32]),
    ("unithid_image_line", _u32, [UNIT_P]),
    ("unithid_image_difference", _i32, [UNIT_P, ctypes.POINTER(_u32), ctypes.POINTER(ctypes.c_uint8),
                                        ctypes.POINTER(ctypes.c_uint8)]),
)


# Functions that a 1.2 library lacks: calling one there raises OSError.
_SINCE_1_3: Tuple[Tuple[str, Any, List[Any]], ...] = (
    ("unithid_list_units", _i32, [INFO_FN, ctypes.c_void_p]),
    ("unithid_get_info", _i32, [UNIT_P, ctypes.POINTER(UnitInfoStruct)]),
    ("unithid_set_waits", _i32, [UNIT_P, _u32, _u32]),
    ("unithid_set_retries", _i32, [UNIT_P, _u32]),
    ("unithid_watch_open", _i32, [ctypes.POINTER(WATCH_P)]),
    ("unithid_watch_next", _i32, [WATCH_P, _u32, ctypes.POINTER(EventStruct)]),
    ("unithid_watch_cancel", None, [WATCH_P]),
    ("unithid_watch_descriptor", ctypes.c_ssize_t, [WATCH_P]),
    ("unithid_watch_close", None, [WATCH_P]),
)

# Functions that a 1.1 library lacks, each with what stands in for it there.
_SINCE_1_2: Tuple[Tuple[str, Any, List[Any], Any], ...] = (
    # No system error: a file failure is a FileError of no narrower class.
    ("unithid_system_error", _i32, [UNIT_P], lambda unit: 0),
)


# Where a wheel that carries the library keeps it: inside the package, so
# that it is found before any copy on the system.
BUNDLED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib")


class LibraryError(OSError):
    """The library file could not be loaded: `name` is what was asked for,
    the message says what the system's loader said and where to get it."""

    def __init__(self, name: str, detail: str) -> None:
        super().__init__(f"cannot load the unithid library {name}: {detail}. {_hint(name)}")
        self.name = name
        self.detail = detail


def _hint(name: str) -> str:
    base = os.path.basename(name)
    simulated = base == SIM_LIBRARY
    if sys.platform == "win32":
        where = ("install the unithid wheel for Windows (it carries both DLLs), or put "
                 f"{base} beside the program or on PATH")
        needs = "" if simulated else (" unithid.dll needs hidapi.dll (0.13 or later) beside it, in a "
                                      "directory given to os.add_dll_directory, or on PATH.")
    else:
        package = "unithid-tools" if simulated else "libunithid1"
        where = f"install the unithid wheel that carries it, or the Debian package {package}"
        needs = "" if simulated else " libunithid.so.1 needs hidapi (Debian: libhidapi-hidraw0)."
    variable = "UNITHID_SIM_LIBRARY" if simulated else "UNITHID_LIBRARY"
    return f"To use it, {where}; or name the file in {variable}.{needs}"


def bundled(name: str) -> Optional[str]:
    """The file of that name that the package carries, if it carries one."""
    path = os.path.join(BUNDLED_DIR, name)
    return path if os.path.isfile(path) else None


def library_name(sim: bool) -> str:
    """The file to load: with sim, UNITHID_SIM_LIBRARY, else the simulated
    library the package carries, else its name for the system's loader,
    never UNITHID_LIBRARY (which names the real one); without, UNITHID_LIBRARY,
    else the library the package carries, else its name."""
    variable = "UNITHID_SIM_LIBRARY" if sim else "UNITHID_LIBRARY"
    name = SIM_LIBRARY if sim else REAL_LIBRARY
    return os.environ.get(variable) or bundled(name) or name


def _open_library(name: str) -> ctypes.CDLL:
    """The library at `name`: a path, or a name for the system's loader."""
    try:
        return ctypes.CDLL(name)
    except OSError as e:
        first = e
    # Python on Windows does not search PATH for a bare name.
    if sys.platform == "win32" and not os.path.dirname(name):
        found = ctypes.util.find_library(name)
        if found is not None:
            try:
                return ctypes.CDLL(found)
            except OSError as e:
                first = e
    raise LibraryError(name, str(first)) from first


_loaded: Dict[str, ctypes.CDLL] = {}
_loaded_lock = threading.Lock()


def load(name: str) -> ctypes.CDLL:
    """The library file `name`, loaded once for the process, its handle
    interface declared. A file that cannot be loaded raises LibraryError; a
    library without the handle interface (1.0.0) OSError."""
    with _loaded_lock:
        library = _loaded.get(name)
        if library is not None:
            return library
        library = _open_library(name)
        for function, restype, argtypes in _PROTOTYPES:
            try:
                entry = getattr(library, function)
            except AttributeError:
                raise OSError(f"{name} has no {function}: a unithid library older than 1.1") from None
            entry.restype = restype
            entry.argtypes = argtypes
        for function, restype, argtypes, stand_in in _SINCE_1_2:
            entry = getattr(library, function, None)
            if entry is None:
                setattr(library, function, stand_in)
                continue
            entry.restype = restype
            entry.argtypes = argtypes
        for version, table in (("1.2", _IMAGES_SINCE_1_2), ("1.3", _SINCE_1_3)):
            for function, restype, argtypes in table:
                entry = getattr(library, function, None)
                if entry is None:
                    setattr(library, function, _needs(function, version))
                    continue
                entry.restype = restype
                entry.argtypes = argtypes
        _loaded[name] = library
        return library


def loaded_file(library: ctypes.CDLL) -> str:
    """The file the system's loader took for `library`, as a path."""
    if sys.platform == "win32":
        buffer = ctypes.create_unicode_buffer(32768)
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
        kernel32.GetModuleFileNameW.restype = ctypes.c_uint32
        length = kernel32.GetModuleFileNameW(ctypes.c_void_p(library._handle), buffer, len(buffer))
        return buffer.value[:length] if length else library._name

    class _DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    address = ctypes.cast(library.unithid_version, ctypes.c_void_p)
    if dladdr(address, ctypes.byref(info)) and info.dli_fname:
        return os.path.abspath(os.fsdecode(info.dli_fname))
    return library._name


# Texts from the library: UTF-8 on Linux; on Windows a path (and so a line
# that names one) is in the process's ANSI code page, as the library takes it.
TEXT_ENCODING = "mbcs" if sys.platform == "win32" else "utf-8"


def text(raw: Optional[bytes]) -> str:
    return "" if raw is None else raw.decode(TEXT_ENCODING, "replace")


def encode_path(path: PathArg) -> bytes:
    """A file's path as the library takes it."""
    path = os.fspath(path)
    if sys.platform == "win32" and isinstance(path, str):
        # The library opens files by their name in the ANSI code page; a
        # name that it cannot hold is refused rather than mapped to another.
        try:
            encoded = path.encode("mbcs", "strict")
        except UnicodeEncodeError:
            raise ValueError(f"path not representable in the ANSI code page: {path!r}") from None
    else:
        encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("path contains a NUL byte")
    return encoded
