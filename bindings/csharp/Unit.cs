// SPDX-License-Identifier: MIT
// The unit from .NET: the unithid library's handle interface, loaded at run
// time (unithid.dll on Windows, libunithid.so.1 elsewhere), behind one class.

using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Unithid
{
    /// <summary>A unit on the bus: its path (for <see cref="Unit.Open(string,bool)"/>) and serial number.</summary>
    public sealed class UnitInfo
    {
        internal UnitInfo(string path, string serialNumber) { Path = path; SerialNumber = serialNumber; }
        public string Path { get; private set; }
        /// <summary>The serial number, "" when the unit has none.</summary>
        public string SerialNumber { get; private set; }
        public override string ToString() { return Path + " (" + SerialNumber + ")"; }
    }

    /// <summary>A message of the unit: two 32-bit values.</summary>
    public struct Message
    {
        public Message(uint first, uint second) : this() { First = first; Second = second; }
        public uint First { get; private set; }
        public uint Second { get; private set; }
    }

    /// <summary>A line of a call on the unit (the texts the library's plain interface prints).</summary>
    public sealed class LineEventArgs : EventArgs
    {
        internal LineEventArgs(string line) { Line = line; }
        public string Line { get; private set; }
    }

    /// <summary>Progress of a transfer; setting Cancel stops it (UnithidException, Result Cancelled).</summary>
    public sealed class ProgressEventArgs : EventArgs
    {
        internal ProgressEventArgs(ulong done, ulong total) { Done = done; Total = total; }
        public ulong Done { get; private set; }
        public ulong Total { get; private set; }
        public bool Cancel { get; set; }
    }

    /// <summary>The library's results (unithid.h).</summary>
    public static class Results
    {
        public const int Ok = 0;
        public const int Argument = -1;
        public const int NoUnit = -2;
        public const int Open = -3;
        public const int Busy = -4;
        public const int Write = -5;
        public const int Read = -6;
        public const int Timeout = -7;
        public const int Protocol = -8;
        public const int Checksum = -9;
        public const int File = -10;
        public const int NoMemory = -11;
        public const int Cancelled = -12;
        public const int SystemFailure = -13;
        public const int StatusBase = 256;
        public static bool IsStatus(int result) { return result > StatusBase && result <= StatusBase + 255; }
    }

    /// <summary>A call of the library that failed: the function, its result and the library's reason.</summary>
    public class UnithidException : IOException
    {
        public UnithidException(string function, int result, string reason, string resultName)
            : base(function + " failed (" + resultName + ")" + (reason.Length > 0 ? ": " + reason : ""))
        {
            Function = function; Result = result; Reason = reason; ResultName = resultName;
        }
        /// <summary>The library function, such as "unithid_read_memory".</summary>
        public string Function { get; private set; }
        /// <summary>The library's result (negative, or 256 + the unit's status byte).</summary>
        public int Result { get; private set; }
        /// <summary>The library's one line on why the call failed.</summary>
        public string Reason { get; private set; }
        /// <summary>The result's name, such as "UNITHID_E_TIMEOUT" or "unit status 3".</summary>
        public string ResultName { get; private set; }
    }

    /// <summary>No unit could be opened: none there, not openable by this user, or already open.</summary>
    public class UnitConnectException : UnithidException
    {
        public UnitConnectException(string function, int result, string reason, string name)
            : base(function, result, reason, name) { }
    }

    /// <summary>A reply, or a message, did not come in time.</summary>
    public class UnitTimeoutException : UnithidException
    {
        public UnitTimeoutException(string function, int result, string reason, string name)
            : base(function, result, reason, name) { }
    }

    /// <summary>The unit refused the command with its own status byte.</summary>
    public class UnitStatusException : UnithidException
    {
        public UnitStatusException(string function, int result, string reason, string name)
            : base(function, result, reason, name) { }
        public int Status { get { return Result - Results.StatusBase; } }
    }

    /// <summary>A file could not be opened, read or written.</summary>
    public class UnitFileException : UnithidException
    {
        public UnitFileException(string function, int result, string reason, string name, string fileName)
            : base(function, result, reason.Contains(fileName) ? reason : reason + " (" + fileName + ")", name)
        {
            FileName = fileName;
        }
        public string FileName { get; private set; }
    }

    /// <summary>A LineReceived or ProgressChanged handler threw while a call ran. The call went on
    /// to its end without further events; the handler's exception is InnerException, and the call's
    /// own failure, if it failed, is CallError.</summary>
    public class UnitCallbackException : Exception
    {
        public UnitCallbackException(string function, Exception handlerException, UnithidException callError)
            : base("an event handler threw during " + function + "; the call " +
                   (callError == null ? "succeeded" : "failed: " + callError.Message), handlerException)
        {
            Function = function; CallError = callError;
        }
        public string Function { get; private set; }
        public UnithidException CallError { get; private set; }
    }

    /// <summary>One open unit.</summary>
    /// <remarks>
    /// Calls may come from any thread: calls on one unit take turns, calls on different units run in
    /// parallel. Events are raised on the thread that made the call, while it runs; a handler that calls
    /// back into the same unit gets UnithidException with Result Busy. The long calls take a
    /// CancellationToken; cancelling it makes the call return at its next report, page or poll with
    /// OperationCanceledException, and the unit works for the next call.
    /// </remarks>
    public sealed class Unit : IDisposable
    {
        readonly Library library;
        readonly UnitHandle handle;
        // The callbacks given to the library: fields, so that they live as long as the unit.
        readonly Native.LinesFn linesCallback;
        readonly Native.ProgressFn progressCallback;

        [ThreadStatic] static CallState current;

        sealed class CallState
        {
            public Unit Unit;
            public CancellationToken Token;
            public Exception HandlerException;
        }

        /// <summary>Raised for each line of a call on the unit.</summary>
        public event EventHandler<LineEventArgs> LineReceived;
        /// <summary>Raised during the memory and file calls, at least every 4096 bytes and at the end.</summary>
        public event EventHandler<ProgressEventArgs> ProgressChanged;

        Unit(Library library, UnitHandle handle, string path)
        {
            this.library = library;
            this.handle = handle;
            Path = path;
            linesCallback = OnLine;
            progressCallback = OnProgress;
            var h = handle.DangerousGetHandle();
            library.SetLines(h, linesCallback, IntPtr.Zero);
            library.SetProgress(h, progressCallback, IntPtr.Zero);
        }

        /// <summary>The path the unit was opened at, or null for "the first unit".</summary>
        public string Path { get; private set; }

        /// <summary>Whether the unit is closed (Dispose was called).</summary>
        public bool IsClosed { get { return handle.IsClosed; } }

        /// <summary>The units on the bus. sim: the simulated library (see <see cref="Open(string,bool)"/>).</summary>
        public static IList<UnitInfo> List(bool sim = false)
        {
            var library = Library.Get(sim);
            var found = new List<UnitInfo>();
            Native.FoundFn each = (user, path, serial) =>
                found.Add(new UnitInfo(Native.Text(path), Native.Utf8(serial)));
            int result = library.List(each, IntPtr.Zero);
            GC.KeepAlive(each);
            if (result < 0)
                throw library.Error("unithid_list", result, Native.Text(library.Reason(IntPtr.Zero)), null, false);
            return found;
        }

        /// <summary>Opens the unit at path (from <see cref="List"/>), or with null the first on the bus.
        /// sim: the simulated library (UNITHID_SIM_LIBRARY, or unithid-sim.dll / libunithid-sim.so.1 by
        /// name) whatever UNITHID_LIBRARY says; otherwise UNITHID_LIBRARY, or unithid.dll /
        /// libunithid.so.1.</summary>
        public static Unit Open(string path = null, bool sim = false)
        {
            var library = Library.Get(sim);
            IntPtr raw;
            int result = library.Open(path, out raw);
            if (result != Results.Ok)
                throw library.Error("unithid_open", result, Native.Text(library.Reason(IntPtr.Zero)), null, true);
            return new Unit(library, new UnitHandle(library, raw), path);
        }

        /// <summary>The version of the library that Open(sim: sim) loads, such as "1.2.0".</summary>
        public static string LibraryVersion(bool sim = false)
        {
            return Native.Text(Library.Get(sim).Version());
        }

        /// <summary>Closes the unit. A call under way on another thread (or the call whose event
        /// handler disposes the unit) keeps it open until it returns; later calls throw
        /// ObjectDisposedException.</summary>
        public void Dispose() { handle.Dispose(); }

        /// <summary>Cancels the call under way on the unit, if any, from any thread.</summary>
        public void Cancel()
        {
            bool added = false;
            try
            {
                handle.DangerousAddRef(ref added);
                library.Cancel(handle.DangerousGetHandle());
            }
            catch (ObjectDisposedException)
            {
                // closed: no call to cancel
            }
            finally
            {
                if (added) handle.DangerousRelease();
            }
        }

        void OnLine(IntPtr user, IntPtr line)
        {
            var call = current;
            if (call == null || call.Unit != this || call.HandlerException != null) return;
            var handler = LineReceived;
            if (handler == null) return;
            try { handler(this, new LineEventArgs(Native.Text(line))); }
            catch (Exception e) { call.HandlerException = e; }
        }

        int OnProgress(IntPtr user, ulong done, ulong total)
        {
            var call = current;
            if (call == null || call.Unit != this) return 0;
            if (call.Token.IsCancellationRequested) return 1;
            var handler = ProgressChanged;
            if (handler == null || call.HandlerException != null) return 0;
            try
            {
                var args = new ProgressEventArgs(done, total);
                handler(this, args);
                return args.Cancel ? 1 : 0;
            }
            catch (Exception e)
            {
                call.HandlerException = e;
                return 0;
            }
        }

        delegate int Body(IntPtr unit);

        // Runs one call on the unit: the handle held, the call's state where the callbacks find it,
        // the token cancelling through unithid_cancel (repeated until the call returns, as a cancel
        // reaches only a call under way), then the outcome as an exception.
        void Run(string function, CancellationToken token, Body body, string fileName = null)
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Unit", "the unit is closed");
            token.ThrowIfCancellationRequested();
            bool added = false;
            var saved = current;
            var call = new CallState { Unit = this, Token = token };
            int result;
            string reason = "";
            try
            {
                handle.DangerousAddRef(ref added);
                IntPtr h = handle.DangerousGetHandle();
                current = call;
                Timer repeater = null;
                var ended = new object();
                bool done = false;
                CancellationTokenRegistration registration = default(CancellationTokenRegistration);
                if (token.CanBeCanceled)
                {
                    registration = token.Register(() =>
                    {
                        lock (ended)
                        {
                            if (done) return;
                            library.Cancel(h);
                            repeater = new Timer(_ => { lock (ended) { if (!done) library.Cancel(h); } },
                                                 null, 10, 10);
                        }
                    });
                }
                try
                {
                    result = body(h);
                }
                finally
                {
                    lock (ended)
                    {
                        done = true;
                        if (repeater != null) repeater.Dispose();
                    }
                    registration.Dispose();
                }
                if (result != Results.Ok) reason = Native.Text(library.Reason(h));
            }
            finally
            {
                current = saved;
                if (added) handle.DangerousRelease();
            }
            UnithidException error = result == Results.Ok ? null
                : library.Error(function, result, reason, fileName, false);
            if (call.HandlerException != null)
                throw new UnitCallbackException(function, call.HandlerException, error);
            if (result == Results.Cancelled && token.IsCancellationRequested)
                throw new OperationCanceledException(error.Message, error, token);
            if (error != null) throw error;
        }

        // Control commands: each sends one command.

        /// <summary>Tells the unit to reset (a unit that leaves the bus at once may fail the write).</summary>
        public void ResetUnit() { Run("unithid_reset_unit", CancellationToken.None, h => library.ResetUnit(h)); }

        /// <summary>Tells the unit to refresh its parameters.</summary>
        public void RefreshParameters()
        {
            Run("unithid_refresh_parameters", CancellationToken.None, h => library.RefreshParameters(h));
        }

        /// <summary>Sets the unit's clock to the host's local time.</summary>
        public void RtcUpdate() { Run("unithid_rtc_update", CancellationToken.None, h => library.RtcUpdate(h)); }

        /// <summary>Sends the unit a message of two values.</summary>
        public void SendMessage(uint first, uint second)
        {
            Run("unithid_send_message", CancellationToken.None, h => library.SendMessage(h, first, second));
        }

        /// <summary>The unit's next message, waiting up to 1000 ms (UnitTimeoutException when none came).</summary>
        public Message ReadMessage(CancellationToken cancellationToken = default(CancellationToken))
        {
            uint first = 0, second = 0;
            Run("unithid_read_message", cancellationToken, h => library.ReadMessage(h, out first, out second));
            return new Message(first, second);
        }

        /// <summary>A radio identifier caught within waitSeconds: 16 bits, or 40 with longId; null
        /// when none was caught.</summary>
        public ulong? CatchRadioId(byte waitSeconds = 5, bool longId = false,
                                   CancellationToken cancellationToken = default(CancellationToken))
        {
            ulong id = 0;
            try
            {
                Run("unithid_catch_radio_id", cancellationToken,
                    h => library.CatchRadioId(h, waitSeconds, longId ? 1 : 0, out id));
            }
            catch (UnitTimeoutException)
            {
                return null;
            }
            return id;
        }

        // Memory and files.

        /// <summary>Writes count bytes of data from offset to the unit's memory at address.</summary>
        public void WriteMemory(uint address, byte[] data, int offset, int count,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRange(data, offset, count);
            CheckRegion(address, count);
            var pin = GCHandle.Alloc(data, GCHandleType.Pinned);
            try
            {
                IntPtr at = count == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(data, offset);
                Run("unithid_write_memory", cancellationToken, h => library.WriteMemory(h, address, at, (uint)count));
            }
            finally
            {
                pin.Free();
            }
        }

        /// <summary>Writes all of data to the unit's memory at address.</summary>
        public void WriteMemory(uint address, byte[] data,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            if (data == null) throw new ArgumentNullException("data");
            WriteMemory(address, data, 0, data.Length, cancellationToken);
        }

        /// <summary>Reads count bytes of the unit's memory at address into buffer from offset; after a
        /// failure the buffer holds what arrived before it.</summary>
        public void ReadMemory(uint address, byte[] buffer, int offset, int count,
                               CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRange(buffer, offset, count);
            CheckRegion(address, count);
            var pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            try
            {
                IntPtr at = count == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(buffer, offset);
                Run("unithid_read_memory", cancellationToken, h => library.ReadMemory(h, address, at, (uint)count));
            }
            finally
            {
                pin.Free();
            }
        }

        /// <summary>size bytes of the unit's memory at address.</summary>
        public byte[] ReadMemory(uint address, int size,
                                 CancellationToken cancellationToken = default(CancellationToken))
        {
            if (size < 0) throw new ArgumentOutOfRangeException("size");
            var buffer = new byte[size];
            ReadMemory(address, buffer, 0, size, cancellationToken);
            return buffer;
        }

        /// <summary>Copies the whole file at path into the unit's memory from address.</summary>
        public void WriteFromFile(string path, uint address,
                                  CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            Run("unithid_write_from_file", cancellationToken, h => library.WriteFromFile(h, path, address), path);
        }

        /// <summary>Copies size bytes of memory from address into the file at path, replaced only when
        /// the whole region arrived intact.</summary>
        public void ReadToFile(string path, uint address, uint size,
                               CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            CheckRegion(address, size);
            Run("unithid_read_to_file", cancellationToken, h => library.ReadToFile(h, path, address, size), path);
        }

        static void CheckRange(byte[] data, int offset, int count)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (offset < 0 || count < 0 || offset > data.Length - count)
                throw new ArgumentOutOfRangeException("offset", "offset and count must lie within the array");
        }

        static void CheckRegion(uint address, long size)
        {
            if (address + (ulong)size > 0x100000000UL)
                throw new ArgumentOutOfRangeException("address", "the region passes 0xFFFFFFFF");
        }

        static void CheckPath(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            if (path.IndexOf('\0') >= 0) throw new ArgumentException("path contains a NUL character", "path");
        }
    }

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

    /// <summary>The library's functions as delegates, and loading it.</summary>
    static class Native
    {
        // Every function is cdecl. Paths go as the library takes them, in the ANSI code page on
        // Windows (UTF-8 elsewhere), with no best-fit mapping: a character that the code page
        // lacks throws instead of naming another file.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void FoundFn(IntPtr user, IntPtr path, IntPtr serial);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void LinesFn(IntPtr user, IntPtr line);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ProgressFn(IntPtr user, ulong done, ulong total);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ListFn(FoundFn found, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false,
                                  ThrowOnUnmappableChar = true)]
        public delegate int OpenFn(string path, out IntPtr unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void CloseFn(IntPtr unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate IntPtr ReasonFn(IntPtr unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate IntPtr ResultNameFn(int result);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void SetLinesFn(IntPtr unit, LinesFn lines, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void SetProgressFn(IntPtr unit, ProgressFn progress, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void UnitFn(IntPtr unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int CommandFn(IntPtr unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int SendMessageFn(IntPtr unit, uint first, uint second);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int ReadMessageFn(IntPtr unit, out uint first, out uint second);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int CatchRadioIdFn(IntPtr unit, byte waitSeconds, int longId, out ulong id);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int MemoryFn(IntPtr unit, uint address, IntPtr data, uint size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false,
                                  ThrowOnUnmappableChar = true)]
        public delegate int WriteFromFileFn(IntPtr unit, string path, uint address);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false,
                                  ThrowOnUnmappableChar = true)]
        public delegate int ReadToFileFn(IntPtr unit, string path, uint address, uint size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate IntPtr VersionFn();

        public static readonly bool IsWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        /// <summary>A text of the library: in the ANSI code page on Windows (a line may name a path),
        /// UTF-8 elsewhere.</summary>
        public static string Text(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            return IsWindows ? Marshal.PtrToStringAnsi(text) : Utf8(text);
        }

        public static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) length++;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        // Windows: the DLL beside this assembly (or in its x64\ or x86\ folder, for the process's
        // architecture) first; then the program's folder and the system folders; then the
        // folders of PATH that are absolute paths. Never the current folder (nor a relative
        // PATH entry, which is one): a DLL planted where the program happens to run is not
        // loaded. Each by its full path, with its own folder searched for its DLLs (hidapi.dll).
        // Elsewhere: the system's loader, by name or path.
        public static IntPtr Load(string name)
        {
            if (!IsWindows)
            {
                IntPtr module = dlopen(name, RtldNow);
                if (module == IntPtr.Zero)
                    throw new DllNotFoundException(name + ": " + Text(dlerror()));
                return module;
            }
            if (System.IO.Path.GetFileName(name) != name)  // a path (UNITHID_LIBRARY): that file
                return Checked(LoadLibraryExW(name, IntPtr.Zero, LoadWithAlteredSearchPath), name);
            var folders = new List<string>();
            string here = System.IO.Path.GetDirectoryName(typeof(Native).Assembly.Location) ?? "";
            if (here.Length > 0)
            {
                folders.Add(here);
                folders.Add(System.IO.Path.Combine(here, IntPtr.Size == 8 ? "x64" : "x86"));
            }
            foreach (var folder in folders)
            {
                string beside = System.IO.Path.Combine(folder, name);
                if (File.Exists(beside))
                    return Checked(LoadLibraryExW(beside, IntPtr.Zero, LoadWithAlteredSearchPath), beside);
            }
            IntPtr found = LoadLibraryExW(name, IntPtr.Zero, LoadLibrarySearchDefaultDirs);
            if (found != IntPtr.Zero) return found;
            int error = Marshal.GetLastWin32Error();
            if (error != ErrorModNotFound && error != ErrorInvalidParameter) return Checked(found, name, error);
            foreach (var entry in (Environment.GetEnvironmentVariable("PATH") ?? "").Split(';'))
            {
                string folder = entry.Trim().Trim('"');
                if (!IsAbsoluteFolder(folder)) continue;
                string candidate = System.IO.Path.Combine(folder, name);
                if (File.Exists(candidate))
                    return Checked(LoadLibraryExW(candidate, IntPtr.Zero, LoadWithAlteredSearchPath), candidate);
            }
            throw new DllNotFoundException(name + " not found beside " + (here.Length > 0 ? here : "the binding") +
                                           ", in the program's or the system's folders, or on PATH" +
                                           " (or a DLL it needs, such as hidapi.dll, is missing)");
        }

        // A drive and its root (C:\...), or a UNC name (\\server\...): not relative to the current folder.
        static bool IsAbsoluteFolder(string folder)
        {
            if (folder.StartsWith(@"\\")) return true;
            return folder.Length >= 3 && char.IsLetter(folder[0]) && folder[1] == ':' &&
                   (folder[2] == '\\' || folder[2] == '/');
        }

        static IntPtr Checked(IntPtr module, string name)
        {
            return module != IntPtr.Zero ? module : Checked(module, name, Marshal.GetLastWin32Error());
        }

        static IntPtr Checked(IntPtr module, string name, int error)
        {
            if (module != IntPtr.Zero) return module;
            if (error == 193) // ERROR_BAD_EXE_FORMAT
                throw new BadImageFormatException(name + " is not a DLL for this " + (IntPtr.Size * 8) +
                                                  "-bit process");
            throw new DllNotFoundException(name + ": Windows error " + error);
        }

        public static IntPtr Symbol(IntPtr module, string function)
        {
            return IsWindows ? GetProcAddress(module, function) : dlsym(module, function);
        }

        const uint LoadWithAlteredSearchPath = 0x00000008;    // its DLLs (hidapi.dll) beside it too
        const uint LoadLibrarySearchDefaultDirs = 0x00001000; // the program's folder, System32, added folders
        const int ErrorModNotFound = 126;
        const int ErrorInvalidParameter = 87;                 // a Windows without the flag above
        const int RtldNow = 2;

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryExW(string fileName, IntPtr reserved, uint flags);
        [DllImport("kernel32.dll", CharSet = CharSet.Ansi, BestFitMapping = false, ThrowOnUnmappableChar = true)]
        static extern IntPtr GetProcAddress(IntPtr module, string name);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string fileName, int flags);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlsym(IntPtr module, string name);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlerror();
    }
}
