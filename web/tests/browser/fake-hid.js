// SPDX-License-Identifier: MIT
// A fake navigator.hid for the browser tests, put in place before the
// page's scripts run (Playwright's addInitScript). Its one device is
// answered by the simulated unit (sim/unit.h, compiled to WebAssembly:
// /__test__/sim-unit.js) on the unit's full-speed link: each output report
// goes to the unit with the time it was sent, sendReport settles when the
// link has carried it, and each input report the unit makes is dispatched
// as an inputreport event when it is due. So the page runs exactly as
// shipped, against the project's own model of the unit.
//
// window.__fakeHidConfig (set before this script) chooses the start:
//   noHid      no navigator.hid at all (a browser without WebHID)
//   granted    the unit was granted before (getDevices lists it)
//   chooser    what the device chooser answers: 'accept' (the unit),
//              'cancel' (nothing chosen), 'deny' (the browser refuses)
//   refuseOpen device.open() fails as the browser's does (NotAllowedError)
// The tests drive the rest through window.__fakeHid.
(() => {
  const config = window.__fakeHidConfig ?? {};
  if (config.noHid) {
    delete Navigator.prototype.hid;
    return;
  }

  const nowUs = () => performance.now() * 1000;

  // Timers to the microsecond: the browser's setTimeout for most of a wait
  // (it may be a few milliseconds late), then turns of a message channel
  // (no delay of their own) for the last few milliseconds.
  const timers = [];
  const channel = new MessageChannel();
  let turning = false;
  let sleeper = null;
  function at(when, action) {
    let i = timers.length;
    while (i > 0 && timers[i - 1].when > when) i -= 1;
    timers.splice(i, 0, { when, action });
    pump();
  }
  function pump() {
    while (timers.length > 0 && timers[0].when <= nowUs()) timers.shift().action();
    if (timers.length === 0) return;
    const wait = timers[0].when - nowUs();
    clearTimeout(sleeper);
    sleeper = null;
    if (wait > 8000) {
      sleeper = setTimeout(pump, (wait - 6000) / 1000);
    } else if (!turning) {
      turning = true;
      channel.port2.postMessage(0);
    }
  }
  channel.port1.onmessage = () => {
    turning = false;
    pump();
  };

  const ready = import('/__test__/sim-unit.js').then((loaded) => loaded.default());
  const failed = (message, name) => new DOMException(message, name);

  class FakeHidDevice extends EventTarget {
    constructor(sim, unit) {
      super();
      this.sim = sim;
      this.unit = unit;
      this.vendorId = 0x0403;
      this.productId = 0xda91;
      this.productName = 'Simulated unit';
      this.collections = [{
        usagePage: 0xff00, usage: 1, type: 1, children: [],
        inputReports: [{ reportId: 0 }], outputReports: [{ reportId: 0 }], featureReports: [],
      }];
      this.opened = false;
      this.attached = true;
      this.armed = null;   // the due time of the input report a timer waits for
      this.oninputreport = null;
      this.buffer = sim._malloc(65);
    }

    async open() {
      await null;
      if (!this.attached) throw failed('Failed to open the device.', 'NotFoundError');
      if (this.opened) throw failed('The device is already open.', 'InvalidStateError');
      if (fake.refuseOpen) throw failed('Failed to open the device.', 'NotAllowedError');
      this.opened = true;
      this.arm();
    }

    async close() {
      await null;
      this.opened = false;
    }

    async forget() {
      fake.granted.delete(this);
      this.opened = false;
    }

    sendReport(reportId, data) {
      if (!this.opened) return Promise.reject(failed('The device must be opened first.', 'InvalidStateError'));
      if (!this.attached) return Promise.reject(failed('Failed to write the report.', 'NotAllowedError'));
      const bytes = ArrayBuffer.isView(data)
        ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
        : new Uint8Array(data);
      if (bytes.length !== 64 || reportId !== 0) fake.oddReports.push({ reportId, length: bytes.length });
      if (fake.failWrites > 0) {
        fake.failWrites -= 1;
        return new Promise((resolve, reject) => at(nowUs() + 1000, () => reject(failed('Failed to write the report.', 'NotAllowedError'))));
      }
      fake.written += 1;
      const heap = this.sim.HEAPU8;
      heap.fill(0, this.buffer, this.buffer + 65);
      heap[this.buffer] = reportId;
      heap.set(bytes.subarray(0, 64), this.buffer + 1);
      const done = this.sim._sim_host_write(this.unit, this.buffer, nowUs());
      this.arm();
      if (done < 0) return Promise.reject(failed('Failed to write the report.', 'NotAllowedError'));
      return new Promise((resolve) => at(done, resolve));
    }

    // A timer for the next input report the unit has queued.
    arm() {
      const due = this.sim._sim_next_due(this.unit);
      if (due < 0 || (this.armed !== null && this.armed <= due)) return;
      this.armed = due;
      at(due, () => {
        this.armed = null;
        this.deliver();
      });
    }

    deliver() {
      const data = this.sim._malloc(64);
      try {
        for (let due = this.sim._sim_next_due(this.unit); due >= 0 && due <= nowUs();
             due = this.sim._sim_next_due(this.unit)) {
          const length = this.sim._sim_take(this.unit, data);
          if (length < 0) {
            fake.unplug();
            return;
          }
          // Reports that come while the device is closed are lost, as in a browser.
          if (!this.opened) continue;
          const copy = this.sim.HEAPU8.slice(data, data + 64);
          const event = new Event('inputreport');
          event.device = this;
          event.reportId = 0;
          event.data = new DataView(copy.buffer, 0, length);
          this.dispatchEvent(event);
          this.oninputreport?.(event);
        }
      } finally {
        this.sim._free(data);
      }
      this.arm();
    }
  }

  class FakeHid extends EventTarget {
    constructor() {
      super();
      this.onconnect = null;
      this.ondisconnect = null;
    }

    async getDevices() {
      await fake.ready;
      return [...fake.granted].filter((device) => device.attached);
    }

    async requestDevice(options) {
      fake.requests.push({ filters: options?.filters, activated: navigator.userActivation?.isActive ?? null });
      if (!navigator.userActivation?.isActive) {
        throw failed('Must be handling a user gesture to show a permission request.', 'SecurityError');
      }
      await fake.ready;
      if (fake.chooser === 'deny') throw failed('Access denied.', 'NotAllowedError');
      if (fake.chooser === 'cancel') return [];
      const device = fake.device;
      if (!device.attached) return [];
      fake.granted.add(device);
      return [device];
    }

    fire(type, device) {
      const event = new Event(type);
      event.device = device;
      this.dispatchEvent(event);
      this[`on${type}`]?.(event);
    }
  }

  const hid = new FakeHid();
  Object.defineProperty(Navigator.prototype, 'hid', { get: () => hid, configurable: true });

  // What the tests drive.
  const fake = {
    chooser: config.chooser ?? 'accept',
    refuseOpen: Boolean(config.refuseOpen),
    failWrites: 0,   // the next N writes fail as the browser's do
    requests: [],
    oddReports: [],
    written: 0,
    granted: new Set(),
    device: null,
    sim: null,
    unit: 0,
    ready: ready.then((sim) => {
      fake.sim = sim;
      fake.unit = sim._sim_create();
      fake.device = new FakeHidDevice(sim, fake.unit);
      if (config.granted) fake.granted.add(fake.device);
    }),

    // The unit leaves the bus: every read and write fails from now on.
    unplug() {
      const device = fake.device;
      if (!device.attached) return;
      device.attached = false;
      device.opened = false;
      fake.sim._sim_unplug(fake.unit);
      hid.fire('disconnect', device);
    },
    // It comes back as a new device of the browser's, granted as before.
    plug() {
      const old = fake.device;
      fake.sim._sim_plug(fake.unit);
      fake.device = new FakeHidDevice(fake.sim, fake.unit);
      if (fake.granted.has(old)) {
        fake.granted.delete(old);
        fake.granted.add(fake.device);
      }
      hid.fire('connect', fake.device);
    },
    setRadioId(id, afterMs = 0) {
      if (id === null) fake.sim._sim_set_radio_id(fake.unit, -1, 0, 0);
      else fake.sim._sim_set_radio_id(fake.unit, Math.floor(id / 2 ** 32), id % 2 ** 32, afterMs);
    },
    volunteerMessage(first, second) {
      fake.sim._sim_volunteer_message(fake.unit, first, second, nowUs());
      fake.device.arm();
    },
    refuseNext(status) { fake.sim._sim_refuse_next(fake.unit, status); },
    record(on) { fake.sim._sim_record(fake.unit, on ? 1 : 0); },
    commands() { return fake.text(fake.sim._sim_commands(fake.unit)); },
    protocolErrors() { return fake.text(fake.sim._sim_protocol_errors(fake.unit)); },
    text(ptr) {
      const heap = fake.sim.HEAPU8;
      let end = ptr;
      while (heap[end] !== 0) end += 1;
      return new TextDecoder().decode(heap.subarray(ptr, end)).split('\n').filter(Boolean);
    },
    readMemory(address, length) {
      const ptr = fake.sim._malloc(length);
      fake.sim._sim_read_memory(fake.unit, address, ptr, length);
      const bytes = Array.from(fake.sim.HEAPU8.subarray(ptr, ptr + length));
      fake.sim._free(ptr);
      return bytes;
    },
    writeMemory(address, bytes) {
      const ptr = fake.sim._malloc(bytes.length);
      fake.sim.HEAPU8.set(bytes, ptr);
      fake.sim._sim_write_memory(fake.unit, address, ptr, bytes.length);
      fake.sim._free(ptr);
    },
  };
  window.__fakeHid = fake;
})();
