// SPDX-License-Identifier: MIT
// The functions of the library since unithid 1.3 (units that come and go, their identity, a unit's
// waits and retries), looked up when first needed: with an older library each throws
// EntryPointNotFoundException naming what it needs.

using System;
using System.Runtime.InteropServices;

namespace Unithid
{
    /// <summary>unithid_unit_info, as the library fills it.</summary>
    [StructLayout(LayoutKind.Sequential)]
    struct NativeUnitInfo
    {
        public IntPtr Path, Serial, Port;
        public ushort Release;

        public UnitInfo ToUnitInfo()
        {
            return new UnitInfo(Native.Text(Path), Native.Utf8(Serial), Native.Utf8(Port), Release);
        }
    }

    /// <summary>unithid_event.</summary>
    [StructLayout(LayoutKind.Sequential)]
    struct NativeEvent
    {
        public int Kind;
        public NativeUnitInfo Unit;
    }

    /// <summary>The 1.3 functions of one library.</summary>
    sealed class Since13
    {
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void InfoFoundFn(IntPtr user, ref NativeUnitInfo unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ListUnitsFn(InfoFoundFn found, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int GetInfoFn(IntPtr unit, out NativeUnitInfo info);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int SetWaitsFn(IntPtr unit, uint messageMs, uint captureMs);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int SetRetriesFn(IntPtr unit, uint retries);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int WatchOpenFn(out IntPtr watch);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int WatchNextFn(IntPtr watch, uint timeoutMs, out NativeEvent e);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void WatchFn(IntPtr watch);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate IntPtr WatchDescriptorFn(IntPtr watch);

        public const uint WaitDefault = 0xFFFFFFFF;  // UNITHID_WAIT_DEFAULT
        public const int Arrived = 1, Left = 2;

        public readonly ListUnitsFn ListUnits;
        public readonly GetInfoFn GetInfo;
        public readonly SetWaitsFn SetWaits;
        public readonly SetRetriesFn SetRetries;
        public readonly WatchOpenFn WatchOpen;
        public readonly WatchNextFn WatchNext;
        public readonly WatchFn WatchCancel, WatchClose;
        public readonly WatchDescriptorFn WatchDescriptor;

        public Since13(IntPtr module, string name)
        {
            ListUnits = Get<ListUnitsFn>(module, name, "unithid_list_units");
            GetInfo = Get<GetInfoFn>(module, name, "unithid_get_info");
            SetWaits = Get<SetWaitsFn>(module, name, "unithid_set_waits");
            SetRetries = Get<SetRetriesFn>(module, name, "unithid_set_retries");
            WatchOpen = Get<WatchOpenFn>(module, name, "unithid_watch_open");
            WatchNext = Get<WatchNextFn>(module, name, "unithid_watch_next");
            WatchCancel = Get<WatchFn>(module, name, "unithid_watch_cancel");
            WatchClose = Get<WatchFn>(module, name, "unithid_watch_close");
            WatchDescriptor = Get<WatchDescriptorFn>(module, name, "unithid_watch_descriptor");
        }

        static T Get<T>(IntPtr module, string name, string function) where T : class
        {
            IntPtr entry = Native.Symbol(module, function);
            if (entry == IntPtr.Zero)
                throw new EntryPointNotFoundException(name + " has no " + function + ": it needs unithid 1.3 or later");
            return (T)(object)Marshal.GetDelegateForFunctionPointer(entry, typeof(T));
        }
    }
}
