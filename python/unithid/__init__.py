# SPDX-License-Identifier: MIT
"""The unit from Python: the unithid library's handle interface through ctypes.

    import unithid

    print(unithid.list_units(sim=True))           # [UnitInfo(path=..., serial=...)]
    with unithid.Unit(sim=True) as unit:          # the first unit; Unit(path) for another
        unit.rtc_update()
        unit.write_memory(0x1F80, b"image bytes")
        print(unit.read_memory(0x1F80, 11, progress=lambda done, total: print(done, total)))
        print(unit.catch_radio_id(wait_seconds=2))

Which library is loaded: with sim=True the simulated one, named by the
environment variable UNITHID_SIM_LIBRARY or found by the system's loader as
libunithid-sim.so.1 (unithid-sim.dll on Windows), whatever UNITHID_LIBRARY
says; without it, the file named by UNITHID_LIBRARY, or libunithid.so.1
(unithid.dll) by name. On Windows a DLL that is not beside the program or in
a directory given to os.add_dll_directory is looked for on PATH.

Failures raise UnithidError, an OSError, or one of its subclasses (see
their docstrings), carrying the library function, its result and the
library's reason. Ctrl-C during a long call cancels it and raises
KeyboardInterrupt once it has returned; see Unit for threads and callbacks.

Units as they come and go (unithid 1.3): unithid.watch() iterates the
arrivals and departures on the bus, unithid.identities() lists each unit's
path, serial number, port and release, Unit("serial:SIM-0002") opens a unit
by its serial number (Unit("port:1-4.2") by its port), Unit.gone says that
a unit left the bus (its calls raise GoneError), and Unit(...,
message_timeout=, capture_timeout=, retries=) sets a unit's waits and
retries.

The 1.0.0 class Unithid is kept for code written against it; it runs on
the handle interface too.
"""

from ._errors import (
    BusyError,
    CallbackError,
    CancelledError,
    ConnectError,
    FileError,
    FileIsADirectoryError,
    FileMissingError,
    FilePermissionError,
    GoneError,
    MessageTimeout,
    ProtocolError,
    UnitClosedError,
    UnithidError,
    UnitStatusError,
    UnitTimeoutError,
    result_name,
)
from ._legacy import Unithid
from ._library import REAL_LIBRARY, SIM_LIBRARY
from ._unit import Unit, UnitInfo, library_version, list_units
from ._watch import UnitEvent, UnitIdentity, Watch, identities, watch

__all__ = [
    "Unit", "UnitInfo", "list_units", "library_version", "result_name",
    "UnithidError", "ConnectError", "UnitClosedError", "BusyError", "UnitTimeoutError",
    "MessageTimeout", "ProtocolError", "CancelledError", "UnitStatusError", "FileError",
    "FileMissingError", "FilePermissionError", "FileIsADirectoryError", "CallbackError",
    "GoneError", "UnitIdentity", "UnitEvent", "Watch", "identities", "watch",
    "Unithid", "REAL_LIBRARY", "SIM_LIBRARY", "__version__",
]

# The project's version (the CMake project's; a test checks they agree).
__version__ = "1.3.0"
