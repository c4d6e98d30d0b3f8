# SPDX-License-Identifier: MIT
"""The unit from Python: the unithid library's handle interface through ctypes.

    import unithid

    print(unithid.list_units(sim=True))           # [UnitInfo(path=..., serial=..., release=..., port=...)]
    with unithid.Unit(sim=True) as unit:          # the first unit; Unit(path) for another
        unit.rtc_update()
        unit.write_memory(0x1F80, b"image bytes")
        print(unit.read_memory(0x1F80, 11, progress=lambda done, total: print(done, total)))
        print(unit.catch_radio_id(wait_seconds=2))
        print(unit.read_message(timeout=5))       # waits up to 5 s

unithid.aio has the same calls as coroutines, for asyncio.

Which library is loaded: with sim=True the simulated one: the file named by
the environment variable UNITHID_SIM_LIBRARY, else the one this package
carries (a wheel built with the library has it in unithid/_lib), else
libunithid-sim.so.1 (unithid-sim.dll on Windows) as the system's loader
finds it, whatever UNITHID_LIBRARY says; without it, UNITHID_LIBRARY, else
the package's own libunithid.so.1 (unithid.dll), else the system's. On
Windows a DLL that is not beside the program or in a directory given to
os.add_dll_directory is looked for on PATH. A library that cannot be loaded
raises LibraryError (an OSError) saying where to get it.

Failures raise UnithidError, an OSError, or one of its subclasses (see
their docstrings), carrying the library function, its result and the
library's reason. Ctrl-C during a call cancels it and raises
KeyboardInterrupt once it has returned; see Unit for threads, timeouts and
callbacks. The lines of the calls are logged on the logger "unithid" (DEBUG;
WARNING for a line that reports a failure), silent until logging is
configured.

python -m unithid lists the units, shows one and the versions.

Units as they come and go (unithid 1.3): unithid.watch() iterates the
arrivals and departures on the bus, unithid.list_units() gives each unit's
path, serial number, release and port, Unit("serial:SIM-0002") opens a unit
by its serial number (Unit("port:1-4.2") by its port), Unit.gone says that
a unit left the bus (its calls raise GoneError), and Unit(...,
message_timeout=, capture_timeout=, retries=) sets a unit's waits and
retries.

The 1.0.0 class Unithid is kept for code written against it; it runs on
the handle interface too.
"""

import logging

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
    UnitCancelledError,
    UnitClosedError,
    UnithidError,
    UnitStatusError,
    UnitTimeoutError,
    result_name,
)
from ._images import ImageError, ImageMismatchError
from ._legacy import Unithid
from ._library import REAL_LIBRARY, SIM_LIBRARY, LibraryError
from ._unit import Unit, library_file, library_version, list_units
from ._watch import UnitEvent, UnitInfo, Watch, watch

# The package's logger, silent until the application configures logging.
logging.getLogger("unithid").addHandler(logging.NullHandler())

__all__ = [
    "ImageError", "ImageMismatchError",
    "Unit", "UnitInfo", "list_units", "library_version", "library_file", "result_name", "LibraryError",
    "UnithidError", "ConnectError", "UnitClosedError", "BusyError", "UnitTimeoutError",
    "MessageTimeout", "ProtocolError", "UnitCancelledError", "UnitStatusError", "FileError",
    "FileMissingError", "FilePermissionError", "FileIsADirectoryError", "CallbackError",
    "GoneError", "UnitEvent", "Watch", "watch",
    "Unithid", "REAL_LIBRARY", "SIM_LIBRARY", "__version__",
]

# The project's version (the CMake project's; a test checks they agree).
__version__ = "1.3.0"
