// SPDX-License-Identifier: MIT
// The library in the page: its WebAssembly module (unithid-core.wasm, the
// same C++ as the native library) with the browser's WebHID behind its hid
// seam, and each unit as an object whose calls are promises. The module
// runs one call at a time (a call that waits is suspended, and there is one
// stack to resume), so calls are queued here in the order they are made;
// only cancel() goes straight in, to reach the call under way.
import createUnithidCore from '../unithid-core.js';
import { WebHidBus } from './webhid-bus.js';

// The library's results (unithid.h).
export const OK = 0;
export const E_NO_UNIT = -2;
export const E_OPEN = -3;
export const E_WRITE = -5;
export const E_READ = -6;
export const E_TIMEOUT = -7;
export const CANCELLED = -12;
export const E_IMAGE = -14;
export const E_DIFFERS = -15;
export const E_GONE = -17;

// A call that failed: its result, the result's name and the library's reason.
export class UnitError extends Error {
  constructor(call, result, name, reason) {
    super(`${call}: ${reason || name}`);
    this.call = call;
    this.result = result;
    this.resultName = name;
    this.reason = reason;
    this.line = 0;           // UNITHID_E_IMAGE: the line of the image at fault (0: none)
    this.difference = null;  // UNITHID_E_DIFFERS: {address, unit, image}
  }
  get cancelled() { return this.result === CANCELLED; }
}

// The library names an image the page handed it as bytes "the image in
// memory"; the page names the file instead.
export function reasonFor(file, text) { return text.replace('the image in memory', file); }

export class Core {
  static async load(hid) {
    const bus = new WebHidBus(hid);
    const module = await createUnithidCore({ webHid: bus, print: () => {}, printErr: () => {} });
    return new Core(module, bus);
  }

  constructor(module, bus) {
    this.module = module;
    this.bus = bus;
    this.units = new Map();  // the unit's address in the module -> Unit
    this.queue = Promise.resolve();
    module.onUnitLine = (ptr, line) => this.units.get(ptr)?.onLine?.(line);
    module.onUnitProgress = (ptr, done, total) => {
      const unit = this.units.get(ptr);
      unit?.onProgress?.(done, total);
      return false;
    };
    module.onUnitDump = (ptr, bytes) => {
      const chunks = this.units.get(ptr)?.dumped;
      if (!chunks) return false;
      chunks.push(bytes.slice());
      return true;
    };
  }

  version() { return this.module.UTF8ToString(this.module._unithid_version()); }

  // Runs `body` after every call queued before it.
  serial(body) {
    const run = this.queue.then(body, body);
    this.queue = run.catch(() => {});
    return run;
  }

  call(name, args, types = args.map(() => 'number')) {
    return this.module.ccall(name, 'number', types, args, { async: true });
  }

  resultName(result) { return this.module.UTF8ToString(this.module._unithid_result_name(result)); }
  reason(ptr) { return this.module.UTF8ToString(this.module._unithid_reason(ptr)); }

  // With `bytes` copied into the module's memory for the call.
  withBytes(bytes, body) {
    const m = this.module;
    const ptr = m._malloc(Math.max(bytes.length, 1));
    if (!ptr) return Promise.reject(new UnitError('malloc', -11, 'UNITHID_E_NO_MEMORY', 'the page ran out of memory'));
    m.HEAPU8.set(bytes, ptr);
    return Promise.resolve().then(() => body(ptr)).finally(() => m._free(ptr));
  }

  // The library's format code for a file the user chose (unithid.h's
  // UNITHID_IMAGE_*): by its name, else by its first bytes.
  imageFormat(name, bytes) {
    const head = bytes.subarray(0, 1024);
    return this.serial(() => this.withBytes(head, (ptr) =>
      this.module.ccall('unithid_web_image_format', 'number', ['string', 'number', 'number'], [name, ptr, head.length])));
  }

  // Checks an image as a load would, without a unit: its segments
  // ({address, size}, in address order) and the library's warnings, or a
  // UnitError (UNITHID_E_IMAGE with its line).
  checkImage(bytes, format, base = 0) {
    return this.serial(() => this.withBytes(bytes, (ptr) => {
      const m = this.module;
      const segments = [];
      const warnings = [];
      m.onImageSegment = (address, size) => segments.push({ address, size });
      m.onImageLine = (line) => warnings.push(line);
      try {
        const result = m._unithid_web_check_image(ptr, bytes.length, format, base >>> 0);
        if (result !== OK) {
          const error = new UnitError('unithid_check_image_data', result, this.resultName(result), this.reason(0));
          error.line = m._unithid_image_line(0);
          throw error;
        }
        return { segments, warnings, bytes: segments.reduce((sum, s) => sum + s.size, 0) };
      } finally {
        m.onImageSegment = null;
        m.onImageLine = null;
      }
    }));
  }

  // Opens the unit of a WebHID device (one the user granted): a Unit.
  open(device) {
    const path = this.bus.add(device);
    return this.serial(async () => {
      const m = this.module;
      const out = m._malloc(4);
      try {
        const result = await this.call('unithid_open', [path, out], ['string', 'number']);
        if (result !== OK) {
          const error = new UnitError('unithid_open', result, this.resultName(result), this.reason(0));
          error.browserError = this.bus.lastOpenError;
          throw error;
        }
        const ptr = m.HEAPU32[out >> 2];
        const unit = new Unit(this, ptr, device, path);
        this.units.set(ptr, unit);
        m._unithid_web_listen(ptr);
        return unit;
      } finally {
        m._free(out);
      }
    });
  }
}

