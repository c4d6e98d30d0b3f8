// SPDX-License-Identifier: MIT
// The unit from Node.js: the unithid library's handle interface through koffi.
//
//   const unithid = require('unithid');
//   const units = await unithid.listUnits({ sim: true });
//   const unit = await unithid.open(units[0].path, { sim: true });
//   try {
//     unit.on('line', (line) => console.log(line));
//     await unit.writeMemory(0x1f80, Buffer.from('image bytes'), { onProgress: (done, total) => {} });
//     const data = await unit.readMemory(0x1f80, 11, { signal: AbortSignal.timeout(5000) });
//   } finally {
//     await unit.close();
//   }
//
// Every call of a unit returns a Promise and runs the library's call on a
// worker thread of koffi's, so the event loop goes on; the 'line' and
// 'progress' events and onProgress come on the main thread meanwhile. Calls
// on one unit take turns; calls on different units run in parallel. An
// AbortSignal (signal:) cancels its call through unithid_cancel, and the
// Promise rejects once the library's call has ended.
'use strict';

const { EventEmitter } = require('node:events');
const native = require('./native');
const errors = require('./errors');

const { RESULTS } = errors;
const U32_MAX = 0xffffffff;
// How often a cancel is repeated until the call ends (a cancel reaches only
// a call under way, and the call may be starting on its worker).
const CANCEL_REPEAT_MS = 10;

function library(options) {
  const sim = Boolean(options && options.sim);
  return native.load(native.libraryName(sim));
}

function checkOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(`options must be an object, not ${typeof options}`);
  return options;
}

