// SPDX-License-Identifier: MIT
// The library's result codes, as unithid.h names them.

namespace Unithid
{
    /// <summary>The library's results (unithid.h).</summary>
    public static class Results
    {
        /// <summary>Success (UNITHID_OK).</summary>
        public const int Ok = 0;
        /// <summary>A null unit or pointer, a null buffer with a size, a region past 0xFFFFFFFF (UNITHID_E_ARGUMENT).</summary>
        public const int Argument = -1;
        /// <summary>No unit on the bus, or none at the path given (UNITHID_E_NO_UNIT).</summary>
        public const int NoUnit = -2;
        /// <summary>The unit is there but this user may not open it (UNITHID_E_OPEN).</summary>
        public const int Open = -3;
        /// <summary>Open in this process already, or a call re-entered on its thread (UNITHID_E_BUSY).</summary>
        public const int Busy = -4;
        /// <summary>A report could not be written (UNITHID_E_WRITE).</summary>
        public const int Write = -5;
        /// <summary>A report could not be read (UNITHID_E_READ).</summary>
        public const int Read = -6;
        /// <summary>A reply did not come in time; also no radio identifier caught (UNITHID_E_TIMEOUT).</summary>
        public const int Timeout = -7;
        /// <summary>A reply without its marker (UNITHID_E_PROTOCOL).</summary>
        public const int Protocol = -8;
        /// <summary>Data or a reply that failed its checksum (UNITHID_E_CHECKSUM).</summary>
        public const int Checksum = -9;
        /// <summary>A file could not be opened, read or written (UNITHID_E_FILE).</summary>
        public const int File = -10;
        /// <summary>The host's memory ran out (UNITHID_E_NO_MEMORY).</summary>
        public const int NoMemory = -11;
        /// <summary>The call was cancelled (UNITHID_CANCELLED).</summary>
        public const int Cancelled = -12;
        /// <summary>The host's system failed the library, such as no local time (UNITHID_E_SYSTEM).</summary>
        public const int SystemFailure = -13;
        /// <summary>The thread is in UNITHID_MAX_NESTED_CALLS calls already (UNITHID_E_NESTED).</summary>
        public const int Nested = -16;
        /// <summary>The unit left the bus, during the call or before it (UNITHID_E_GONE).</summary>
        public const int Gone = -17;
        /// <summary>A unit's status byte S is the result StatusBase + S (UNITHID_STATUS_BASE).</summary>
        public const int StatusBase = 256;
        /// <summary>Whether the result carries the unit's status byte.</summary>
        public static bool IsStatus(int result) { return result > StatusBase && result <= StatusBase + 255; }
    }
}
