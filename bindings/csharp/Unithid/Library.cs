// SPDX-License-Identifier: MIT
// One library file, loaded once, and its handle interface as delegates.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace Unithid
{
    /// <summary>One library file, loaded once, and its functions.</summary>
    sealed class Library
    {
        static readonly object loadLock = new object();
        static readonly Dictionary<string, Library> loaded = new Dictionary<string, Library>();

        public Native.ListFn List;
        public Native.OpenFn Open;
        public Native.CloseFn Close;
        public Native.ReasonFn Reason;
        public Native.ResultNameFn ResultName;
        public Native.SetLinesFn SetLines;
        public Native.SetProgressFn SetProgress;
        public Native.UnitFn Cancel;
        public Native.CommandFn ResetUnit, RefreshParameters, RtcUpdate;
        public Native.SendMessageFn SendMessage;
        public Native.ReadMessageFn ReadMessage;
        public Native.CatchRadioIdFn CatchRadioId;
        public Native.MemoryFn WriteMemory, ReadMemory;
        public Native.WriteFromFileFn WriteFromFile;
        public Native.ReadToFileFn ReadToFile;
        public Native.VersionFn Version;
        // Since 1.2; with a 1.1 library, 0 (no system error) always.
        public Native.SystemErrorFn SystemError;
        // The file the library was loaded from.
        public string File = "";
        // Since 1.3, looked up when first needed.
        readonly IntPtr module;
        readonly string name;
        Since13 since13;
        public Since13 Since13
        {
            get
            {
                lock (this)
                {
                    if (since13 == null) since13 = new Since13(module, name);
                    return since13;
                }
            }
        }

        public static Library Get(bool sim)
        {
            string name = Environment.GetEnvironmentVariable(sim ? "UNITHID_SIM_LIBRARY" : "UNITHID_LIBRARY");
            if (string.IsNullOrEmpty(name))
                name = Native.IsWindows ? (sim ? "unithid-sim.dll" : "unithid.dll")
                                        : (sim ? "libunithid-sim.so.1" : "libunithid.so.1");
            lock (loadLock)
            {
                Library library;
                if (!loaded.TryGetValue(name, out library))
                {
                    string file;
                    IntPtr module = Native.Load(name, out file);
                    library = new Library(module, name) { File = file };
                    loaded[name] = library;
                }
                return library;
            }
        }

        /// <summary>The loaded module, for functions looked up apart (UnitImages.cs).</summary>
        public readonly IntPtr Module;

        Library(IntPtr module, string name)
        {
            Module = module;
            this.module = module;
            this.name = name;
            List = Get<Native.ListFn>(module, name, "unithid_list");
            Open = Get<Native.OpenFn>(module, name, "unithid_open");
            Close = Get<Native.CloseFn>(module, name, "unithid_close");
            Reason = Get<Native.ReasonFn>(module, name, "unithid_reason");
            ResultName = Get<Native.ResultNameFn>(module, name, "unithid_result_name");
            SetLines = Get<Native.SetLinesFn>(module, name, "unithid_set_lines");
            SetProgress = Get<Native.SetProgressFn>(module, name, "unithid_set_progress");
            Cancel = Get<Native.UnitFn>(module, name, "unithid_cancel");
            ResetUnit = Get<Native.CommandFn>(module, name, "unithid_reset_unit");
            RefreshParameters = Get<Native.CommandFn>(module, name, "unithid_refresh_parameters");
            RtcUpdate = Get<Native.CommandFn>(module, name, "unithid_rtc_update");
            SendMessage = Get<Native.SendMessageFn>(module, name, "unithid_send_message");
            ReadMessage = Get<Native.ReadMessageFn>(module, name, "unithid_read_message");
            CatchRadioId = Get<Native.CatchRadioIdFn>(module, name, "unithid_catch_radio_id");
            WriteMemory = Get<Native.MemoryFn>(module, name, "unithid_write_memory");
            ReadMemory = Get<Native.MemoryFn>(module, name, "unithid_read_memory");
            WriteFromFile = Get<Native.WriteFromFileFn>(module, name, "unithid_write_from_file");
            ReadToFile = Get<Native.ReadToFileFn>(module, name, "unithid_read_to_file");
            Version = Get<Native.VersionFn>(module, name, "unithid_version");
            IntPtr systemError = Native.Symbol(module, "unithid_system_error");
            SystemError = systemError == IntPtr.Zero ? (unit => 0)
                : (Native.SystemErrorFn)Marshal.GetDelegateForFunctionPointer(systemError, typeof(Native.SystemErrorFn));
        }

        static T Get<T>(IntPtr module, string name, string function) where T : class
        {
            IntPtr entry = Native.Symbol(module, function);
            if (entry == IntPtr.Zero)
                throw new EntryPointNotFoundException(name + " has no " + function + ": a unithid library older than 1.1");
            return (T)(object)Marshal.GetDelegateForFunctionPointer(entry, typeof(T));
        }

        /// <summary>The exception of a failed call on the unit h (IntPtr.Zero: of this thread's last
        /// unithid_open or unithid_list), its reason and system error read from the library.</summary>
        public Exception Error(string function, int result, IntPtr h, string fileName, bool opening,
                               CancellationToken token)
        {
            return ErrorTable.For(new Failure
            {
                Function = function, Result = result, Reason = Native.Text(Reason(h)),
                ResultName = Native.Text(ResultName(result)), SystemError = SystemError(h),
                FileName = fileName, Opening = opening, Token = token,
            });
        }

        /// <summary>The exception of a cancel that came before the call began.</summary>
        public Exception CancelledBefore(string function, CancellationToken token)
        {
            return ErrorTable.For(new Failure
            {
                Function = function, Result = Results.Cancelled, Reason = "cancelled before the call began",
                ResultName = Native.Text(ResultName(Results.Cancelled)), Token = token,
            });
        }
    }
}
