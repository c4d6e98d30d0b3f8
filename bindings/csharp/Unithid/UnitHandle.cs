// SPDX-License-Identifier: MIT
// A unit's handle as a SafeHandle.

using System;
using System.Runtime.InteropServices;

namespace Unithid
{
    /// <summary>The unit's handle: unithid_close when released.</summary>
    sealed class UnitHandle : SafeHandle
    {
        readonly Library library;
        public UnitHandle(Library library, IntPtr raw) : base(IntPtr.Zero, true)
        {
            this.library = library;
            SetHandle(raw);
        }
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
        protected override bool ReleaseHandle()
        {
            library.Close(handle);
            return true;
        }
    }
}
