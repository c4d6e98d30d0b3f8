// SPDX-License-Identifier: MIT
// The library's result codes, as unithid.h names them.

namespace Unithid
{
    /// <summary>The library's results (unithid.h).</summary>
    public static class Results
    {
        public const int Ok = 0;
        public const int Argument = -1;
        public const int NoUnit = -2;
        public const int Open = -3;
        public const int Busy = -4;
        public const int Write = -5;
        public const int Read = -6;
        public const int Timeout = -7;
        public const int Protocol = -8;
        public const int Checksum = -9;
        public const int File = -10;
        public const int NoMemory = -11;
        public const int Cancelled = -12;
        public const int SystemFailure = -13;
        public const int Gone = -14;
        public const int StatusBase = 256;
        public static bool IsStatus(int result) { return result > StatusBase && result <= StatusBase + 255; }
    }
}
