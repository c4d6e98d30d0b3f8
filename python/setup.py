# SPDX-License-Identifier: MIT
"""The wheel's tags. The package itself is described in pyproject.toml.

A tree with the libraries in unithid/_lib/ (scripts/wheel puts them there)
makes a platform wheel that carries them: py3-none-linux_x86_64 for ELF
x86-64 shared objects, py3-none-win_amd64 for x64 DLLs, py3-none-win32 for
x86 ones; the platform is read from the files themselves, so a wheel for
Windows is built on Linux as well. The code is the same Python 3 for every
interpreter (ctypes, no extension module): "py3-none". A tree without them
(the Debian package's, a plain pip install) makes the pure wheel, which uses
the library installed on the system.
"""

import os
import struct

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: setuptools builds no wheel either
    bdist_wheel = None

LIBRARIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unithid", "_lib")


def platform_tag():
    """The wheel's platform from the libraries in unithid/_lib, or None when
    there are none. Every file must be of the same platform."""
    if not os.path.isdir(LIBRARIES):
        return None
    tags = set()
    for name in sorted(os.listdir(LIBRARIES)):
        with open(os.path.join(LIBRARIES, name), "rb") as f:
            head = f.read(4096)
        if head[:4] == b"\x7fELF":
            machine = struct.unpack_from("<H", head, 18)[0]
            tags.add({0x3E: "linux_x86_64", 0xB7: "linux_aarch64"}.get(machine, f"elf machine {machine:#x}"))
        elif head[:2] == b"MZ":
            pe = struct.unpack_from("<I", head, 0x3C)[0]
            machine = struct.unpack_from("<H", head, pe + 4)[0]
            tags.add({0x8664: "win_amd64", 0x14C: "win32"}.get(machine, f"pe machine {machine:#x}"))
        else:
            raise SystemExit(f"unithid/_lib/{name} is neither an ELF shared object nor a DLL")
    if len(tags) != 1 or any(" " in tag for tag in tags):
        raise SystemExit(f"unithid/_lib holds libraries of more than one known platform: {sorted(tags)}")
    return tags.pop()


class PlatformDistribution(Distribution):
    """With libraries in the package its files go where a platform's do
    (platlib), and the wheel is not pure."""

    def has_ext_modules(self):
        return platform_tag() is not None


commands = {}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            tag = platform_tag()
            if tag is None:
                return super().get_tag()
            return "py3", "none", tag

    commands["bdist_wheel"] = PlatformWheel

setup(distclass=PlatformDistribution, cmdclass=commands)
