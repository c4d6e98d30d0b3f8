// SPDX-License-Identifier: MIT
// The argument of Unit.LineReceived.

using System;

namespace Unithid
{
    /// <summary>A line of a call on the unit (the texts the library's plain interface prints).</summary>
    public sealed class LineEventArgs : EventArgs
    {
        internal LineEventArgs(string line) { Line = line; }
        public string Line { get; private set; }
    }
}
