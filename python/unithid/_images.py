# SPDX-License-Identifier: MIT
"""Images on a Unit: load, verify and dump raw, Intel HEX, S-record and ELF
images, from a path or from bytes, into a path or into bytes, through the
library's image calls (unithid_load_image and the rest), which read and
write every format themselves."""

from __future__ import annotations

import ctypes
import os
from typing import Any, Optional, Tuple, Union

from . import _errors as errors
from . import _library as lib

E_IMAGE = lib.E_IMAGE
E_DIFFERS = lib.E_DIFFERS
VERIFY = 1

# The formats by name, as the library numbers them.
FORMATS = {"auto": 0, "raw": 1, "ihex": 2, "srec": 3, "elf": 4}

_u32 = ctypes.c_uint32

Source = Union[lib.PathArg, bytes, bytearray, memoryview]


class ImageError(errors.UnithidError):
    """An image that is not valid (UNITHID_E_IMAGE): nothing was sent. line:
    the line at fault (0 where the format has none)."""

    def __init__(self, *args: Any, line: int = 0, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.line = line


class ImageMismatchError(errors.UnithidError):
    """The unit's memory differs from the image (UNITHID_E_DIFFERS): address,
    unit_byte and image_byte of the first byte that differs."""

    def __init__(self, *args: Any, address: int = 0, unit_byte: int = 0, image_byte: int = 0,
                 **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.address = address
        self.unit_byte = unit_byte
        self.image_byte = image_byte


def _format(name: str, dump: bool = False) -> int:
    code = FORMATS.get(name.lower()) if isinstance(name, str) else None
    if code is None or (dump and code == FORMATS["elf"]):
        allowed = "auto, raw, ihex or srec" if dump else "auto, raw, ihex, srec or elf"
        raise ValueError(f"format must be {allowed}: {name!r}")
    return code


def _bytes_of(source: Any) -> Optional[Tuple[Any, int]]:
    """The pointer and size of a bytes-like source; None for a path."""
    if isinstance(source, (str, os.PathLike)):
        return None
    view = memoryview(source)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    view = view.cast("B")
    size = len(view)
    if size > 0xFFFFFFFF:
        raise ValueError(f"image too long (at most 4 GiB less one byte): {size}")
    if size == 0:
        return None, 0
    if view.readonly:
        obj = view.obj
        return (obj if type(obj) is bytes and len(obj) == size else view.tobytes()), size
    return (ctypes.c_char * size).from_buffer(view), size


class ImageCalls:
    """The image calls of Unit (a base class of it)."""

    _library: Any

    def _image_outcome(self, function: str, ran: Any, filename: Optional[str], value: Any = None) -> Any:
        handle = getattr(self, "_handle", None)
        result, reason, system_error, callback_error = ran[:4]
        failure: Optional[errors.UnithidError] = None
        if result == E_IMAGE:
            line = self._library.unithid_image_line(handle) if handle is not None else 0
            failure = ImageError(function, result, reason, filename=filename, line=line)
        elif result == E_DIFFERS:
            at, unit_byte, image_byte = _u32(), ctypes.c_uint8(), ctypes.c_uint8()
            if handle is not None:
                self._library.unithid_image_difference(handle, ctypes.byref(at), ctypes.byref(unit_byte),
                                                       ctypes.byref(image_byte))
            failure = ImageMismatchError(function, result, reason, filename=filename, address=at.value,
                                         unit_byte=unit_byte.value, image_byte=image_byte.value)
        if failure is None:
            return self._outcome(function, ran, value, filename=filename)  # type: ignore[attr-defined]
        if callback_error is not None:
            raise errors.CallbackError(function, None, failure) from callback_error
        raise failure

    def _image_call(self, name: str, source: Source, args: Tuple[Any, ...], progress: Any) -> None:
        data = _bytes_of(source)
        progress = self._progress_for(progress)  # type: ignore[attr-defined]
        if data is None:
            filename = os.fsdecode(os.fspath(source))
            function = f"unithid_{name}"
            ran = self._run(function, (lib.encode_path(source),) + args, long=True,  # type: ignore[attr-defined]
                            progress=progress)
        else:
            filename = None
            function = f"unithid_{name}_data"
            ran = self._run(function, data + args, long=True, progress=progress)  # type: ignore[attr-defined]
        self._image_outcome(function, ran, filename)

    def load_image(self, source: Source, *, format: str = "auto", base: int = 0, verify: bool = False,
                   progress: Any = None) -> None:
        """Loads an image into the unit's memory: `source` is a path, or the
        image's bytes (any bytes-like object). format: "auto" (a path's
        extension, or the bytes' content), "raw", "ihex", "srec" or "elf".
        A raw image goes whole to `base`; the others to their own
        addresses, moved by `base`. The image is checked whole before
        anything is sent (ImageError names its line); with verify, it is
        read back and compared (ImageMismatchError names the first address)."""
        self._image_call("load_image", source, (_format(format), _check_u32("base", base), VERIFY if verify else 0),
                         progress)

    def verify_image(self, source: Source, *, format: str = "auto", base: int = 0, progress: Any = None) -> None:
        """Compares the unit's memory with the image (as load_image takes
        it); writes nothing. A difference raises ImageMismatchError."""
        self._image_call("verify_image", source, (_format(format), _check_u32("base", base)), progress)

    def dump_image(self, path: Optional[lib.PathArg], address: int, size: int, *, format: str = "auto",
                   progress: Any = None) -> Optional[bytes]:
        """Writes `size` bytes of the unit's memory at `address` as an image:
        into the file at `path` (replaced only once whole; format "auto"
        follows its extension), or, with path None, into the bytes returned
        (format "auto" is raw there)."""
        _check_u32("address", address)
        _check_u32("size", size)
        if address + size > 0x100000000:
            raise ValueError(f"region of {size} bytes at {address:#x} passes 0xFFFFFFFF")
        code = _format(format, dump=True)
        progress = self._progress_for(progress)  # type: ignore[attr-defined]
        if path is not None:
            ran = self._run("unithid_dump_image", (lib.encode_path(path), code, address, size),  # type: ignore
                            long=True, progress=progress)
            self._image_outcome("unithid_dump_image", ran, os.fsdecode(os.fspath(path)))
            return None
        out = bytearray()

        def write(user: Any, data: Any, length: int) -> int:
            out.extend(ctypes.string_at(data, length))
            return 0

        writer = lib.WRITE_FN(write)
        ran = self._run("unithid_dump_image_to", (writer, None, code or FORMATS["raw"], address, size),  # type: ignore
                        long=True, progress=progress)
        self._image_outcome("unithid_dump_image_to", ran, None)
        return bytes(out)


def _check_u32(name: str, value: int) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{name} out of range (0 to 4294967295): {value}")
    return value