function checkInteger(name, value, maximum) {
  if (typeof value === 'bigint') {
    if (value < 0n || value > BigInt(maximum)) throw new RangeError(`${name} out of range (0 to ${maximum}): ${value}`);
    return Number(value);
  }
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${name} must be an integer, not ${typeof value === 'number' ? value : typeof value}`);
  }
  if (value < 0 || value > maximum) throw new RangeError(`${name} out of range (0 to ${maximum}): ${value}`);
  return value;
}

function checkRegion(address, size) {
  const start = checkInteger('address', address, U32_MAX);
  const length = checkInteger('size', size, U32_MAX);
  if (start + length > U32_MAX + 1) {
    throw new RangeError(`a region of ${length} bytes at 0x${start.toString(16)} passes 0xFFFFFFFF`);
  }
  return [start, length];
}

// The bytes of a Buffer, a typed array, a DataView or an ArrayBuffer, as a Uint8Array over the same memory.
function bytesOf(name, value) {
  if (value instanceof Uint8Array) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (value instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && value instanceof SharedArrayBuffer)) {
    return new Uint8Array(value);
  }
  const hint = typeof value === 'string' ? ' (use Buffer.from(text) for a string)' : '';
  throw new TypeError(`${name} must be a Buffer, a typed array, a DataView or an ArrayBuffer, not ${
    value === null ? 'null' : typeof value}${hint}`);
}

function checkSignal(signal) {
  if (signal === undefined || signal === null) return null;
  if (typeof signal !== 'object' || typeof signal.aborted !== 'boolean' || typeof signal.addEventListener !== 'function') {
    throw new TypeError('signal must be an AbortSignal');
  }
  return signal;
}

/**
 * The units on the bus: [{ path, serial, release, port }], release and port
 * null while the library gives neither. sim: the simulated library.
 */
async function listUnits(options) {
  const lib = library(checkOptions(options));
  const found = [];
  // On this thread: the reason of a failed list is this thread's.
  const each = native.koffi.register((user, path, serial) => {
    found.push({ path: path || '', serial: serial || '', release: null, port: null });
  }, native.koffi.pointer(native.FoundFn));
  let result;
  try {
    result = lib.list(each, null);
  } finally {
    native.koffi.unregister(each);
  }
  if (result < 0) {
    throw errors.errorFor({ fn: 'unithid_list', result, code: lib.resultName(result), reason: lib.reason(null),
                            errno: lib.systemError(null) });
  }
  return found;
}

/** The version of the library that open(path, { sim }) loads, such as "1.2.0". */
function libraryVersion(options) {
  return library(checkOptions(options)).version();
}

/** The file of the library that open(path, { sim }) loads. */
function libraryFile(options) {
  return native.loadedFile(library(checkOptions(options)));
}

const constructing = Symbol('unithid.Unit');

/**
 * One open unit, made by open(). Events: 'line' (line: string) for each
 * line of its calls, 'progress' ({ done, total }) during the memory and file
 * calls. Every call takes { signal } (an AbortSignal); the memory and file
 * calls also { onProgress(done, total) }, whose true answer cancels.
 */
class Unit extends EventEmitter {
  #lib;
  #handle;
  #queue = Promise.resolve();
  #current = null;
  #closed = false;
  #closing = null;
  #lines;
  #progress;

  constructor(token, lib, handle, path, sim) {
    if (token !== constructing) throw new TypeError('a Unit is made by unithid.open()');
    super();
    this.#lib = lib;
    this.#handle = handle;
    this.path = path;
    this.sim = sim;
    // The library calls these on the worker that runs the call; koffi hands
    // each to this thread and the worker waits for its answer.
    this.#lines = native.koffi.register((user, line) => this.#onLine(line), native.koffi.pointer(native.LinesFn));
    this.#progress = native.koffi.register((user, done, total) => this.#onProgress(done, total),
                                           native.koffi.pointer(native.ProgressFn));
  }

  /** Whether close() was called. */
  get closed() { return this.#closed; }

  #onLine(line) {
    const call = this.#current;
    if (call === null || call.callbackError !== undefined) return;
    try {
      this.emit('line', line);
    } catch (e) {
      call.callbackError = e;
    }
  }

  #onProgress(done, total) {
    const call = this.#current;
    if (call === null || call.stop !== null) return 1;
    if (call.callbackError !== undefined) return 0;
    try {
      this.emit('progress', { done: Number(done), total: Number(total) });
      if (call.onProgress && call.onProgress(Number(done), Number(total)) === true) return 1;
    } catch (e) {
      call.callbackError = e;
    }
    return 0;
  }

  /** Cancels the call under way, if any: it rejects with UnitCancelledError. */
  cancel() {
    const call = this.#current;
    if (call !== null) this.#stop(call, 'cancel');
  }

  #stop(call, why) {
    if (call.stop === null) call.stop = why;
    if (call.ended || this.#handle === null) return;
    this.#lib.cancel(this.#handle);
    if (call.repeat === null) {
      call.repeat = setInterval(() => { if (!call.ended) this.#lib.cancel(this.#handle); }, CANCEL_REPEAT_MS);
    }
  }

  /**
   * Queues one call: fn the library function's name, args its arguments
   * after the handle, value() what it gives once it succeeded.
   */
  #call(fn, args, value, options = {}, extra = {}) {
    if (this.#closed) return Promise.reject(new errors.UnitClosedError(fn));
    let signal;
    try {
      signal = checkSignal(options.signal);
      if (options.onProgress !== undefined && options.onProgress !== null && typeof options.onProgress !== 'function') {
        throw new TypeError('onProgress must be a function');
      }
    } catch (e) {
      return Promise.reject(e);
    }
    const call = { fn, args, value, signal, onProgress: options.onProgress || null, stop: null, repeat: null,
                   started: false, ended: false, callbackError: undefined, ...extra };
    const run = new Promise((resolve, reject) => {
      const aborted = () => {
        if (!call.started) {
          call.ended = true;
          reject(this.#cancelledBefore(fn, signal));
        } else {
          this.#stop(call, 'abort');
        }
      };
      if (signal !== null) {
        if (signal.aborted) {
          call.ended = true;
          reject(this.#cancelledBefore(fn, signal));
          return;
        }
        signal.addEventListener('abort', aborted, { once: true });
      }
      this.#queue = this.#queue.then(() => new Promise((done) => {
        if (call.ended) {
          done();
          return;
        }
        this.#start(call, (error, result) => {
          if (signal !== null) signal.removeEventListener('abort', aborted);
          if (error) reject(error); else resolve(result);
          done();
        });
      }));
    });
    return run;
  }

  #cancelledBefore(fn, signal) {
    return errors.errorFor({ fn, result: RESULTS.CANCELLED, code: 'UNITHID_CANCELLED',
                             reason: 'cancelled before the call began', cause: signal.reason });
  }

  #start(call, settle) {
    if (this.#handle === null) {
      call.ended = true;
      settle(new errors.UnitClosedError(call.fn));
      return;
    }
    call.started = true;
    this.#current = call;
    const lib = this.#lib;
    const handle = this.#handle;
    lib.setLines(handle, this.listenerCount('line') > 0 ? this.#lines : null, null);
    lib.setProgress(handle, call.onProgress || this.listenerCount('progress') > 0 ? this.#progress : null, null);
    const entry = lib[call.key];
    const finish = (error, result) => {
      call.ended = true;
      if (call.repeat !== null) clearInterval(call.repeat);
      this.#current = null;
      if (error) {
        settle(error);
        return;
      }
      let failure = null;
      let value;
      if (result === RESULTS.OK) {
        value = call.value();
      } else if (call.absent !== undefined && result === call.absent) {
        value = null; // nothing caught: no failure
      } else {
        failure = errors.errorFor({
          fn: call.fn, result, code: lib.resultName(result), reason: lib.reason(handle),
          errno: lib.systemError(handle), path: call.path,
          cause: call.stop === 'abort' && call.signal ? call.signal.reason : undefined,
        });
      }
      if (call.callbackError !== undefined) {
        settle(new errors.UnitCallbackError(call.fn, call.callbackError, failure, failure ? undefined : value));
      } else {
        settle(failure, value);
      }
    };
    try {
      entry.async(handle, ...call.args, finish);
    } catch (e) {
      finish(e);
    }
  }

  // Control commands.

  /** Tells the unit to reset. */
  resetUnit(options) { return this.#command('resetUnit', 'unithid_reset_unit', [], options); }

  /** Tells the unit to refresh its parameters. */
  refreshParameters(options) { return this.#command('refreshParameters', 'unithid_refresh_parameters', [], options); }

  /** Sets the unit's clock to the host's local time. */
  rtcUpdate(options) { return this.#command('rtcUpdate', 'unithid_rtc_update', [], options); }

  /** Sends the unit a message of two 32-bit unsigned values. */
  sendMessage(first, second, options) {
    return this.#guard('unithid_send_message', () => [
      checkInteger('first', first, U32_MAX), checkInteger('second', second, U32_MAX)],
    (args) => this.#command('sendMessage', 'unithid_send_message', args, options));
  }

  #command(key, fn, args, options) {
    return this.#guard(fn, () => checkOptions(options), (checked) =>
      this.#call(fn, args, () => undefined, checked, { key }));
  }

  // Checks the arguments: a bad one rejects the Promise, as every failure does.
  #guard(fn, check, then) {
    let checked;
    try {
      checked = check();
    } catch (e) {
      return Promise.reject(e);
    }
    return then(checked);
  }

  /** The unit's next message as { first, second }, waiting up to 1000 ms (UnitMessageTimeoutError). */
  readMessage(options) {
    const first = [0];
    const second = [0];
    return this.#guard('unithid_read_message', () => checkOptions(options), (checked) =>
      this.#call('unithid_read_message', [first, second], () => ({ first: first[0], second: second[0] }), checked,
                 { key: 'readMessage' }));
  }

  /**
   * A radio identifier caught within waitSeconds (0 to 255): 16 bits, or 40
   * with { longId: true }; null when none was caught.
   */
  catchRadioId(waitSeconds = 5, options) {
    const id = [0];
    return this.#guard('unithid_catch_radio_id', () => {
      const checked = checkOptions(options);
      return [checkInteger('waitSeconds', waitSeconds, 255), checked];
    }, ([seconds, checked]) => this.#call('unithid_catch_radio_id', [seconds, checked.longId ? 1 : 0, id],
                                          () => Number(id[0]), checked, { key: 'catchRadioId', absent: RESULTS.TIMEOUT }));
  }

  /** catchRadioId(waitSeconds, { longId: true }): a 40-bit identifier, or null. */
  catchLongRadioId(waitSeconds = 5, options) {
    return this.#guard('unithid_catch_radio_id', () => checkOptions(options),
                       (checked) => this.catchRadioId(waitSeconds, { ...checked, longId: true }));
  }

  // Memory and files.

  /** size bytes of the unit's memory from address, as a Buffer. */
  readMemory(address, size, options) {
    return this.#guard('unithid_read_memory', () => checkRegion(address, size), ([start, length]) => {
      const buffer = Buffer.alloc(length);
      return this.#memory('unithid_read_memory', 'readMemory', start, buffer, () => buffer, options);
    });
  }

  /**
   * Fills buffer (a Buffer, typed array, DataView or ArrayBuffer) with the
   * unit's memory from address; gives how many bytes that is. After a
   * failure it holds what arrived before it.
   */
  readMemoryInto(address, buffer, options) {
    return this.#guard('unithid_read_memory', () => {
      const bytes = bytesOf('buffer', buffer);
      return [checkRegion(address, bytes.length)[0], bytes];
    }, ([start, bytes]) => this.#memory('unithid_read_memory', 'readMemory', start, bytes, () => bytes.length,
                                        options));
  }

  /** Writes the bytes of data (a Buffer, typed array, DataView or ArrayBuffer) to the unit's memory at address. */
  writeMemory(address, data, options) {
    return this.#guard('unithid_write_memory', () => {
      const bytes = bytesOf('data', data);
      return [checkRegion(address, bytes.length)[0], bytes];
    }, ([start, bytes]) => this.#memory('unithid_write_memory', 'writeMemory', start, bytes, () => undefined,
                                        options));
  }

  #memory(fn, key, address, bytes, value, options) {
    return this.#guard(fn, () => checkOptions(options), (checked) =>
      this.#call(fn, [address, bytes.length ? bytes : null, bytes.length], value, checked, { key }));
  }

  /** Copies size bytes of memory from address into the file at path, replaced only when all of it arrived intact. */
  readToFile(path, address, size, options) {
    return this.#guard('unithid_read_to_file', () => [native.checkPath(path), ...checkRegion(address, size),
                                                       checkOptions(options)],
    ([file, start, length, checked]) => this.#call('unithid_read_to_file', [file, start, length], () => undefined,
                                                   checked, { key: 'readToFile', path: file }));
  }

  /** Copies the whole file at path into the unit's memory from address. */
  writeFromFile(path, address, options) {
    return this.#guard('unithid_write_from_file', () => [native.checkPath(path),
                                                          checkInteger('address', address, U32_MAX),
                                                          checkOptions(options)],
    ([file, start, checked]) => this.#call('unithid_write_from_file', [file, start], () => undefined, checked,
                                           { key: 'writeFromFile', path: file }));
  }

  /**
   * Closes the unit once the calls queued before have ended; calls made
   * after it reject with UnitClosedError. The same Promise every time.
   */
  close() {
    if (this.#closing === null) {
      this.#closed = true;
      this.#closing = this.#queue.then(() => {
        const handle = this.#handle;
        this.#handle = null;
        if (handle !== null) this.#lib.close(handle);
        native.koffi.unregister(this.#lines);
        native.koffi.unregister(this.#progress);
      });
    }
    return this.#closing;
  }

  async [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
    await this.close();
  }
}

/**
 * Opens the unit at path (from listUnits()), or with null the first on the
 * bus; { sim: true } the simulated library's. Rejects with
 * UnitConnectError (code UNITHID_E_NO_UNIT, UNITHID_E_OPEN, UNITHID_E_BUSY).
 */
async function open(path = null, options) {
  const checked = checkOptions(options);
  if (path !== null && path !== undefined) native.checkPath(path, 'the unit path');
  const lib = library(checked);
  const out = [null];
  // On this thread: the reason of a failed open is this thread's.
  const result = lib.open(path ?? null, out);
  if (result !== RESULTS.OK) {
    throw errors.errorFor({ fn: 'unithid_open', result, code: lib.resultName(result), reason: lib.reason(null),
                            errno: lib.systemError(null), opening: true });
  }
  return new Unit(constructing, lib, out[0], path ?? null, Boolean(checked.sim));
}

module.exports = {
  listUnits, open, libraryVersion, libraryFile, Unit, RESULTS,
  UnithidLibraryError: native.UnithidLibraryError,
  UnithidError: errors.UnithidError,
  UnitConnectError: errors.UnitConnectError,
  UnitBusyError: errors.UnitBusyError,
  UnitTimeoutError: errors.UnitTimeoutError,
  UnitMessageTimeoutError: errors.UnitMessageTimeoutError,
  UnitProtocolError: errors.UnitProtocolError,
  UnitCancelledError: errors.UnitCancelledError,
  UnitStatusError: errors.UnitStatusError,
  UnitFileError: errors.UnitFileError,
  UnitFileMissingError: errors.UnitFileMissingError,
  UnitFilePermissionError: errors.UnitFilePermissionError,
  UnitFileIsADirectoryError: errors.UnitFileIsADirectoryError,
  UnitClosedError: errors.UnitClosedError,
  UnitCallbackError: errors.UnitCallbackError,
};
