// SPDX-License-Identifier: MIT
// The errors of the binding, and the one table that gives each failure of
// the library its class. The classes are the Python package's and the C#
// binding's, named as the C# ones with "Error" for "Exception".
'use strict';

const RESULTS = {
  OK: 0, ARGUMENT: -1, NO_UNIT: -2, OPEN: -3, BUSY: -4, WRITE: -5, READ: -6, TIMEOUT: -7, PROTOCOL: -8,
  CHECKSUM: -9, FILE: -10, NO_MEMORY: -11, CANCELLED: -12, SYSTEM: -13, IMAGE: -14, DIFFERS: -15,
  NESTED: -16, GONE: -17, STATUS_BASE: 256,
};

const isStatus = (result) => result > RESULTS.STATUS_BASE && result <= RESULTS.STATUS_BASE + 255;

function message(fn, code, reason, path) {
  let text = `${fn} failed (${code})${reason ? ': ' + reason : ''}`;
  if (path !== undefined && !(reason || '').includes(path)) text += ` (${path})`;
  return text;
}

/**
 * A call of the library that failed. code: the result's name
 * ("UNITHID_E_TIMEOUT", "unit status 3"); result: the library's number;
 * reason: its one line on why; errno: the system's error behind it (errno on
 * Linux, the Windows error code on Windows; 0 where the system gave none);
 * function: the library function.
 */
class UnithidError extends Error {
  constructor(fn, result, code, reason, errno = 0, options = {}) {
    super(message(fn, code, reason, options.path), options.cause === undefined ? undefined : { cause: options.cause });
    this.name = new.target.name;
    this.function = fn;
    this.result = result;
    this.code = code;
    this.reason = reason;
    this.errno = errno;
    if (options.path !== undefined) this.path = options.path;
  }
}

/** No unit could be opened: none there, not openable by this user, or open already. */
class UnitConnectError extends UnithidError {}
/** A call on the unit from a callback of a call on the same unit. */
class UnitBusyError extends UnithidError {}
/** A reply, or a message, did not come in time. */
class UnitTimeoutError extends UnithidError {}
/** readMessage: no message came within 1000 ms. */
class UnitMessageTimeoutError extends UnitTimeoutError {}
/** A reply without its marker, or data that failed its checksum. */
class UnitProtocolError extends UnithidError {}
/**
 * The call was cancelled, whichever way: its AbortSignal (cause: the
 * signal's reason), unit.cancel(), or an onProgress callback that returned
 * true. Its name is "AbortError", as Node's own APIs name an abort.
 */
class UnitCancelledError extends UnithidError {
  constructor(...args) {
    super(...args);
    this.name = 'AbortError';
  }
}
/** The unit refused the command with its own status byte, in status. */
class UnitStatusError extends UnithidError {
  get status() { return this.result - RESULTS.STATUS_BASE; }
}
/** A file could not be opened, read or written; path names it. */
class UnitFileError extends UnithidError {}
/** The file (or, for one to be written, its folder) does not exist. */
class UnitFileMissingError extends UnitFileError {}
/** The file (or its folder) may not be opened by this user. */
class UnitFilePermissionError extends UnitFileError {}
/** The path names a folder. */
class UnitFileIsADirectoryError extends UnitFileError {}

/**
 * The unit left the bus, during the call or before it: every later call
 * on the unit fails so too (unit.gone is true). Close it, and open it
 * again ("serial:..." or "port:...") once it is back.
 */
class UnitGoneError extends UnithidError {}
/** An image that is not valid (UNITHID_E_IMAGE): nothing was sent. line: the line at fault, 0 where none. */
class UnitImageError extends UnithidError {
  constructor(fn, result, code, reason, errno, options = {}) {
    super(fn, result, code, reason, errno, options);
    this.line = options.line ?? 0;
  }
}
/**
 * The unit's memory differs from the image (UNITHID_E_DIFFERS): address,
 * unitByte and imageByte of the first byte that differs.
 */
