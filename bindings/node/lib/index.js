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
const watching = require('./watch');
const { checkOptions, checkInteger, checkSignal } = require('./checks');

const { RESULTS } = errors;
const U32_MAX = 0xffffffff;
// How often a cancel is repeated until the call ends (a cancel reaches only
// a call under way, and the call may be starting on its worker).
const CANCEL_REPEAT_MS = 10;

function library(options) {
  const sim = Boolean(options && options.sim);
  return native.load(native.libraryName(sim));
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


const { identity } = watching;

/**
 * The units on the bus: [{ path, serial, release, port }] (release the USB
 * release number, such as 0x0100; port the physical port such as "1-4.2",
 * null where the system does not say). sim: the simulated library.
 */
async function listUnits(options) {
  const lib = library(checkOptions(options));
  const found = [];
  // On this thread: the reason of a failed list is this thread's. A library
  // older than 1.3 gives path and serial only (release and port null).
  const old = lib.listUnits.missing === true;
  const each = old
    ? native.koffi.register((user, path, serial) => {
      found.push({ path: path || '', serial: serial || '', release: null, port: null });
    }, native.koffi.pointer(native.FoundFn))
    : native.koffi.register((user, info) => { found.push(identity(native.koffi.decode(info, native.InfoStruct))); },
                            native.koffi.pointer(native.InfoFn));
  let result;
  try {
    result = old ? lib.list(each, null) : lib.listUnits(each, null);
  } finally {
    native.koffi.unregister(each);
  }
  if (result < 0) {
    throw errors.errorFor({ fn: old ? 'unithid_list' : 'unithid_list_units', result, code: lib.resultName(result),
                            reason: lib.reason(null), errno: lib.systemError(null) });
  }
  return found;
}

// The image formats by name, as the library numbers them.
const FORMATS = { auto: 0, raw: 1, ihex: 2, srec: 3, elf: 4 };
const VERIFY = 1;

function checkFormat(format, dump = false) {
  if (format === undefined || format === null) return FORMATS.auto;
  const code = typeof format === 'string' ? FORMATS[format.toLowerCase()] : undefined;
  if (code === undefined || (dump && code === FORMATS.elf)) {
    throw new TypeError(`format must be ${dump ? "'auto', 'raw', 'ihex' or 'srec'" : "'auto', 'raw', 'ihex', 'srec' or 'elf'"}, ` +
                        `not ${typeof format === 'string' ? `'${format}'` : typeof format}`);
  }
  return code;
}

// An image given as a path (a string) or as its bytes.
function imageSource(source) {
  if (typeof source === 'string') return { path: native.checkPath(source) };
  let bytes;
  try {
    bytes = bytesOf('image', source);
  } catch {
    throw new TypeError(`the image must be a path or its bytes (a Buffer, a typed array, a DataView or an ArrayBuffer), ` +
                        `not ${source === null ? 'null' : typeof source}`);
  }
  if (bytes.length > U32_MAX) throw new RangeError(`an image of ${bytes.length} bytes is past 4 GiB`);
  return { bytes };
}

// A unit's wait in milliseconds: null (or undefined) is the library's default.
const WAIT_DEFAULT = 0xffffffff;
function checkWait(name, value) {
  if (value === undefined || value === null) return WAIT_DEFAULT;
  return checkInteger(name, value, WAIT_DEFAULT - 1);
}
const MAX_RETRIES = 16;

/**
 * Checks an image without a unit, as a load would before it sends: gives
 * { segments: [{ address, size }], warnings: [line] }. source: a path, or
 * the image's bytes. Options: format, base, verify (the image taken as
 * verifyImage takes it), sim, onProgress(done, total) (total: 0 where the
 * size is not known), signal. Rejects with UnitImageError (line) for an
 * image at fault, UnitFileError for a file that cannot be read.
 */
async function checkImage(source, options) {
  const checked = checkOptions(options);
  const image = imageSource(source);
  const format = checkFormat(checked.format);
  const base = checkInteger('base', checked.base ?? 0, U32_MAX);
  const flags = checked.verify ? VERIFY : 0;
  const signal = checkSignal(checked.signal);
  const onProgress = checked.onProgress ?? null;
  if (onProgress !== null && typeof onProgress !== 'function') throw new TypeError('onProgress must be a function');
  const lib = library(checked);
  const fn = image.path !== undefined ? 'unithid_check_image' : 'unithid_check_image_data';
  if (signal !== null && signal.aborted) {
    throw errors.errorFor({ fn, result: RESULTS.CANCELLED, code: 'UNITHID_CANCELLED',
                            reason: 'cancelled before the call began', cause: signal.reason });
  }
  const segments = [];
  const warnings = [];
  let thrown;
  const { koffi } = native;
  const segment = koffi.register((user, address, size) => { segments.push({ address, size: Number(size) }); },
                                 koffi.pointer(native.SegmentFn));
  const lines = koffi.register((user, line) => { warnings.push(line); }, koffi.pointer(native.LinesFn));
  const progress = koffi.register((user, done, total) => {
    if (signal !== null && signal.aborted) return 1;
    if (thrown !== undefined || onProgress === null) return 0;
    try {
      return onProgress(Number(done), Number(total)) === true ? 1 : 0;
    } catch (e) {
      thrown = e;
      return 0;
    }
  }, koffi.pointer(native.ProgressFn));
  const args = (withCallbacks) => [
    ...(image.path !== undefined ? [image.path] : [image.bytes.length ? image.bytes : null, image.bytes.length]),
    format, base, flags, ...(withCallbacks ? [segment, lines, progress] : [null, null, null]), null];
  const entry = image.path !== undefined ? lib.checkImage : lib.checkImageData;
  let result;
  try {
    result = await new Promise((resolve, reject) => {
      entry.async(...args(true), (error, value) => { if (error) reject(error); else resolve(value); });
    });
  } finally {
    koffi.unregister(segment);
    koffi.unregister(lines);
    koffi.unregister(progress);
  }
  let failure = null;
  if (result !== RESULTS.OK) {
    let reason = '';
    let line = 0;
    let errno = 0;
    if (result !== RESULTS.CANCELLED) {
      // The reason, the line and the system's error of a check are its
      // thread's, and the check ran on a worker: the failed check is made
      // again here, on this thread, for them (an image at fault stops at
      // its fault, so this is quick unless the fault comes late).
      const again = entry(...args(false));
      if (again === result) {
        reason = lib.reason(null);
        line = lib.imageLine(null);
        errno = lib.systemError(null);
      } else {
        reason = 'the image changed while it was checked';
      }
    } else {
      reason = signal !== null && signal.aborted ? 'cancelled while the image was checked' : 'cancelled by onProgress';
    }
    failure = errors.errorFor({ fn, result, code: lib.resultName(result), reason, errno, path: image.path, line,
                                cause: signal !== null && signal.aborted ? signal.reason : undefined });
  }
  const value = { segments, warnings };
  if (thrown !== undefined) throw new errors.UnitCallbackError(fn, thrown, failure, failure ? undefined : value);
  if (failure !== null) throw failure;
  return value;
}

/**
 * A watch of the bus (see Watch): the units on it now, as arrivals, then
 * each unit that arrives or leaves. sim: the simulated bus; signal:
 * aborting it closes the watch.
 */
function watch(options) {
  const checked = checkOptions(options);
  const signal = checkSignal(checked.signal);
  return watching.openWatch(library(checked), signal);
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
  #trace;
  #gone = false;
  #info;
  #waits = [WAIT_DEFAULT, WAIT_DEFAULT];
  #retries = 0;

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
    this.#trace = native.koffi.register((user, line) => this.#onTrace(line), native.koffi.pointer(native.TraceFn));
    const info = {};
    this.#info = lib.getInfo.missing === true || lib.getInfo(handle, info) !== RESULTS.OK
      ? Object.freeze({ path: path ?? '', serial: '', release: null, port: null })
      : Object.freeze(identity(info));
  }

  /** Whether close() was called. */
  get closed() { return this.#closed; }

  /**
   * Whether the unit left the bus (a call rejected with UnitGoneError):
   * close it, and open it again once it is back.
   */
  get gone() { return this.#gone; }

  /** Its identity, as the bus listed it when it was opened: { path, serial, release, port }. */
  get info() { return this.#info; }

  /**
   * How long readMessage waits for a message, in ms (0: only what has come
   * already); null: the library's default, 1000 ms.
   */
  get messageTimeout() { return this.#waits[0] === WAIT_DEFAULT ? null : this.#waits[0]; }
  set messageTimeout(ms) { this.#setWaits([checkWait('messageTimeout', ms), this.#waits[1]]); }

  /**
   * How long a capture waits for its identifier once the unit has
   * acknowledged it, in ms (0: only what has come); null: the library's
   * default, the capture's seconds and one more.
   */
  get captureTimeout() { return this.#waits[1] === WAIT_DEFAULT ? null : this.#waits[1]; }
  set captureTimeout(ms) { this.#setWaits([this.#waits[0], checkWait('captureTimeout', ms)]); }

  #setWaits(waits) {
    if (this.#handle === null) throw new errors.UnitClosedError('unithid_set_waits');
    this.#lib.setWaits(this.#handle, waits[0], waits[1]);
    this.#waits = waits;
  }

  /**
   * How often a transfer tries a failed part again (0 to 16; default 0): a
   * write page the unit received wrong, a read chunk that timed out or
   * failed its checksum. Each try again is a 'line'.
   */
  get retries() { return this.#retries; }
  set retries(count) {
    const checked = checkInteger('retries', count, MAX_RETRIES);
    if (this.#handle === null) throw new errors.UnitClosedError('unithid_set_retries');
    this.#lib.setRetries(this.#handle, checked);
    this.#retries = checked;
  }

  #onTrace(line) {
    const call = this.#current;
    if (call === null || call.callbackError !== undefined) return;
    try {
      this.emit('trace', line);
    } catch (e) {
      call.callbackError = e;
    }
  }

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
    if (lib.setTrace.missing !== true) lib.setTrace(handle, this.listenerCount('trace') > 0 ? this.#trace : null, null);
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
        if (result === RESULTS.GONE) this.#gone = true;
        // An image call's details, read before the next call on the unit begins.
        const details = {};
        if (result === RESULTS.IMAGE) details.line = lib.imageLine(handle);
        if (result === RESULTS.DIFFERS) {
          const [address, unitByte, imageByte] = [[0], [0], [0]];
          if (lib.imageDifference(handle, address, unitByte, imageByte) === 1) {
            Object.assign(details, { address: address[0], unitByte: unitByte[0], imageByte: imageByte[0] });
          }
        }
        failure = errors.errorFor({
          fn: call.fn, result, code: lib.resultName(result), reason: lib.reason(handle),
          errno: lib.systemError(handle), path: call.path,
          cause: call.stop === 'abort' && call.signal ? call.signal.reason : undefined, ...details,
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

  /**
   * The unit's next message as { first, second }, waiting up to
   * messageTimeout (1000 ms unless set; UnitMessageTimeoutError).
   */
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

  // Images.

  /**
   * Loads an image into the unit's memory. source: a path, or the image's
   * bytes. Options: format ('auto': a path's extension or the bytes'
   * content; 'raw', 'ihex', 'srec', 'elf'), base (a raw image goes whole to
   * base, the others to their own addresses moved by base), verify (read
   * back and compared: UnitImageMismatchError), onProgress, signal. The
   * image is checked whole before anything is sent: UnitImageError (line).
   */
  loadImage(source, options) {
    return this.#guard('unithid_load_image', () => {
      const checked = checkOptions(options);
      return [imageSource(source), checkFormat(checked.format), checkInteger('base', checked.base ?? 0, U32_MAX),
              checked.verify ? VERIFY : 0, checked];
    }, ([image, format, base, flags, checked]) => this.#image('loadImage', image, [format, base, flags], checked));
  }

  /**
   * Compares the unit's memory with the image (as loadImage takes it);
   * writes nothing. A difference rejects with UnitImageMismatchError
   * (address, unitByte, imageByte).
   */
  verifyImage(source, options) {
    return this.#guard('unithid_verify_image', () => {
      const checked = checkOptions(options);
      return [imageSource(source), checkFormat(checked.format), checkInteger('base', checked.base ?? 0, U32_MAX),
              checked];
    }, ([image, format, base, checked]) => this.#image('verifyImage', image, [format, base], checked));
  }

  #image(key, image, args, options) {
    if (image.path !== undefined) {
      const fn = key === 'loadImage' ? 'unithid_load_image' : 'unithid_verify_image';
      return this.#call(fn, [image.path, ...args], () => undefined, options, { key, path: image.path });
    }
    const fn = key === 'loadImage' ? 'unithid_load_image_data' : 'unithid_verify_image_data';
    return this.#call(fn, [image.bytes.length ? image.bytes : null, image.bytes.length, ...args], () => undefined,
                      options, { key: key + 'Data' });
  }

  /**
   * Writes size bytes of the unit's memory at address as an image: into the
   * file at path (replaced only once whole; format 'auto' follows its
   * extension), or, with path null, into the Buffer it gives (format 'auto'
   * is raw there). Formats: 'auto', 'raw', 'ihex', 'srec'.
   */
  dumpImage(path, address, size, options) {
    return this.#guard('unithid_dump_image', () => {
      const checked = checkOptions(options);
      return [path === null ? null : native.checkPath(path), ...checkRegion(address, size),
              checkFormat(checked.format, true), checked];
    }, ([file, start, length, format, checked]) => {
      if (file !== null) {
        return this.#call('unithid_dump_image', [file, format, start, length], () => undefined, checked,
                          { key: 'dumpImage', path: file });
      }
      const chunks = [];
      const write = native.koffi.register((user, data, count) => {
        chunks.push(Buffer.from(native.koffi.view(data, count).slice(0)));
        return 0;
      }, native.koffi.pointer(native.WriteFn));
      const release = (value) => { native.koffi.unregister(write); return value; };
      return this.#call('unithid_dump_image_to', [write, null, format || FORMATS.raw, start, length],
                        () => Buffer.concat(chunks), checked, { key: 'dumpImageTo' })
        .then(release, (e) => { release(); throw e; });
    });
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
        native.koffi.unregister(this.#trace);
      });
    }
    return this.#closing;
  }

  async [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
    await this.close();
  }
}

/**
 * Opens the unit at path (from listUnits(); "serial:S" the unit whose
 * serial number is S, "port:P" the unit in the physical port P), or with
 * null the first on the bus; { sim: true } the simulated library's; with
 * messageTimeout, captureTimeout (ms) and retries set as the unit's
 * properties. Rejects with UnitConnectError (code UNITHID_E_NO_UNIT,
 * UNITHID_E_OPEN, UNITHID_E_BUSY; UNITHID_E_ARGUMENT for a serial or port
 * that several units match).
 */
async function open(path = null, options) {
  const checked = checkOptions(options);
  if (path !== null && path !== undefined) native.checkPath(path, 'the unit path');
  const waits = [checkWait('messageTimeout', checked.messageTimeout), checkWait('captureTimeout', checked.captureTimeout)];
  const retries = checked.retries === undefined || checked.retries === null
    ? null : checkInteger('retries', checked.retries, MAX_RETRIES);
  const lib = library(checked);
  const out = [null];
  // On this thread: the reason of a failed open is this thread's.
  const result = lib.open(path ?? null, out);
  if (result !== RESULTS.OK) {
    throw errors.errorFor({ fn: 'unithid_open', result, code: lib.resultName(result), reason: lib.reason(null),
                            errno: lib.systemError(null), opening: true });
  }
  const unit = new Unit(constructing, lib, out[0], path ?? null, Boolean(checked.sim));
  if (checked.messageTimeout !== undefined && checked.messageTimeout !== null) unit.messageTimeout = waits[0];
  if (checked.captureTimeout !== undefined && checked.captureTimeout !== null) unit.captureTimeout = waits[1];
  if (retries !== null) unit.retries = retries;
  return unit;
}

module.exports = {
  listUnits, open, watch, checkImage, libraryVersion, libraryFile, Unit, Watch: watching.Watch,
  RESULTS, FORMATS, WAIT_DEFAULT,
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
  UnitGoneError: errors.UnitGoneError,
  UnitImageError: errors.UnitImageError,
  UnitImageMismatchError: errors.UnitImageMismatchError,
  UnitClosedError: errors.UnitClosedError,
  UnitCallbackError: errors.UnitCallbackError,
};
