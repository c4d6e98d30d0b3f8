// SPDX-License-Identifier: MIT
// A unit that unithid_list found.

using System.Runtime.CompilerServices;

namespace Unithid
{
    /// <summary>A unit on the bus: its path (for <see cref="Unit.Open(string,bool)"/>) and serial number.</summary>
    [NullableContext(1)]
    public sealed class UnitInfo
    {
        internal UnitInfo(string path, string serialNumber) { Path = path; SerialNumber = serialNumber; }
        /// <summary>The unit's path, for Unit.Open.</summary>
        public string Path { get; private set; }
        /// <summary>The serial number, "" when the unit has none.</summary>
        public string SerialNumber { get; private set; }
        /// <summary>"Path (SerialNumber)".</summary>
        public override string ToString() { return Path + " (" + SerialNumber + ")"; }
    }
}
