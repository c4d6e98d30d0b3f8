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

// A call that failed: its result, the result's name and the library's reason.
export class UnitError extends Error {
  constructor(call, result, name, reason) {
    super(`${call}: ${reason || name}`);
    this.call = call;
    this.result = result;
    this.resultName = name;
    this.reason = reason;
  }
  get cancelled() { return this.result === CANCELLED; }
}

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
    this.closed = false;
  }

  // One call of the library on this unit, queued; throws a UnitError when
  // its result is not OK.
  run(name, extra = [], types) {
    return this.core.serial(async () => {
      if (this.closed) throw new UnitError(name, -1, 'UNITHID_E_ARGUMENT', 'the unit is closed');
      const result = await this.core.call(name, [this.ptr, ...extra], types && ['number', ...types]);
      if (result !== OK) throw new UnitError(name, result, this.core.resultName(result), this.core.reason(this.ptr));
      // The call is done once its last reports have left too (the hid seam
      // lets a few be on their way while the library goes on).
      if (!(await this.core.bus.settle(this.device))) {
        throw new UnitError(name, E_WRITE, 'UNITHID_E_WRITE', 'the browser could not send the last report to the unit');
      }
      return result;
    });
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
