// SPDX-License-Identifier: MIT
// The argument of Unit.LineReceived.

using System;
using System.Runtime.CompilerServices;

namespace Unithid
{
    /// <summary>A line of a call on the unit (the texts the library's plain interface prints).</summary>
    [NullableContext(1)]
    public sealed class LineEventArgs : EventArgs
    {
        internal LineEventArgs(string line) { Line = line; }
        /// <summary>The line, without its line end.</summary>
        public string Line { get; private set; }
    }
}
