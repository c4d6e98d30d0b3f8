// SPDX-License-Identifier: MIT
// A unit that unithid_list or unithid_list_units found.

using System.Runtime.CompilerServices;

namespace Unithid
{
    /// <summary>A unit on the bus: its path (for <see cref="Unit.Open(string,bool)"/>), serial number,
    /// port and USB release number. Open("serial:" + SerialNumber) or Open("port:" + Port) finds the unit
    /// again after a re-plug, whatever its path then.</summary>
    [NullableContext(1)]
    public sealed class UnitInfo
    {
        internal UnitInfo(string path, string serialNumber, string port, int release)
        {
            Path = path; SerialNumber = serialNumber; Port = port; Release = release;
        }
        /// <summary>The unit's path, for Unit.Open.</summary>
        public string Path { get; private set; }
        /// <summary>The serial number, "" when the unit has none.</summary>
        public string SerialNumber { get; private set; }
        /// <summary>The physical port (Linux: the USB port chain, such as "1-4.2"); "" where the system
        /// does not say, or where the unit was listed by <see cref="Unit.List"/>.</summary>
        public string Port { get; private set; }
        /// <summary>The USB release number (bcdDevice, such as 0x0100); -1 where the unit was listed by
        /// <see cref="Unit.List"/>.</summary>
        public int Release { get; private set; }
        /// <summary>"Path (SerialNumber)".</summary>
        public override string ToString() { return Path + " (" + SerialNumber + ")"; }
    }
}
