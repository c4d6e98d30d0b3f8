// SPDX-License-Identifier: MIT
// The library's functions as delegate types, its texts, and loading it (dlopen, or LoadLibraryExW on Windows).

using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Unithid
{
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
        public delegate int SystemErrorFn(IntPtr unit);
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

        // The folders of the package's own copies, for the process's platform, first to last: beside
        // this assembly (a program published for one platform), its runtimes/<rid>/native/ (a
        // program's output, where NuGet puts them), ../../runtimes/<rid>/native/ (the assembly used
        // from the package's own lib/<framework>/ folder) and, on Windows, its x64\ or x86\ folder.
        static List<string> PackageFolders()
        {
            var folders = new List<string>();
            string here = System.IO.Path.GetDirectoryName(typeof(Native).Assembly.Location) ?? "";
            if (here.Length == 0) return folders;
            string rid = (IsWindows ? "win-" : "linux-") + (IntPtr.Size == 8 ? "x64" : "x86");
            folders.Add(here);
            folders.Add(System.IO.Path.Combine(here, "runtimes", rid, "native"));
            folders.Add(System.IO.Path.Combine(System.IO.Path.Combine(here, "..", ".."), "runtimes", rid, "native"));
            if (IsWindows) folders.Add(System.IO.Path.Combine(here, IntPtr.Size == 8 ? "x64" : "x86"));
            return folders;
        }

        // A library by name: the package's own copy first (PackageFolders). Then, on Windows, the
        // program's folder and the system folders; then the folders of PATH that are absolute
        // paths. Never the current folder (nor a relative PATH entry, which is one): a DLL planted
        // where the program happens to run is not loaded. Each by its full path, with its own
        // folder searched for its DLLs (hidapi.dll). Elsewhere the system's loader. A path (from
        // UNITHID_LIBRARY): that file. The file taken is given in file.
        public static IntPtr Load(string name, out string file)
        {
            bool path = System.IO.Path.GetFileName(name) != name;
            if (!path)
            {
                foreach (var folder in PackageFolders())
                {
                    string beside = System.IO.Path.GetFullPath(System.IO.Path.Combine(folder, name));
                    if (!File.Exists(beside)) continue;
                    file = beside;
                    return IsWindows ? Checked(LoadLibraryExW(beside, IntPtr.Zero, LoadWithAlteredSearchPath), beside)
                                     : Opened(beside);
                }
            }
            if (!IsWindows)
            {
                IntPtr module = Opened(name);
                file = path ? name : LoadedFile(module, name);
                return module;
            }
            file = name;
            if (path)
                return Checked(LoadLibraryExW(name, IntPtr.Zero, LoadWithAlteredSearchPath), name);
            string here = System.IO.Path.GetDirectoryName(typeof(Native).Assembly.Location) ?? "";
            IntPtr found = LoadLibraryExW(name, IntPtr.Zero, LoadLibrarySearchDefaultDirs);
            if (found != IntPtr.Zero)
            {
                file = LoadedFile(found, name);
                return found;
            }
            int error = Marshal.GetLastWin32Error();
            if (error != ErrorModNotFound && error != ErrorInvalidParameter) return Checked(found, name, error);
            foreach (var entry in (Environment.GetEnvironmentVariable("PATH") ?? "").Split(';'))
            {
                string folder = entry.Trim().Trim('"');
                if (!IsAbsoluteFolder(folder)) continue;
                string candidate = System.IO.Path.Combine(folder, name);
                if (!File.Exists(candidate)) continue;
                file = candidate;
                return Checked(LoadLibraryExW(candidate, IntPtr.Zero, LoadWithAlteredSearchPath), candidate);
            }
            throw new DllNotFoundException(name + " not found beside " + (here.Length > 0 ? here : "the binding") +
                                           ", in the program's or the system's folders, or on PATH" +
                                           " (or a DLL it needs, such as hidapi.dll, is missing)");
        }

        static IntPtr Opened(string name)
        {
            IntPtr module = dlopen(name, RtldNow);
            if (module == IntPtr.Zero) throw new DllNotFoundException(name + ": " + Text(dlerror()));
            return module;
        }

        // The file a module taken by name came from: the module's own file name on Windows, the
        // file that holds unithid_version elsewhere.
        static string LoadedFile(IntPtr module, string name)
        {
            if (IsWindows)
            {
                var buffer = new StringBuilder(32768);
                int length = GetModuleFileNameW(module, buffer, buffer.Capacity);
                return length > 0 ? buffer.ToString(0, length) : name;
            }
            IntPtr symbol = dlsym(module, "unithid_version");
            DlInfo info;
            if (symbol == IntPtr.Zero || dladdr(symbol, out info) == 0 || info.FileName == IntPtr.Zero) return name;
            return System.IO.Path.GetFullPath(Text(info.FileName));
        }

        [StructLayout(LayoutKind.Sequential)]
        struct DlInfo
        {
            public IntPtr FileName, Base, SymbolName, SymbolAddress;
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
        [DllImport("libdl.so.2")]
        static extern int dladdr(IntPtr address, out DlInfo info);
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern int GetModuleFileNameW(IntPtr module, StringBuilder fileName, int size);
    }
}
