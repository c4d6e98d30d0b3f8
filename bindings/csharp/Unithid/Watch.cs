// SPDX-License-Identifier: MIT
// A watch of the bus: the units present, then each arrival and departure.

using System.Runtime.CompilerServices;
using System;
using System.Collections.Generic;
using System.Threading;
using System.Threading.Tasks;

namespace Unithid
{
    /// <summary>A watch of the bus (unithid_watch_*): Next gives an event for each unit on the bus when
    /// the watch was opened (as arrivals), then for each unit that arrives or leaves.</summary>
    /// <remarks>
    /// <code>
    /// using (var watch = Watch.Open(sim: true))
    ///     foreach (var e in watch.Events(cancellation.Token))   // ends when the token is cancelled
    ///         Console.WriteLine(e);
    /// </code>
    /// A cancelled token ends a wait under way at once (unithid_watch_cancel). One thread at a time
    /// waits on a watch; Dispose from another ends its wait first.
    /// </remarks>
    [NullableContext(1)]
    public sealed class Watch : IDisposable
    {
        readonly Library library;
        readonly Since13 functions;
        IntPtr handle;
        readonly object gate = new object();

        Watch(Library library, IntPtr handle)
        {
            this.library = library;
            functions = library.Since13;
            this.handle = handle;
        }

        /// <summary>Starts watching the bus. sim: the simulated one (see <see cref="Unit.Open(string,bool)"/>).</summary>
        public static Watch Open(bool sim = false)
        {
            var library = Library.Get(sim);
            IntPtr raw;
            int result = library.Since13.WatchOpen(out raw);
            if (result != Results.Ok)
                throw library.Error("unithid_watch_open", result, IntPtr.Zero, null, false, CancellationToken.None);
            return new Watch(library, raw);
        }

        /// <summary>The next event within timeout (TimeSpan.Zero: only a look; Timeout.InfiniteTimeSpan:
        /// until one comes), or null when none came. A cancelled token throws
        /// OperationCanceledException.</summary>
        [return: Nullable(2)]
        public UnitEvent Next(TimeSpan timeout, CancellationToken cancellationToken = default(CancellationToken))
        {
            cancellationToken.ThrowIfCancellationRequested();
            IntPtr h = Handle();
            uint ms = timeout == Timeout.InfiniteTimeSpan ? Since13.WaitDefault - 1
                    : (uint)Math.Min(Math.Max(timeout.TotalMilliseconds, 0), Since13.WaitDefault - 1);
            NativeEvent e;
            int result;
            using (cancellationToken.Register(() => functions.WatchCancel(h)))
                result = functions.WatchNext(h, ms, out e);
            if (result == Results.Ok) return new UnitEvent(e.Kind == Since13.Arrived, e.Unit.ToUnitInfo());
            if (result == Results.Timeout) return null;
            if (result == Results.Cancelled)
            {
                cancellationToken.ThrowIfCancellationRequested();
                throw new OperationCanceledException("the watch was cancelled");
            }
            throw library.Error("unithid_watch_next", result, IntPtr.Zero, null, false, cancellationToken);
        }

        /// <summary>The next event, waiting until one comes, on a thread of the pool.</summary>
        public Task<UnitEvent> NextAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return Task.Run(() => Next(Timeout.InfiniteTimeSpan, cancellationToken), cancellationToken);
        }

        /// <summary>Every event as it comes, until the token is cancelled (the enumeration then ends).</summary>
        public IEnumerable<UnitEvent> Events(CancellationToken cancellationToken = default(CancellationToken))
        {
            while (!cancellationToken.IsCancellationRequested)
            {
                UnitEvent e;
                try { e = Next(Timeout.InfiniteTimeSpan, cancellationToken); }
                catch (OperationCanceledException) { yield break; }
                if (e != null) yield return e;
            }
        }

        /// <summary>A file descriptor (POSIX) or event handle (Windows) that an event loop may wait on
        /// before Next(TimeSpan.Zero); -1 where the system gives no word and the watch polls.</summary>
        public long Descriptor { get { return (long)functions.WatchDescriptor(Handle()); } }

        IntPtr Handle()
        {
            lock (gate)
            {
                if (handle == IntPtr.Zero) throw new ObjectDisposedException("Watch");
                return handle;
            }
        }

        /// <summary>Stops watching; a wait under way on another thread ends first.</summary>
        public void Dispose()
        {
            IntPtr h;
            lock (gate)
            {
                h = handle;
                handle = IntPtr.Zero;
            }
            if (h != IntPtr.Zero) functions.WatchClose(h);
            GC.SuppressFinalize(this);
        }

        /// <summary>Closes the watch if Dispose was not called.</summary>
        ~Watch()
        {
            if (handle != IntPtr.Zero) functions.WatchClose(handle);
        }
    }
}
