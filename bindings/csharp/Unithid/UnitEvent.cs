// SPDX-License-Identifier: MIT
// One change on the bus, as a Watch reports it.

using System.Runtime.CompilerServices;

namespace Unithid
{
    /// <summary>A unit that arrived on the bus or left it.</summary>
    [NullableContext(1)]
    public sealed class UnitEvent
    {
        internal UnitEvent(bool arrived, UnitInfo unit) { Arrived = arrived; Unit = unit; }
        /// <summary>True for an arrival, false for a departure.</summary>
        public bool Arrived { get; private set; }
        /// <summary>The unit as the bus listed it (for one that left, as it was listed before).</summary>
        public UnitInfo Unit { get; private set; }
        /// <summary>"arrived Path (SerialNumber)" or "left Path (SerialNumber)".</summary>
        public override string ToString() { return (Arrived ? "arrived " : "left ") + Unit; }
    }
}
