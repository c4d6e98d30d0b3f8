// SPDX-License-Identifier: MIT
// The memory calls on spans and memories: in the builds whose framework has Span<T> (the
// netstandard2.1 assembly, and the one built against Mono's own class library); the .NET Framework
// 4.5 assembly has the array forms only.

#if UNITHID_SPAN
using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace Unithid
{
    public sealed partial class Unit
    {
        /// <summary>Writes the bytes of data to the unit's memory at address.</summary>
        public unsafe void WriteMemory(uint address, ReadOnlySpan<byte> data,
                                       CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRegion(address, data.Length);
            fixed (byte* bytes = &MemoryMarshal.GetReference(data))
            {
                IntPtr at = data.Length == 0 ? IntPtr.Zero : (IntPtr)bytes;
                uint count = (uint)data.Length;
                Run("unithid_write_memory", cancellationToken, h => library.WriteMemory(h, address, at, count));
            }
        }

        /// <summary>Fills buffer with the unit's memory at address; after a failure it holds what arrived
        /// before it.</summary>
        public unsafe void ReadMemory(uint address, Span<byte> buffer,
                                      CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRegion(address, buffer.Length);
            fixed (byte* bytes = &MemoryMarshal.GetReference(buffer))
            {
                IntPtr at = buffer.Length == 0 ? IntPtr.Zero : (IntPtr)bytes;
                uint count = (uint)buffer.Length;
                Run("unithid_read_memory", cancellationToken, h => library.ReadMemory(h, address, at, count));
            }
        }

        /// <summary>Writes the bytes of data to the unit's memory at address, on a worker thread.</summary>
        public Task WriteMemoryAsync(uint address, ReadOnlyMemory<byte> data,
                                     [Nullable(2)] IProgress<TransferProgress> progress = null,
                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRegion(address, data.Length);
            return OnWorker(() => Pinned(data, at => Run("unithid_write_memory", cancellationToken,
                                                        h => library.WriteMemory(h, address, at, (uint)data.Length),
                                                        null, progress)));
        }

        /// <summary>Fills buffer with the unit's memory at address, on a worker thread; after a failure it
        /// holds what arrived before it.</summary>
        public Task ReadMemoryAsync(uint address, Memory<byte> buffer,
                                    [Nullable(2)] IProgress<TransferProgress> progress = null,
                                    CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRegion(address, buffer.Length);
            return OnWorker(() => Pinned(buffer, at => Run("unithid_read_memory", cancellationToken,
                                                          h => library.ReadMemory(h, address, at, (uint)buffer.Length),
                                                          null, progress)));
        }

        // body with the memory pinned, given its address (IntPtr.Zero when it is empty).
        static unsafe void Pinned(ReadOnlyMemory<byte> memory, Action<IntPtr> body)
        {
            using (var pin = memory.Pin())
                body(memory.Length == 0 ? IntPtr.Zero : (IntPtr)pin.Pointer);
        }
    }
}
#endif
