// SPDX-License-Identifier: MIT
// A message of the unit, as ReadMessage returns it.

namespace Unithid
{
    /// <summary>A message of the unit: two 32-bit values.</summary>
    public struct Message
    {
        /// <summary>A message of the two values.</summary>
        public Message(uint first, uint second) : this() { First = first; Second = second; }
        /// <summary>The first value.</summary>
        public uint First { get; private set; }
        /// <summary>The second value.</summary>
        public uint Second { get; private set; }
    }
}