export class Unit {
  constructor(core, ptr, device, path) {
    this.core = core;
    this.ptr = ptr;
    this.device = device;
    this.path = path;
    this.onLine = null;      // (line) for each line of the library
    this.onProgress = null;  // (done, total) during a transfer
    this.dumped = null;      // a dump's pieces while it runs
    this.closed = false;
  }

  // One call of the library on this unit, queued; throws a UnitError when
  // its result is not OK. `around`, if given, runs just before the call
  // and returns what to do just after it.
  run(name, extra = [], types, around) {
    return this.core.serial(async () => {
      if (this.closed) throw new UnitError(name, -1, 'UNITHID_E_ARGUMENT', 'the unit is closed');
      const after = around?.();
      let result;
      try {
        result = await this.core.call(name, [this.ptr, ...extra], types && ['number', ...types]);
      } finally {
        after?.();
      }
      if (result !== OK) throw this.failure(name, result);
      // The call is done once its last reports have left too (the hid seam
      // lets a few be on their way while the library goes on).
      if (!(await this.core.bus.settle(this.device))) {
        throw new UnitError(name, E_WRITE, 'UNITHID_E_WRITE', 'the browser could not send the last report to the unit');
      }
      return result;
    });
  }

  // The UnitError of a failed call, with the image's line or the first
  // difference where the library has them.
  failure(name, result) {
    const m = this.core.module;
    const error = new UnitError(name, result, this.core.resultName(result), this.core.reason(this.ptr));
    if (result === E_IMAGE) error.line = m._unithid_image_line(this.ptr);
    if (result === E_DIFFERS) {
      const out = m._malloc(8);
      if (out && m._unithid_image_difference(this.ptr, out, out + 4, out + 5)) {
        error.difference = { address: m.HEAPU32[out >> 2], unit: m.HEAPU8[out + 4], image: m.HEAPU8[out + 5] };
      }
      m._free(out);
    }
    return error;
  }

  // With `size` bytes of the module's memory for the call's outputs.
  withBuffer(size, body) {
    const m = this.core.module;
    const ptr = m._malloc(Math.max(size, 1));
    if (!ptr) return Promise.reject(new UnitError('malloc', -11, 'UNITHID_E_NO_MEMORY', 'the page ran out of memory'));
    return body(ptr).finally(() => m._free(ptr));
  }

  reset() { return this.run('unithid_reset_unit'); }
  refresh() { return this.run('unithid_refresh_parameters'); }
  setClock() { return this.run('unithid_rtc_update'); }
  sendMessage(first, second) { return this.run('unithid_send_message', [first >>> 0, second >>> 0]); }

  readMessage() {
    return this.withBuffer(8, async (ptr) => {
      await this.run('unithid_read_message', [ptr, ptr + 4]);
      const heap = this.core.module.HEAPU32;
      return { first: heap[ptr >> 2], second: heap[(ptr + 4) >> 2] };
    });
  }

  // The identifier, a Number (40 bits fit one exactly).
  catchRadioId(waitSeconds, long) {
    return this.withBuffer(8, async (ptr) => {
      await this.run('unithid_catch_radio_id', [waitSeconds, long ? 1 : 0, ptr]);
      const heap = this.core.module.HEAPU32;
      return heap[(ptr + 4) >> 2] * 2 ** 32 + heap[ptr >> 2];
    });
  }

  writeMemory(address, bytes) {
    return this.withBuffer(bytes.length, async (ptr) => {
      this.core.module.HEAPU8.set(bytes, ptr);
      await this.run('unithid_write_memory', [address >>> 0, ptr, bytes.length]);
    });
  }

  readMemory(address, size) {
    return this.withBuffer(size, async (ptr) => {
      await this.run('unithid_read_memory', [address >>> 0, ptr, size]);
      return this.core.module.HEAPU8.slice(ptr, ptr + size);
    });
  }

  // Loads an image (a file's bytes, in the library's `format`, moved by
  // `base`: a raw image goes whole to `base`), checked whole before the
  // unit is addressed, and with `verify` read back and compared. Progress
  // runs over the whole image, and again over the read-back.
  loadImage(bytes, format, base, verify) {
    return this.core.withBytes(bytes, (ptr) =>
      this.run('unithid_load_image_data', [ptr, bytes.length, format, base >>> 0, verify ? 1 : 0]));
  }

  // Compares the unit's memory with an image: null when it holds the
  // image, else the first difference ({address, unit, image}).
  async verifyImage(bytes, format, base) {
    try {
      await this.core.withBytes(bytes, (ptr) =>
        this.run('unithid_verify_image_data', [ptr, bytes.length, format, base >>> 0]));
      return null;
    } catch (error) {
      if (error instanceof UnitError && error.difference) return error.difference;
      throw error;
    }
  }

  // `size` bytes of the unit's memory at `address` as a file in `format`
  // (raw, Intel HEX or S-record, as the library writes them): its pieces,
  // each a Uint8Array, in order.
  async dumpImage(format, address, size) {
    const pieces = [];
    await this.run('unithid_web_dump_image', [format, address >>> 0, size >>> 0], undefined, () => {
      this.dumped = pieces;
      return () => { this.dumped = null; };
    });
    return pieces;
  }

  // Cancels the call under way on this unit (at once, not queued).
  cancel() {
    if (!this.closed) this.core.module._unithid_cancel(this.ptr);
  }

  close() {
    return this.core.serial(async () => {
      if (this.closed) return;
      this.closed = true;
      this.core.module._unithid_close(this.ptr);
      this.core.units.delete(this.ptr);
    });
  }
}
