// SPDX-License-Identifier: MIT
// The exceptions of the binding.

using System;
using System.IO;

namespace Unithid
{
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
}
