// SPDX-License-Identifier: MIT
// The unit from .NET: one open unit over the library's handle interface.

using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Unithid
{
    /// <summary>One open unit.</summary>
    /// <remarks>
    /// Calls may come from any thread: calls on one unit take turns, calls on different units run in
    /// parallel. Events are raised on the thread that runs the call, while it runs (for an *Async call
    /// that is a worker thread: give it an IProgress, which reports where it was made); a handler that
    /// calls back into the same unit gets UnitBusyException. The long calls take a CancellationToken;
    /// cancelling it makes the call return at its next report, page or poll with
    /// UnitCancelledException (an OperationCanceledException), as Cancel() and ProgressEventArgs.Cancel
    /// do, and the unit works for the next call. Each call has an *Async form, whose task completes
    /// once the library's call has ended. Failures throw UnithidException or a subclass of it (see
    /// Errors.cs); a call after Dispose throws UnitClosedException.
    /// </remarks>
    [NullableContext(1)]
    public sealed partial class Unit : IDisposable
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
            public IProgress<TransferProgress> Progress;
        }

        /// <summary>Raised for each line of a call on the unit, on the thread that runs the call.</summary>
        [Nullable(new byte[] { 2, 1 })]
        public event EventHandler<LineEventArgs> LineReceived;
        /// <summary>Raised during the memory and file calls, at least every 4096 bytes and at the end, on
        /// the thread that runs the call; setting ProgressEventArgs.Cancel cancels it.</summary>
        [Nullable(new byte[] { 2, 1 })]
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
        [Nullable(2)]
        public string Path { get; private set; }

        /// <summary>Whether the unit is closed (Dispose was called).</summary>
        public bool IsClosed { get { return handle.IsClosed; } }

        /// <summary>The units on the bus. sim: the simulated library (see <see cref="Open(string,bool)"/>).</summary>
        public static IList<UnitInfo> List(bool sim = false)
        {
            var library = Library.Get(sim);
            var found = new List<UnitInfo>();
            Native.FoundFn each = (user, path, serial) =>
                found.Add(new UnitInfo(Native.Text(path), Native.Utf8(serial), "", -1));
            int result = library.List(each, IntPtr.Zero);
            GC.KeepAlive(each);
            if (result < 0)
                throw library.Error("unithid_list", result, IntPtr.Zero, null, false, CancellationToken.None);
            return found;
        }

        /// <summary>Opens the unit at path (from <see cref="List"/>), or with null the first on the bus.
        /// sim: the simulated library (UNITHID_SIM_LIBRARY, or unithid-sim.dll / libunithid-sim.so.1 by
        /// name) whatever UNITHID_LIBRARY says; otherwise UNITHID_LIBRARY, or unithid.dll /
        /// libunithid.so.1.</summary>
        public static Unit Open([Nullable(2)] string path = null, bool sim = false)
        {
            var library = Library.Get(sim);
            IntPtr raw;
            int result = library.Open(path, out raw);
            if (result != Results.Ok)
                throw library.Error("unithid_open", result, IntPtr.Zero, null, true, CancellationToken.None);
            return new Unit(library, new UnitHandle(library, raw), path);
        }

        /// <summary>The version of the library that Open(sim: sim) loads, such as "1.3.0".</summary>
        public static string LibraryVersion(bool sim = false)
        {
            return Native.Text(Library.Get(sim).Version());
        }

        /// <summary>The file of the library that Open(sim: sim) loads: the package's own copy, the one
        /// UNITHID_LIBRARY (UNITHID_SIM_LIBRARY) names, or the system's.</summary>
        public static string LibraryFile(bool sim = false)
        {
            return Library.Get(sim).File;
        }

        /// <summary>Closes the unit. A call under way on another thread (or the call whose event
        /// handler disposes the unit) keeps it open until it returns; later calls throw
        /// UnitClosedException (an ObjectDisposedException).</summary>
        public void Dispose() { handle.Dispose(); }

        /// <summary>Cancels the call under way on the unit, if any, from any thread: it throws
        /// UnitCancelledException.</summary>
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
            if (call.HandlerException != null) return 0;
            try
            {
                if (call.Progress != null) call.Progress.Report(new TransferProgress(done, total));
                if (handler == null) return 0;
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
        // reaches only a call under way), then the outcome as an exception (read from the library
        // while the handle is held).
        void Run(string function, CancellationToken token, Body body, string fileName = null,
                 IProgress<TransferProgress> progress = null)
        {
            if (handle.IsClosed) throw new UnitClosedException(function);
            if (token.IsCancellationRequested) throw library.CancelledBefore(function, token);
            bool added = false;
            var saved = current;
            var call = new CallState { Unit = this, Token = token, Progress = progress };
            Exception error = null;
            try
            {
                try
                {
                    handle.DangerousAddRef(ref added);
                }
                catch (ObjectDisposedException)
                {
                    throw new UnitClosedException(function);  // closed by another thread since the check
                }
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
                int result;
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
                Noted(result);
                if (result != Results.Ok) error = library.Error(function, result, h, fileName, false, token);
            }
            finally
            {
                current = saved;
                if (added) handle.DangerousRelease();
            }
            if (call.HandlerException != null)
                throw new UnitCallbackException(function, call.HandlerException, error);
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

        /// <summary>The unit's next message, waiting up to 1000 ms (UnitMessageTimeoutException when
        /// none came).</summary>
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

        /// <summary>CatchRadioId(waitSeconds, longId: true): a 40-bit identifier, or null when none
        /// was caught.</summary>
        public ulong? CatchLongRadioId(byte waitSeconds = 5,
                                       CancellationToken cancellationToken = default(CancellationToken))
        {
            return CatchRadioId(waitSeconds, true, cancellationToken);
        }

        // Memory and files.

        /// <summary>Writes count bytes of data from offset to the unit's memory at address.</summary>
        public void WriteMemory(uint address, byte[] data, int offset, int count,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRange(data, offset, count);
            CheckRegion(address, count);
            WriteArray(address, data, offset, count, cancellationToken, null);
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
            ReadArray(address, buffer, offset, count, cancellationToken, null);
        }

        /// <summary>size bytes of the unit's memory at address.</summary>
        public byte[] ReadMemory(uint address, int size,
                                 CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckSize(address, size);
            var buffer = new byte[size];
            ReadArray(address, buffer, 0, size, cancellationToken, null);
            return buffer;
        }

        // The memory calls on part of an array, checked already: the array pinned for the call.
        void WriteArray(uint address, byte[] data, int offset, int count, CancellationToken token,
                        IProgress<TransferProgress> progress)
        {
            var pin = GCHandle.Alloc(data, GCHandleType.Pinned);
            try
            {
                IntPtr at = count == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(data, offset);
                Run("unithid_write_memory", token, h => library.WriteMemory(h, address, at, (uint)count), null,
                    progress);
            }
            finally
            {
                pin.Free();
            }
        }

        void ReadArray(uint address, byte[] buffer, int offset, int count, CancellationToken token,
                       IProgress<TransferProgress> progress)
        {
            var pin = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            try
            {
                IntPtr at = count == 0 ? IntPtr.Zero : Marshal.UnsafeAddrOfPinnedArrayElement(buffer, offset);
                Run("unithid_read_memory", token, h => library.ReadMemory(h, address, at, (uint)count), null,
                    progress);
            }
            finally
            {
                pin.Free();
            }
        }

        /// <summary>Copies the whole file at path into the unit's memory from address.</summary>
        public void WriteFromFile(string path, uint address,
                                  CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            WriteFile(path, address, cancellationToken, null);
        }

        /// <summary>Copies size bytes of memory from address into the file at path, replaced only when
        /// the whole region arrived intact.</summary>
        public void ReadToFile(string path, uint address, uint size,
                               CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            CheckRegion(address, size);
            ReadFile(path, address, size, cancellationToken, null);
        }

        void WriteFile(string path, uint address, CancellationToken token, IProgress<TransferProgress> progress)
        {
            Run("unithid_write_from_file", token, h => library.WriteFromFile(h, path, address), path, progress);
        }

        void ReadFile(string path, uint address, uint size, CancellationToken token,
                      IProgress<TransferProgress> progress)
        {
            Run("unithid_read_to_file", token, h => library.ReadToFile(h, path, address, size), path, progress);
        }

        static void CheckSize(uint address, int size)
        {
            if (size < 0) throw new ArgumentOutOfRangeException("size", "size must not be negative");
            CheckRegion(address, size);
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
}
