// SPDX-License-Identifier: MIT
// A unit that unithid_list found.

namespace Unithid
{
    /// <summary>A unit on the bus: its path (for <see cref="Unit.Open(string,bool)"/>) and serial number.</summary>
    public sealed class UnitInfo
    {
        internal UnitInfo(string path, string serialNumber) { Path = path; SerialNumber = serialNumber; }
        public string Path { get; private set; }
        /// <summary>The serial number, "" when the unit has none.</summary>
        public string SerialNumber { get; private set; }
        public override string ToString() { return Path + " (" + SerialNumber + ")"; }
    }
}
