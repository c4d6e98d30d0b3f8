// SPDX-License-Identifier: MIT
// The argument of Unit.ProgressChanged.

using System;

namespace Unithid
{
    /// <summary>Progress of a transfer; setting Cancel stops it (UnitCancelledException, as a cancelled
    /// token does).</summary>
    public sealed class ProgressEventArgs : EventArgs
    {
        internal ProgressEventArgs(ulong done, ulong total) { Done = done; Total = total; }
        public ulong Done { get; private set; }
        public ulong Total { get; private set; }
        public bool Cancel { get; set; }
    }
}
