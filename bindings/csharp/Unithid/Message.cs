// SPDX-License-Identifier: MIT
// A message of the unit, as ReadMessage returns it.

namespace Unithid
{
    /// <summary>A message of the unit: two 32-bit values.</summary>
    public struct Message
    {
        public Message(uint first, uint second) : this() { First = first; Second = second; }
        public uint First { get; private set; }
        public uint Second { get; private set; }
    }
}
