// SPDX-License-Identifier: MIT
// One library file, loaded once, and its handle interface as delegates.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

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
                    library = new Library(Native.Load(name), name);
                    loaded[name] = library;
                }
                return library;
            }
        }

        Library(IntPtr module, string name)
        {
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
        }

        static T Get<T>(IntPtr module, string name, string function) where T : class
        {
            IntPtr entry = Native.Symbol(module, function);
            if (entry == IntPtr.Zero)
                throw new EntryPointNotFoundException(name + " has no " + function + ": a unithid library older than 1.1");
            return (T)(object)Marshal.GetDelegateForFunctionPointer(entry, typeof(T));
        }

        public UnithidException Error(string function, int result, string reason, string fileName, bool opening)
        {
            string name = Native.Text(ResultName(result));
            if (opening) return new UnitConnectException(function, result, reason, name);
            if (Results.IsStatus(result)) return new UnitStatusException(function, result, reason, name);
            switch (result)
            {
                case Results.NoUnit:
                case Results.Open:
                    return new UnitConnectException(function, result, reason, name);
                case Results.Timeout:
                    return new UnitTimeoutException(function, result, reason, name);
                case Results.File:
                    if (fileName != null) return new UnitFileException(function, result, reason, name, fileName);
                    break;
            }
            return new UnithidException(function, result, reason, name);
        }
    }
}
