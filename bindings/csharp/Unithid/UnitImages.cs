// SPDX-License-Identifier: MIT
// Images on a unit: load, verify and dump raw, Intel HEX, S-record and ELF images, from a path
// or an array, into a path or an array, through the library's image calls (unithid_load_image
// and the rest), which read and write every format themselves. Progress comes as ProgressChanged
// over the whole image; a CancellationToken cancels, as for the other long calls.

using System;
using System.IO;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Unithid
{
    /// <summary>An image's format. Auto: a path's extension (.hex, .ihex; .srec, .s19, .s28,
    /// .s37; .elf, .axf; else raw), or an array's content.</summary>
    public enum ImageFormat
    {
        /// <summary>Chosen by a path's extension or an array's content.</summary>
        Auto = 0,
        /// <summary>The raw bytes of a region, loaded at a base address.</summary>
        Raw = 1,
        /// <summary>Intel HEX records.</summary>
        IntelHex = 2,
        /// <summary>Motorola S-records.</summary>
        SRecord = 3,
        /// <summary>ELF, its loadable segments by physical address (load and verify only).</summary>
        Elf = 4,
    }

    /// <summary>An image that is not valid (UNITHID_E_IMAGE): nothing was sent. Line: the line at
    /// fault, 0 where the format has none.</summary>
    [NullableContext(1)]
    public class UnitImageException : UnithidException
    {
        internal UnitImageException(UnithidException e, uint line)
            : base(e.Function, e.Result, e.Reason, e.ResultName, e.SystemError) { Line = line; }
        /// <summary>The line of the image at fault; 0 where its format has no lines.</summary>
        public uint Line { get; private set; }
    }

    /// <summary>The unit's memory differs from the image (UNITHID_E_DIFFERS): the first address
    /// that differs, the unit's byte there and the image's.</summary>
    [NullableContext(1)]
    public class UnitImageMismatchException : UnithidException
    {
        internal UnitImageMismatchException(UnithidException e, uint address, byte unitByte, byte imageByte)
            : base(e.Function, e.Result, e.Reason, e.ResultName, e.SystemError)
        {
            Address = address; UnitByte = unitByte; ImageByte = imageByte;
        }
        /// <summary>The first address at which the unit's memory differs from the image.</summary>
        public uint Address { get; private set; }
        /// <summary>The unit's byte at that address.</summary>
        public byte UnitByte { get; private set; }
        /// <summary>The image's byte at that address.</summary>
        public byte ImageByte { get; private set; }
    }

    public sealed partial class Unit
    {
        const int ImageFault = -14, ImageDiffers = -15, VerifyFlag = 1;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false,
                                  ThrowOnUnmappableChar = true)]
        delegate int LoadImageFn(IntPtr unit, string path, int format, uint address, int flags);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int LoadImageDataFn(IntPtr unit, IntPtr data, uint size, int format, uint address, int flags);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false,
                                  ThrowOnUnmappableChar = true)]
        delegate int VerifyImageFn(IntPtr unit, string path, int format, uint address);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int VerifyImageDataFn(IntPtr unit, IntPtr data, uint size, int format, uint address);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl, CharSet = CharSet.Ansi, BestFitMapping = false,
                                  ThrowOnUnmappableChar = true)]
        delegate int DumpImageFn(IntPtr unit, string path, int format, uint address, uint size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int WriteFn(IntPtr user, IntPtr data, uint size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int DumpImageToFn(IntPtr unit, WriteFn write, IntPtr user, int format, uint address, uint size);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate uint ImageLineFn(IntPtr unit);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate int ImageDifferenceFn(IntPtr unit, out uint address, out byte unitByte, out byte imageByte);

        // The image calls of the library, looked up once per unit.
        sealed class ImageCalls
        {
            public LoadImageFn Load; public LoadImageDataFn LoadData;
            public VerifyImageFn Verify; public VerifyImageDataFn VerifyData;
            public DumpImageFn Dump; public DumpImageToFn DumpTo;
            public ImageLineFn Line; public ImageDifferenceFn Difference;
        }
        ImageCalls images;

        ImageCalls Images()
        {
            if (images != null) return images;
            var m = library.Module;
            images = new ImageCalls
            {
                Load = Get<LoadImageFn>(m, "unithid_load_image"), LoadData = Get<LoadImageDataFn>(m, "unithid_load_image_data"),
                Verify = Get<VerifyImageFn>(m, "unithid_verify_image"),
                VerifyData = Get<VerifyImageDataFn>(m, "unithid_verify_image_data"),
                Dump = Get<DumpImageFn>(m, "unithid_dump_image"), DumpTo = Get<DumpImageToFn>(m, "unithid_dump_image_to"),
                Line = Get<ImageLineFn>(m, "unithid_image_line"), Difference = Get<ImageDifferenceFn>(m, "unithid_image_difference"),
            };
            return images;
        }

        static T Get<T>(IntPtr module, string function) where T : class
        {
            IntPtr entry = Native.Symbol(module, function);
            if (entry == IntPtr.Zero)
                throw new EntryPointNotFoundException("the library has no " + function + ": no image calls");
            return (T)(object)Marshal.GetDelegateForFunctionPointer(entry, typeof(T));
        }

        // Runs an image call; an image at fault or a difference is thrown as its own exception,
        // its details read while the handle was held.
        void RunImage(string function, CancellationToken token, Body body, string fileName)
        {
            var calls = Images();
            uint line = 0, at = 0;
            byte unitByte = 0, imageByte = 0;
            try
            {
                Run(function, token, h =>
                {
                    int result = body(h);
                    if (result == ImageFault) line = calls.Line(h);
                    if (result == ImageDiffers) calls.Difference(h, out at, out unitByte, out imageByte);
                    return result;
                }, fileName);
            }
            catch (UnithidException e)
            {
                if (e.Result == ImageFault) throw new UnitImageException(e, line);
                if (e.Result == ImageDiffers) throw new UnitImageMismatchException(e, at, unitByte, imageByte);
                throw;
            }
        }

        void RunOnArray(string function, byte[] image, CancellationToken token, Func<IntPtr, IntPtr, int> call)
        {
            if (image == null) throw new ArgumentNullException("image");
            var pin = GCHandle.Alloc(image, GCHandleType.Pinned);
            try
            {
                IntPtr at = image.Length == 0 ? IntPtr.Zero : pin.AddrOfPinnedObject();
                RunImage(function, token, h => call(h, at), null);
            }
            finally
            {
                pin.Free();
            }
        }

        /// <summary>Loads the image at path into the unit's memory: a raw image whole at
        /// baseAddress, the others at their own addresses moved by it. It is checked whole before
        /// anything is sent (UnitImageException names its line); with verify it is read back and
        /// compared (UnitImageMismatchException names the first address that differs).</summary>
        public void LoadImage(string path, ImageFormat format = ImageFormat.Auto, uint baseAddress = 0,
                              bool verify = false, CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            var calls = Images();
            RunImage("unithid_load_image", cancellationToken,
                     h => calls.Load(h, path, (int)format, baseAddress, verify ? VerifyFlag : 0), path);
        }

        /// <summary>The same, from the image's bytes.</summary>
        public void LoadImage(byte[] image, ImageFormat format = ImageFormat.Auto, uint baseAddress = 0,
                              bool verify = false, CancellationToken cancellationToken = default(CancellationToken))
        {
            var calls = Images();
            RunOnArray("unithid_load_image_data", image, cancellationToken,
                       (h, at) => calls.LoadData(h, at, (uint)image.Length, (int)format, baseAddress, verify ? VerifyFlag : 0));
        }

        /// <summary>Compares the unit's memory with the image at path; writes nothing.</summary>
        public void VerifyImage(string path, ImageFormat format = ImageFormat.Auto, uint baseAddress = 0,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            var calls = Images();
            RunImage("unithid_verify_image", cancellationToken, h => calls.Verify(h, path, (int)format, baseAddress), path);
        }

        /// <summary>The same, against the image's bytes.</summary>
        public void VerifyImage(byte[] image, ImageFormat format = ImageFormat.Auto, uint baseAddress = 0,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            var calls = Images();
            RunOnArray("unithid_verify_image_data", image, cancellationToken,
                       (h, at) => calls.VerifyData(h, at, (uint)image.Length, (int)format, baseAddress));
        }

        /// <summary>Writes size bytes of memory from address into the file at path as an image of
        /// format (Raw, IntelHex, SRecord; Auto by its extension), replaced only once whole.</summary>
        public void DumpImage(string path, uint address, uint size, ImageFormat format = ImageFormat.Auto,
                              CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckPath(path);
            CheckRegion(address, size);
            if (format == ImageFormat.Elf) throw new ArgumentException("a dump is raw, Intel HEX or S-record", "format");
            var calls = Images();
            RunImage("unithid_dump_image", cancellationToken, h => calls.Dump(h, path, (int)format, address, size), path);
        }

        /// <summary>The same into the bytes returned (Auto is Raw here).</summary>
        public byte[] DumpImage(uint address, uint size, ImageFormat format = ImageFormat.Raw,
                                CancellationToken cancellationToken = default(CancellationToken))
        {
            CheckRegion(address, size);
            if (format == ImageFormat.Elf) throw new ArgumentException("a dump is raw, Intel HEX or S-record", "format");
            var calls = Images();
            var output = new MemoryStream();
            WriteFn write = (user, data, length) =>
            {
                var chunk = new byte[length];
                Marshal.Copy(data, chunk, 0, (int)length);
                output.Write(chunk, 0, chunk.Length);
                return 0;
            };
            int code = format == ImageFormat.Auto ? (int)ImageFormat.Raw : (int)format;
            RunImage("unithid_dump_image_to", cancellationToken,
                     h => calls.DumpTo(h, write, IntPtr.Zero, code, address, size), null);
            GC.KeepAlive(write);
            return output.ToArray();
        }
    }
}