class UnitImageMismatchError extends UnithidError {
  constructor(fn, result, code, reason, errno, options = {}) {
    super(fn, result, code, reason, errno, options);
    this.address = options.address ?? 0;
    this.unitByte = options.unitByte ?? 0;
    this.imageByte = options.imageByte ?? 0;
  }
}

/** A call on a unit that is closed (or closing), refused at once. */
class UnitClosedError extends Error {
  constructor(fn) {
    super(`${fn}: the unit is closed`);
    this.name = 'UnitClosedError';
    this.code = 'UNITHID_CLOSED';
    this.function = fn;
  }
}

/**
 * An onProgress callback or a 'line' or 'progress' listener threw while a
 * call ran. The call went on to its end without further callbacks; cause is
 * what was thrown, callError the call's own error if it failed, value what
 * it gave if it succeeded.
 */
class UnitCallbackError extends Error {
  constructor(fn, cause, callError, value) {
    super(`a callback threw during ${fn}; the call ${callError ? 'failed: ' + callError.message : 'succeeded'}`,
          { cause });
    this.name = 'UnitCallbackError';
    this.code = 'UNITHID_CALLBACK';
    this.function = fn;
    this.callError = callError;
    this.value = value;
  }
}

// A file failure's class, narrowed by the system's error: errno values on
// Linux (ENOENT, EPERM, EACCES, EISDIR), Windows error codes on Windows.
const ERRNO_CLASSES = { 2: UnitFileMissingError, 1: UnitFilePermissionError, 13: UnitFilePermissionError,
                        21: UnitFileIsADirectoryError };
const WINDOWS_CLASSES = { 2: UnitFileMissingError, 3: UnitFileMissingError, 5: UnitFilePermissionError };

// One row per result; a unit's status is a UnitStatusError, a result not
// listed a UnithidError, every failure to open a unit a UnitConnectError.
const BY_RESULT = {
  [RESULTS.NO_UNIT]: UnitConnectError,
  [RESULTS.OPEN]: UnitConnectError,
  [RESULTS.BUSY]: UnitBusyError,
  [RESULTS.TIMEOUT]: UnitTimeoutError,
  [RESULTS.PROTOCOL]: UnitProtocolError,
  [RESULTS.CHECKSUM]: UnitProtocolError,
  [RESULTS.FILE]: UnitFileError,
  [RESULTS.CANCELLED]: UnitCancelledError,
  [RESULTS.IMAGE]: UnitImageError,
  [RESULTS.DIFFERS]: UnitImageMismatchError,
  [RESULTS.GONE]: UnitGoneError,
};

/**
 * The error of a failed call. failure: { fn, result, code, reason, errno,
 * path (a file call's), opening, windows, cause, and an image call's line,
 * address, unitByte, imageByte }.
 */
function errorFor(failure) {
  const { fn, result, code, reason, errno = 0, path, opening = false, cause, line, address, unitByte, imageByte } =
    failure;
  const windows = failure.windows ?? process.platform === 'win32';
  let Class = BY_RESULT[result] || UnithidError;
  if (opening) Class = UnitConnectError;
  else if (isStatus(result)) Class = UnitStatusError;
  else if (result === RESULTS.TIMEOUT && fn === 'unithid_read_message') Class = UnitMessageTimeoutError;
  else if (result === RESULTS.FILE) {
    Class = path === undefined ? UnithidError : (windows ? WINDOWS_CLASSES : ERRNO_CLASSES)[errno] || UnitFileError;
  }
  return new Class(fn, result, code, reason, errno, { path, cause, line, address, unitByte, imageByte });
}

module.exports = {
  RESULTS, isStatus, errorFor, UnithidError, UnitConnectError, UnitBusyError, UnitTimeoutError,
  UnitMessageTimeoutError, UnitProtocolError, UnitCancelledError, UnitStatusError, UnitFileError,
  UnitFileMissingError, UnitFilePermissionError, UnitFileIsADirectoryError, UnitGoneError, UnitImageError,
  UnitImageMismatchError, UnitClosedError, UnitCallbackError,
};
