// SPDX-License-Identifier: MIT
// The browser's half of the hid seam (src/platform/hid_web.cpp): the units
// the page may open, as WebHID devices, behind the small interface the
// library's module calls as Module.webHid. Each unit gets a path of its own
// ("webhid:1", ...) for as long as the page knows it; its input reports
// are queued from the moment it is opened, as the kernel queues them for
// hidapi, and a unit that leaves the bus fails every read and write after.
//
// Output reports are handed to the browser as they come, up to kWindow of
// them on their way at once (the browser sends them in order, one per frame
// of the link), so that a moment in which the page's one thread is busy
// elsewhere does not cost the link a frame. A report that the browser then
// fails to send fails the unit's next write, read or settle() (once: the
// unit may be written again after it); settle() waits for the reports on
// their way and says whether they all went, which the page asks before it
// takes a call as done.

// errno values the module understands (emscripten's, as Linux numbers them).
const ENOENT = 2;
const EIO = 5;
const EACCES = 13;

const kWindow = 8;

export class WebHidBus {
  constructor(hid) {
    this.hid = hid;
    this.paths = new Map();     // HIDDevice -> path
    this.devices = new Map();   // path -> HIDDevice
    this.handles = new Map();   // handle -> open unit
    this.nextPath = 1;
    this.nextHandle = 1;
    this.lastError = 0;
    this.lastOpenError = null;  // the browser's own error of the last failed open
    this.closing = new Map();   // HIDDevice -> its close() under way
    hid?.addEventListener('disconnect', (event) => this.gone(event.device));
  }

  // Makes `device` known to the library (granted to the page); its path.
  add(device) {
    let path = this.paths.get(device);
    if (!path) {
      path = `webhid:${this.nextPath++}`;
      this.paths.set(device, path);
      this.devices.set(path, device);
    }
    return path;
  }

  device(path) { return this.devices.get(path) ?? null; }
  pathOf(device) { return this.paths.get(device) ?? null; }

  // --- What the module calls (Module.webHid). ---

  list() { return [...this.devices.keys()]; }

  async open(path) {
    const device = this.devices.get(path);
    if (!device) {
      this.lastError = ENOENT;
      return 0;
    }
    try {
      await this.closing.get(device);
      if (!device.opened) await device.open();
    } catch (error) {
      this.lastOpenError = error;
      this.lastError = error?.name === 'NotAllowedError' || error?.name === 'SecurityError' ? EACCES : EIO;
      return 0;
    }
    const unit = { device, queue: [], waiter: null, gone: false, failed: false, flight: [] };
    unit.listener = (event) => {
      if (event.reportId !== 0) return;  // the unit numbers none
      const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
      unit.queue.push(data.slice(0, 64));
      unit.waiter?.();
    };
    device.addEventListener('inputreport', unit.listener);
    const handle = this.nextHandle++;
    this.handles.set(handle, unit);
    return handle;
  }

  // Hands `data` to the browser: 1 when it is on its way, 0 when kWindow
  // reports already are (drain() first), -1 when the unit cannot be written.
  queue(handle, data) {
    const unit = this.handles.get(handle);
    if (!unit || unit.gone || this.failed(unit)) return -1;
    if (unit.flight.length >= kWindow) return 0;
    let sent;
    try {
      sent = unit.device.sendReport(0, data);  // it copies `data` at once
    } catch {
      unit.failed = true;
      return -1;
    }
    const settled = sent.then(() => true, () => {
      unit.failed = true;
      unit.waiter?.();
      return false;
    }).finally(() => unit.flight.splice(unit.flight.indexOf(settled), 1));
    unit.flight.push(settled);
    return 1;
  }

  // Settles when the oldest report on its way has gone (or failed).
  drain(handle) {
    const unit = this.handles.get(handle);
    return unit?.flight.length ? unit.flight[0] : Promise.resolve();
  }

  // Whether every report handed to the browser for `device` went.
  async settle(device) {
    for (const unit of this.handles.values()) {
      if (unit.device !== device) continue;
      await Promise.all(unit.flight);
      if (this.failed(unit)) return false;
    }
    return true;
  }

  take(handle, into) {
    const unit = this.handles.get(handle);
    if (!unit) return -1;
    if (unit.queue.length > 0) {
      const report = unit.queue.shift();
      into.fill(0);
      into.set(report);
      return report.length;
    }
    return unit.gone || this.failed(unit) ? -1 : 0;
  }

  // Whether a report of `unit` failed since this was last asked.
  failed(unit) {
    const failed = unit.failed;
    unit.failed = false;
    return failed;
  }

  wait(handle, ms) {
    const unit = this.handles.get(handle);
    if (!unit || unit.gone || unit.failed || unit.queue.length > 0) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      function done() {
        clearTimeout(timer);
        unit.waiter = null;
        resolve();
      }
      unit.waiter = done;
    });
  }

  close(handle) {
    const unit = this.handles.get(handle);
    if (!unit) return;
    this.handles.delete(handle);
    unit.device.removeEventListener('inputreport', unit.listener);
    unit.waiter?.();
    if (!unit.gone && unit.device.opened) {
      const device = unit.device;
      // The reports still on their way go first.
      const closing = Promise.all(unit.flight).then(() => device.close()).catch(() => {})
        .finally(() => this.closing.delete(device));
      this.closing.set(device, closing);
    }
  }

  // --- The browser's events. ---

  gone(device) {
    for (const unit of this.handles.values()) {
      if (unit.device !== device) continue;
      unit.gone = true;
      unit.waiter?.();
    }
    const path = this.paths.get(device);
    if (path) {
      this.paths.delete(device);
      this.devices.delete(path);
    }
  }
}
