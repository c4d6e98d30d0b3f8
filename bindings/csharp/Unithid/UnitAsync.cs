// SPDX-License-Identifier: MIT
// The *Async forms of the unit's calls: each runs the call on a thread of its own, and its task
// completes once the library's call has ended.

using System;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;

namespace Unithid
{
    public sealed partial class Unit
    {
        // Runs body on a thread of its own (a long call waits on the unit, not on the thread pool's
        // queue). An async method, so that a cancel, an OperationCanceledException, leaves the task
        // Canceled with that very exception in it: awaiting it throws the UnitCancelledException with
        // its Function, Result and Reason, whichever way the call was cancelled.
        static async Task<T> OnWorker<T>(Func<T> body)
        {
            return await Task.Factory.StartNew(body, CancellationToken.None,
                                               TaskCreationOptions.LongRunning | TaskCreationOptions.DenyChildAttach,
                                               TaskScheduler.Default).ConfigureAwait(false);
        }

        static async Task OnWorker(Action body)
        {
            await Task.Factory.StartNew(body, CancellationToken.None,
                                        TaskCreationOptions.LongRunning | TaskCreationOptions.DenyChildAttach,
                                        TaskScheduler.Default).ConfigureAwait(false);
        }

        // Control commands.

        /// <summary>ResetUnit on a worker thread. A token cancelled before the call begins cancels it
        /// (a command is one report: once sent, it is not cancelled).</summary>
        public Task ResetUnitAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return OnWorker(() => Run("unithid_reset_unit", cancellationToken, h => library.ResetUnit(h)));
        }

        /// <summary>RefreshParameters on a worker thread (see <see cref="ResetUnitAsync"/>).</summary>
        public Task RefreshParametersAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return OnWorker(() => Run("unithid_refresh_parameters", cancellationToken,
                                      h => library.RefreshParameters(h)));
        }

        /// <summary>RtcUpdate on a worker thread (see <see cref="ResetUnitAsync"/>).</summary>
        public Task RtcUpdateAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return OnWorker(() => Run("unithid_rtc_update", cancellationToken, h => library.RtcUpdate(h)));
        }

        /// <summary>SendMessage on a worker thread (see <see cref="ResetUnitAsync"/>).</summary>
        public Task SendMessageAsync(uint first, uint second,
                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            return OnWorker(() => Run("unithid_send_message", cancellationToken,
                                      h => library.SendMessage(h, first, second)));
        }

        /// <summary>ReadMessage on a worker thread: the unit's next message, waiting up to 1000 ms.</summary>
        public Task<Message> ReadMessageAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return OnWorker(() => ReadMessage(cancellationToken));
        }

        /// <summary>CatchRadioId on a worker thread: 16 bits, or 40 with longId; null when none was
        /// caught.</summary>
        public Task<ulong?> CatchRadioIdAsync(byte waitSeconds = 5, bool longId = false,
                                              CancellationToken cancellationToken = default(CancellationToken))
        {
            return OnWorker(() => CatchRadioId(waitSeconds, longId, cancellationToken));
        }

        /// <summary>CatchRadioIdAsync(waitSeconds, longId: true).</summary>
        public Task<ulong?> CatchLongRadioIdAsync(byte waitSeconds = 5,
                                                  CancellationToken cancellationToken = default(CancellationToken))
        {
            return CatchRadioIdAsync(waitSeconds, true, cancellationToken);
        }

        // Memory and files: progress, if given, gets a TransferProgress at least every 4096 bytes and at
        // the end; Progress<T> made on a UI thread reports there.

        /// <summary>size bytes of the unit's memory at address, read on a worker thread.</summary>
        public Task<byte[]> ReadMemoryAsync(uint address, int size,
                                            [Nullable(2)] IProgress<TransferProgress> progress = null,
                                            CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckSize(address, size);
            return OnWorker(() =>
            {
                var buffer = new byte[size];
                ReadArray(address, buffer, 0, size, cancellationToken, progress);
                return buffer;
            });
        }

        /// <summary>Reads count bytes of the unit's memory at address into buffer from offset, on a
        /// worker thread; after a failure the buffer holds what arrived before it.</summary>
        public Task ReadMemoryAsync(uint address, byte[] buffer, int offset, int count,
                                    [Nullable(2)] IProgress<TransferProgress> progress = null,
                                    CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRange(buffer, offset, count);
            CheckRegion(address, count);
            return OnWorker(() => ReadArray(address, buffer, offset, count, cancellationToken, progress));
        }

        /// <summary>Writes all of data to the unit's memory at address, on a worker thread.</summary>
        public Task WriteMemoryAsync(uint address, byte[] data,
                                     [Nullable(2)] IProgress<TransferProgress> progress = null,
                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            if (data == null) throw new ArgumentNullException("data");
            return WriteMemoryAsync(address, data, 0, data.Length, progress, cancellationToken);
        }

        /// <summary>Writes count bytes of data from offset to the unit's memory at address, on a worker
        /// thread.</summary>
        public Task WriteMemoryAsync(uint address, byte[] data, int offset, int count,
                                     [Nullable(2)] IProgress<TransferProgress> progress = null,
                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRange(data, offset, count);
            CheckRegion(address, count);
            return OnWorker(() => WriteArray(address, data, offset, count, cancellationToken, progress));
        }

        /// <summary>WriteFromFile on a worker thread: the whole file at path into the unit's memory from
        /// address.</summary>
        public Task WriteFromFileAsync(string path, uint address,
                                       [Nullable(2)] IProgress<TransferProgress> progress = null,
                                       CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            return OnWorker(() => WriteFile(path, address, cancellationToken, progress));
        }

        /// <summary>ReadToFile on a worker thread: size bytes of memory from address into the file at
        /// path, replaced only when the whole region arrived intact.</summary>
        public Task ReadToFileAsync(string path, uint address, uint size,
                                    [Nullable(2)] IProgress<TransferProgress> progress = null,
                                    CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            CheckRegion(address, size);
            return OnWorker(() => ReadFile(path, address, size, cancellationToken, progress));
        }
    }
}
