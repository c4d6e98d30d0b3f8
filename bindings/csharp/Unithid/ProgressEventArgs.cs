// SPDX-License-Identifier: MIT
// The argument of Unit.ProgressChanged.

using System;
using System.Runtime.CompilerServices;

namespace Unithid
{
    /// <summary>Progress of a transfer; setting Cancel stops it (UnitCancelledException, as a cancelled
    /// token does).</summary>
    [NullableContext(1)]
    public sealed class ProgressEventArgs : EventArgs
    {
        internal ProgressEventArgs(ulong done, ulong total) { Done = done; Total = total; }
        /// <summary>The bytes moved so far.</summary>
        public ulong Done { get; private set; }
        /// <summary>The bytes of the whole transfer.</summary>
        public ulong Total { get; private set; }
        /// <summary>Set to true to cancel the call (it throws UnitCancelledException).</summary>
        public bool Cancel { get; set; }
    }
}
