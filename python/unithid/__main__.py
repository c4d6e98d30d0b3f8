# SPDX-License-Identifier: MIT
"""python -m unithid: the units on the bus, one unit, and the versions.

    python -m unithid list [--sim]          each unit: path, serial, release, port
    python -m unithid info [PATH] [--sim]   one unit (the first without PATH), opened to show it can be
    python -m unithid version [--sim]       the package's version, the library's and its file

Exit status: 0; 1 when the library or the unit fails (one line on standard
error saying why); 2 for a wrong command line.
"""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional, Sequence

from . import __version__
from . import _errors as errors
from . import _library as lib
from ._unit import Unit, library_file, library_version, list_units
from ._watch import UnitInfo


def _describe(info: UnitInfo) -> List[str]:
    fields = [info.path, f"serial {info.serial or '(none)'}"]
    if info.release is not None:
        fields.append(f"release {info.release >> 8:x}.{info.release & 0xFF:02x}")
    if info.port is not None:
        fields.append(f"port {info.port}")
    return fields


def _list(sim: bool) -> int:
    units = list_units(sim=sim)
    for info in units:
        print("  ".join(_describe(info)))
    if not units:
        print("no unit on the bus", file=sys.stderr)
    return 0


def _info(path: Optional[str], sim: bool) -> int:
    units = list_units(sim=sim)
    wanted = [u for u in units if path is None or u.path == path][:1]
    with Unit(path, sim=sim) as unit:  # raises ConnectError, with the library's reason, when it cannot
        info = wanted[0] if wanted else UnitInfo(unit.path or "", "")
    for name, value in [("path", info.path), ("serial", info.serial or "(none)"),
                        ("release", None if info.release is None else f"{info.release:#06x}"),
                        ("port", info.port), ("opened", "yes"),
                        ("library", f"{library_version(sim=sim)} ({library_file(sim=sim)})")]:
        if value is not None:
            print(f"{name + ':':9}{value}")
    return 0


def _version(sim: bool) -> int:
    print(f"unithid (Python) {__version__}")
    print(f"library {library_version(sim=sim)}: {library_file(sim=sim)}")
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m unithid", description="The unit from the command line.")
    parser.add_argument("--sim", action="store_true", help="the simulated library (its units)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    listing = commands.add_parser("list", help="the units on the bus")
    listing.add_argument("--sim", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
    info = commands.add_parser("info", help="one unit, opened to show it can be")
    info.add_argument("path", nargs="?", help="a path from list (default: the first unit)")
    info.add_argument("--sim", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
    version = commands.add_parser("version", help="the versions of the package and the library")
    version.add_argument("--sim", action="store_true", default=argparse.SUPPRESS, help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    try:
        if arguments.command == "list":
            return _list(arguments.sim)
        if arguments.command == "info":
            return _info(arguments.path, arguments.sim)
        return _version(arguments.sim)
    except (errors.UnithidError, lib.LibraryError) as e:
        print(f"python -m unithid: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
