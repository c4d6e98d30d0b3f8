// SPDX-License-Identifier: MIT
// What an IProgress<TransferProgress> of the *Async memory and file calls is given.

namespace Unithid
{
    /// <summary>How far a transfer has come: reported to the IProgress of an *Async memory or file
    /// call at least every 4096 bytes and at the end, with Done equal to Total.</summary>
    public struct TransferProgress
    {
        /// <summary>A report of done bytes of total.</summary>
        public TransferProgress(ulong done, ulong total) : this() { Done = done; Total = total; }

        /// <summary>The bytes moved so far.</summary>
        public ulong Done { get; private set; }

        /// <summary>The bytes of the whole transfer.</summary>
        public ulong Total { get; private set; }

        /// <summary>"Done of Total".</summary>
        public override string ToString() { return Done + " of " + Total; }
    }
}
