// SPDX-License-Identifier: MIT
// The exceptions of the binding, and the one table that gives each failure of the library its
// exception. The classes are the Python package's, by the same names ("Unit" before them, and
// "Exception" for "Error"); a cancel is an OperationCanceledException and a call on a closed unit
// an ObjectDisposedException, as .NET has them.

using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.CompilerServices;
using System.Threading;

[assembly: InternalsVisibleTo("UnitTest")]

namespace Unithid
{
    /// <summary>A call of the library that failed: the function, its result, the library's reason and
    /// the system's error.</summary>
    [NullableContext(1)]
    public class UnithidException : IOException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name.</summary>
        public UnithidException(string function, int result, string reason, string resultName)
            : this(function, result, reason, resultName, 0) { }

        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnithidException(string function, int result, string reason, string resultName, int systemError)
            : this(function, result, reason, resultName, systemError, null) { }

        internal UnithidException(string function, int result, string reason, string resultName, int systemError,
                                  string fileName)
            : base(ErrorTable.Message(function, resultName, reason, fileName))
        {
            Function = function; Result = result; Reason = reason; ResultName = resultName;
            SystemError = systemError;
        }
        /// <summary>The library function, such as "unithid_read_memory".</summary>
        public string Function { get; private set; }
        /// <summary>The library's result (negative, or 256 + the unit's status byte).</summary>
        public int Result { get; private set; }
        /// <summary>The library's one line on why the call failed.</summary>
        public string Reason { get; private set; }
        /// <summary>The result's name, such as "UNITHID_E_TIMEOUT" or "unit status 3".</summary>
        public string ResultName { get; private set; }
        /// <summary>The system's error behind the failure (unithid_system_error): errno on Linux, the
        /// Windows error code on Windows; 0 where the system gave none.</summary>
        public int SystemError { get; private set; }
    }

    /// <summary>No unit could be opened: none there, not openable by this user, or already open.</summary>
    [NullableContext(1)]
    public class UnitConnectException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name.</summary>
        public UnitConnectException(string function, int result, string reason, string name)
            : base(function, result, reason, name) { }
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitConnectException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
    }

    /// <summary>The unit left the bus (Result Gone), during the call or before it: Unit.Gone is true.</summary>
    [NullableContext(1)]
    public class UnitGoneException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitGoneException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
    }

    /// <summary>A call on the unit from an event handler of a call on the same unit (Result Busy).</summary>
    [NullableContext(1)]
    public class UnitBusyException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitBusyException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
    }

    /// <summary>A reply, or a message, did not come in time.</summary>
    [NullableContext(1)]
    public class UnitTimeoutException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name.</summary>
        public UnitTimeoutException(string function, int result, string reason, string name)
            : base(function, result, reason, name) { }
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitTimeoutException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
    }

    /// <summary>ReadMessage: no message came within 1000 ms.</summary>
    [NullableContext(1)]
    public class UnitMessageTimeoutException : UnitTimeoutException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitMessageTimeoutException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
    }

    /// <summary>A reply without its marker, or data or a reply that failed its checksum.</summary>
    [NullableContext(1)]
    public class UnitProtocolException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitProtocolException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
    }

    /// <summary>The unit refused the command with its own status byte.</summary>
    [NullableContext(1)]
    public class UnitStatusException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name.</summary>
        public UnitStatusException(string function, int result, string reason, string name)
            : base(function, result, reason, name) { }
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the system's error.</summary>
        public UnitStatusException(string function, int result, string reason, string name, int systemError)
            : base(function, result, reason, name, systemError) { }
        /// <summary>The unit's status byte.</summary>
        public int Status { get { return Result - Results.StatusBase; } }
    }

    /// <summary>A file could not be opened, read or written; FileName names it. The narrower classes
    /// follow from SystemError.</summary>
    [NullableContext(1)]
    public class UnitFileException : UnithidException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the file.</summary>
        public UnitFileException(string function, int result, string reason, string name, string fileName)
            : this(function, result, reason, name, fileName, 0) { }
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the file, the system's error.</summary>
        public UnitFileException(string function, int result, string reason, string name, string fileName,
                                 int systemError)
            : base(function, result, reason, name, systemError, fileName)
        {
            FileName = fileName;
        }
        /// <summary>The file of the call.</summary>
        public string FileName { get; private set; }
    }

    /// <summary>The file (or, for a file to be written, its folder) does not exist.</summary>
    [NullableContext(1)]
    public class UnitFileMissingException : UnitFileException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the file, the system's error.</summary>
        public UnitFileMissingException(string function, int result, string reason, string name, string fileName,
                                        int systemError)
            : base(function, result, reason, name, fileName, systemError) { }
    }

    /// <summary>The file (or, for a file to be written, its folder) may not be opened by this user.</summary>
    [NullableContext(1)]
    public class UnitFilePermissionException : UnitFileException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the file, the system's error.</summary>
        public UnitFilePermissionException(string function, int result, string reason, string name,
                                           string fileName, int systemError)
            : base(function, result, reason, name, fileName, systemError) { }
    }

    /// <summary>The path names a folder (where the system says so: on Windows that is a refusal,
    /// UnitFilePermissionException).</summary>
    [NullableContext(1)]
    public class UnitFileIsADirectoryException : UnitFileException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the file, the system's error.</summary>
        public UnitFileIsADirectoryException(string function, int result, string reason, string name,
                                             string fileName, int systemError)
            : base(function, result, reason, name, fileName, systemError) { }
    }

    /// <summary>The call was cancelled, whichever way: a cancelled CancellationToken (then
    /// CancellationToken is that token), Unit.Cancel, or ProgressEventArgs.Cancel.</summary>
    [NullableContext(1)]
    public class UnitCancelledException : OperationCanceledException
    {
        /// <summary>The exception of a failed call: the library function, its result, the library's reason,
        /// the result's name, the token of the cancel.</summary>
        public UnitCancelledException(string function, int result, string reason, string name,
                                      CancellationToken token)
            : base(ErrorTable.Message(function, name, reason, null), token)
        {
            Function = function; Result = result; Reason = reason; ResultName = name;
        }
        /// <summary>The library function, such as "unithid_read_memory".</summary>
        public string Function { get; private set; }
        /// <summary>Results.Cancelled.</summary>
        public int Result { get; private set; }
        /// <summary>The library's one line on how far the call got.</summary>
        public string Reason { get; private set; }
        /// <summary>"UNITHID_CANCELLED".</summary>
        public string ResultName { get; private set; }
    }

    /// <summary>A call on a unit that is closed (Dispose was called), thrown at once.</summary>
    [NullableContext(1)]
    public class UnitClosedException : ObjectDisposedException
    {
        /// <summary>The exception of a call on a closed unit, naming the library function it would have
        /// made.</summary>
        public UnitClosedException(string function)
            : base("Unit", function + ": the unit is closed")
        {
            Function = function;
        }
        /// <summary>The library function the call would have made.</summary>
        public string Function { get; private set; }
    }

    /// <summary>A LineReceived or ProgressChanged handler threw while a call ran. The call went on
    /// to its end without further events; the handler's exception is InnerException, and the
    /// exception of the call's own failure, if it failed, is CallError (a UnithidException, or a
    /// UnitCancelledException).</summary>
    [NullableContext(1)]
    public class UnitCallbackException : Exception
    {
        /// <summary>The exception of a call whose handler threw: the library function, the handler's
        /// exception and the call's own failure, or null.</summary>
        public UnitCallbackException(string function, Exception handlerException, [Nullable(2)] Exception callError)
            : base("an event handler threw during " + function + "; the call " +
                   (callError == null ? "succeeded" : "failed: " + callError.Message), handlerException)
        {
            Function = function; CallError = callError;
        }
        /// <summary>The library function of the call.</summary>
        public string Function { get; private set; }
        /// <summary>The call's own failure (a UnithidException or UnitCancelledException), or null
        /// when it succeeded.</summary>
        [Nullable(2)]
        public Exception CallError { get; private set; }
    }

    /// <summary>A failed call, as the library told it.</summary>
    sealed class Failure
    {
        public string Function;
        public int Result;
        public string Reason = "";
        public string ResultName = "";
        public int SystemError;
        /// <summary>The file of a file call, else null.</summary>
        public string FileName;
        /// <summary>unithid_open: every failure is a UnitConnectException.</summary>
        public bool Opening;
        /// <summary>The call's token, for a cancel that it asked for.</summary>
        public CancellationToken Token;
        /// <summary>Whether SystemError is a Windows error code (else an errno value).</summary>
        public bool Windows = Native.IsWindows;
    }

    /// <summary>The exception of each failure.</summary>
    static class ErrorTable
    {
        delegate Exception Row(Failure f);

        // One row per result. A unit's status is a UnitStatusException, a result not listed a
        // UnithidException; every failure to open a unit is a UnitConnectException.
        static readonly Dictionary<int, Row> byResult = new Dictionary<int, Row>
        {
            { Results.NoUnit, f => new UnitConnectException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.Open, f => new UnitConnectException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.Busy, f => new UnitBusyException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.Timeout, f => f.Function == "unithid_read_message"
                  ? new UnitMessageTimeoutException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError)
                  : new UnitTimeoutException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.Protocol, f => new UnitProtocolException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.Checksum, f => new UnitProtocolException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.File, FileFailure },
            { Results.Gone, f => new UnitGoneException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError) },
            { Results.Cancelled, f => new UnitCancelledException(f.Function, f.Result, f.Reason, f.ResultName,
                                                                 f.Token.IsCancellationRequested ? f.Token
                                                                                                 : CancellationToken.None) },
        };

        enum FileKind { Missing, Permission, Directory }

        // A file call's UnitFileException, narrowed by the system's error: errno values (the same on
        // Linux, the BSDs and macOS), or Windows error codes.
        static readonly Dictionary<int, FileKind> errnoKinds = new Dictionary<int, FileKind>
        {
            { 2, FileKind.Missing },     // ENOENT
            { 1, FileKind.Permission },  // EPERM
            { 13, FileKind.Permission }, // EACCES
            { 21, FileKind.Directory },  // EISDIR
        };
        static readonly Dictionary<int, FileKind> windowsKinds = new Dictionary<int, FileKind>
        {
            { 2, FileKind.Missing },     // ERROR_FILE_NOT_FOUND
            { 3, FileKind.Missing },     // ERROR_PATH_NOT_FOUND
            { 5, FileKind.Permission },  // ERROR_ACCESS_DENIED
        };

        static Exception FileFailure(Failure f)
        {
            if (f.FileName == null) return new UnithidException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError);
            FileKind kind;
            if (!(f.Windows ? windowsKinds : errnoKinds).TryGetValue(f.SystemError, out kind))
                return new UnitFileException(f.Function, f.Result, f.Reason, f.ResultName, f.FileName, f.SystemError);
            switch (kind)
            {
                case FileKind.Missing:
                    return new UnitFileMissingException(f.Function, f.Result, f.Reason, f.ResultName, f.FileName, f.SystemError);
                case FileKind.Permission:
                    return new UnitFilePermissionException(f.Function, f.Result, f.Reason, f.ResultName, f.FileName,
                                                           f.SystemError);
                default:
                    return new UnitFileIsADirectoryException(f.Function, f.Result, f.Reason, f.ResultName, f.FileName,
                                                             f.SystemError);
            }
        }

        /// <summary>The exception of a failed call.</summary>
        public static Exception For(Failure f)
        {
            if (f.Opening) return new UnitConnectException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError);
            if (Results.IsStatus(f.Result))
                return new UnitStatusException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError);
            Row row;
            if (byResult.TryGetValue(f.Result, out row)) return row(f);
            return new UnithidException(f.Function, f.Result, f.Reason, f.ResultName, f.SystemError);
        }

        public static string Message(string function, string resultName, string reason, string fileName)
        {
            reason = reason ?? "";
            string text = function + " failed (" + resultName + ")" + (reason.Length > 0 ? ": " + reason : "");
            if (fileName != null && !reason.Contains(fileName)) text += " (" + fileName + ")";
            return text;
        }
    }
}
