// SPDX-License-Identifier: MIT
// The page: one unit at a time, through the library's module (unithid.js).
// Every control runs one call of the library; while one runs, the others
// wait disabled and only its Cancel is live.
import { Core, UnitError, E_OPEN, E_READ, E_WRITE, E_TIMEOUT } from './unithid.js';
import * as images from './images.js';
import { parseNumber, parseSize, bytesText, rateText, durationText, hex32 } from './numbers.js';

const kVendorId = 0x0403;
const kProductId = 0xda91;
const kFilters = [{ vendorId: kVendorId, productId: kProductId }];
const kMaxDump = 256 * 1024 * 1024;  // what one dump holds in the page's memory
const kLogLines = 2000;

const $ = (id) => document.getElementById(id);

const state = {
  core: null,
  unit: null,
  busy: false,
  file: null,        // the image file chosen or dropped
  unplugged: null,   // the device of the unit that left the bus last
};

// --- What the page says. ---

function status(text) { $('status').textContent = text; }

// Lines and progress come during a call, synchronously from the library;
// they are shown a few times a second, all at once: each redraw of the page
// holds its one thread for a millisecond or two, and a transfer that waits
// that long for its next report loses a frame of the link.
const kRedrawMs = 250;
const pending = { lines: [], draw: null, scheduled: false, last: -Infinity };
function later() {
  if (pending.scheduled) return;
  pending.scheduled = true;
  const flush = () => {
    pending.scheduled = false;
    pending.last = performance.now();
    const lines = pending.lines.splice(0);
    if (lines.length > 0) {
      const pane = $('log');
      const stuck = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 4;
      for (const [text, kind] of lines) {
        const line = document.createElement('span');
        if (kind) line.className = kind;
        line.textContent = `${text}\n`;
        pane.append(line);
      }
      while (pane.childNodes.length > kLogLines) pane.firstChild.remove();
      if (stuck) pane.scrollTop = pane.scrollHeight;
    }
    const draw = pending.draw;
    pending.draw = null;
    draw?.();
  };
  setTimeout(flush, Math.max(0, pending.last + kRedrawMs - performance.now()));
}

function log(text, kind = '') {
  pending.lines.push([text, kind]);
  later();
}

function problem(text) {
  $('problem-text').textContent = text;
  $('problem').hidden = false;
  log(text, 'error');
}

function clearProblem() { $('problem').hidden = true; }

function result(id, text, ok = true) {
  const element = $(id);
  element.textContent = text;
  element.classList.toggle('ok', ok);
}

// What a failed call means for the user, in one sentence or two.
function explain(what, error) {
  if (!(error instanceof UnitError)) return `${what} failed: ${error?.message ?? error}`;
  const unplugged = state.unplugged && !state.core.bus.pathOf(state.unplugged);
  if (unplugged && (error.result === E_READ || error.result === E_WRITE)) {
    return `${what} failed: the unit was unplugged (${error.reason}). Plug it in again: the page reconnects it.`;
  }
  if (error.result === E_OPEN) {
    const browser = error.browserError ? `${error.browserError.name}: ${error.browserError.message}` : error.reason;
    return `The unit could not be opened (${browser}). Another program may have it open; on Linux the udev ` +
           'rule 70-unithid.rules must let your user open it (see the README, Installing).';
  }
  return `${what} failed: ${error.reason} (${error.resultName}).`;
}

// --- Busy and enabled. ---

function refreshControls() {
  const open = Boolean(state.unit);
  for (const card of document.querySelectorAll('.needs-unit')) card.classList.toggle('disabled', !open);
  for (const control of document.querySelectorAll('main button, main input, main select')) {
    if (control.classList.contains('cancel') || control.id === 'log-clear') continue;
    const inUnitCard = control.closest('.needs-unit');
    let enabled = !state.busy && (inUnitCard ? open : true);
    if (control.id === 'connect') enabled = !state.busy && Boolean(state.core);
    if (control.id === 'disconnect') enabled = !state.busy && open;
    control.disabled = !enabled;
  }
  refreshFormats();
}

function refreshFormats() {
  for (const select of [$('load-format'), $('dump-format')]) {
    for (const option of select.options) {
      const format = images.byId(option.value);
      option.disabled = !images.available(format, state.core) || (select.id === 'dump-format' && format.dump === false);
    }
  }
  const format = images.byId($('load-format').value);
  $('load-address-field').hidden = !format.needsAddress;
}

// Runs one action: busy while it runs, its failure shown.
async function act(what, body) {
  if (state.busy) return;
  state.busy = true;
  clearProblem();
  refreshControls();
  document.body.setAttribute('aria-busy', 'true');
  try {
    await body();
  } catch (error) {
    if (error instanceof UnitError && error.cancelled) {
      status(`${what} cancelled.`);
      log(`${what} cancelled: ${error.reason}`);
    } else {
      problem(explain(what, error));
      status(`${what} failed.`);
    }
  } finally {
    state.busy = false;
    document.body.removeAttribute('aria-busy');
    refreshControls();
  }
}

// --- Connecting. ---

const isUnit = (device) => device.vendorId === kVendorId && device.productId === kProductId;

function showIdentity(unit) {
  $('id-product').textContent = unit ? (unit.device.productName || 'the unit') : 'none open';
  $('id-usb').textContent = unit
    ? `${unit.device.vendorId.toString(16).padStart(4, '0')}:${unit.device.productId.toString(16).padStart(4, '0')}`
    : '—';
  $('id-path').textContent = unit ? unit.path : '—';
}

async function openDevice(device, how) {
  if (state.unit) await closeUnit();
  const unit = await state.core.open(device);
  state.unplugged = null;
  unit.onLine = (line) => log(line);
  state.unit = unit;
  showIdentity(unit);
  status(`${how} ${device.productName || 'the unit'} (${unit.path}).`);
  log(`-- ${how.toLowerCase()} ${unit.path}`);
}

async function closeUnit() {
  const unit = state.unit;
  if (!unit) return;
  state.unit = null;
  showIdentity(null);
  await unit.close();
  log(`-- closed ${unit.path}`);
}

async function chooseUnit() {
  let devices;
  try {
    devices = await navigator.hid.requestDevice({ filters: kFilters });
  } catch (error) {
    throw new Error(`the browser refused to show its device chooser (${error.name}: ${error.message})`);
  }
  const device = devices.find(isUnit);
  if (!device) {
    status('No unit was chosen.');
    return;
  }
  await openDevice(device, 'Connected to');
}

// A granted unit that is plugged in while none is open is taken at once.
function watchTheBus() {
  navigator.hid.addEventListener('connect', (event) => {
    if (state.unit || !isUnit(event.device)) return;
    act('Reconnecting', () => openDevice(event.device, 'Reconnected to'));
  });
  navigator.hid.addEventListener('disconnect', (event) => {
    const unit = state.unit;
    if (!unit || event.device !== unit.device) return;
    state.unplugged = unit.device;
    problem(`The unit (${unit.path}) was unplugged. Plug it in again: the page reconnects it.`);
    status('The unit was unplugged.');
    // A call under way fails on its next report; the unit is closed after it.
    unit.cancel();
    closeUnit();
    refreshControls();
  });
}

// --- The unit's commands. ---

function simple(id, what, call, done) {
  $(id).addEventListener('click', () => act(what, async () => {
    await call(state.unit);
    status(done);
    log(`-- ${done}`);
  }));
}

function numberField(id, options) {
  const input = $(id);
  const parsed = (options.size ? parseSize : parseNumber)(input.value, options);
  input.setAttribute('aria-invalid', parsed.error ? 'true' : 'false');
  if (parsed.error) {
    input.focus();
    throw new Error(`${options.name}: ${parsed.error}`);
  }
  return parsed.value;
}

function messages() {
  $('send-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act('Sending the message', async () => {
      const first = numberField('first', { name: 'First value', max: 0xffffffff });
      const second = numberField('second', { name: 'Second value', max: 0xffffffff });
      await state.unit.sendMessage(first, second);
      result('message-result', `Sent ${first} and ${second}.`);
      status('Message sent.');
    });
  });
  $('read-message').addEventListener('click', () => act('Reading a message', async () => {
    try {
      const { first, second } = await state.unit.readMessage();
      result('message-result', `Read ${first} (0x${hex32(first)}) and ${second} (0x${hex32(second)}).`);
      status('Message read.');
    } catch (error) {
      if (!(error instanceof UnitError) || error.result !== E_TIMEOUT) throw error;
      result('message-result', 'No message came within a second.', false);
      status('No message.');
    }
  }));
}

function radio() {
  $('radio-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act('Catching a radio identifier', async () => {
      const wait = numberField('radio-wait', { name: 'Wait', max: 255 });
      const long = document.querySelector('input[name=radio-length]:checked').value === '40';
      const cancel = $('radio-cancel');
      const unit = state.unit;
      const end = performance.now() + (wait + 1) * 1000;
      const tick = () => result('radio-result',
        `Catching a ${long ? 40 : 16}-bit identifier… ${Math.max(0, Math.ceil((end - performance.now()) / 1000))} s left.`, false);
      tick();
      const timer = setInterval(tick, 250);
      cancel.hidden = false;
      cancel.onclick = () => unit.cancel();
      cancel.focus();
      try {
        const id = await unit.catchRadioId(wait, long);
        const digits = long ? 10 : 4;
        result('radio-result', `Caught 0x${id.toString(16).toUpperCase().padStart(digits, '0')} (${id}).`);
        status('Radio identifier caught.');
      } catch (error) {
        if (error instanceof UnitError && error.result === E_TIMEOUT) {
          result('radio-result', `No identifier was caught within ${wait} s.`, false);
          status('No radio identifier.');
        } else {
          if (error instanceof UnitError && error.cancelled) result('radio-result', 'Cancelled.', false);
          throw error;
        }
      } finally {
        clearInterval(timer);
        cancel.hidden = true;
        $('radio-catch').focus();
      }
    });
  });
}

// --- Memory: load, verify, dump. ---

function chooseFile(file) {
  state.file = file ?? null;
  $('file-chosen').textContent = file ? `Chosen: ${file.name}, ${bytesText(file.size)}` : '';
  if (!file) return;
  const guessed = images.guess(file.name);
  if (guessed && images.available(guessed, state.core)) {
    $('load-format').value = guessed.id;
  } else if (guessed) {
    log(`${file.name} looks like ${guessed.label}: the page reads ${guessed.label} files once it has the ` +
        "library's image formats; as Raw binary its bytes are loaded as they are.");
  }
  refreshFormats();
}

function dropTarget() {
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!event.dataTransfer?.types.includes('Files')) return;
    depth += 1;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) document.body.classList.remove('dragging');
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove('dragging');
    const file = event.dataTransfer?.files?.[0];
    if (!file) return;
    if (state.busy) {
      log(`${file.name} was dropped during a transfer and not taken.`);
      return;
    }
    try {
      $('load-file').files = event.dataTransfer.files;
    } catch {
      // A browser that will not set a file input's files: the page keeps it itself.
    }
    chooseFile(file);
    status(`${file.name} chosen for the load.`);
  });
  $('load-file').addEventListener('change', () => chooseFile($('load-file').files[0]));
}

// Shows a transfer's progress: done of total, the rate, the time left.
function transferView(label, unit) {
  const started = performance.now();
  status(`${label}…`);
  $('transfer-label').textContent = label;
  $('transfer').hidden = false;
  const bar = $('transfer-progress');
  const cancel = $('transfer-cancel');
  cancel.onclick = () => unit.cancel();
  cancel.focus();
  let base = 0;      // bytes of the segments before the one under way
  let overall = 0;   // bytes of the whole transfer
  const show = (done) => {
    pending.draw = () => draw(done);
    later();
  };
  const draw = (done) => {
    const seconds = (performance.now() - started) / 1000;
    const rate = seconds > 0 ? done / seconds : 0;
    const left = rate > 0 ? (overall - done) / rate : 0;
    bar.max = Math.max(overall, 1);
    bar.value = done;
    const percent = overall ? Math.floor((done * 100) / overall) : 100;
    bar.setAttribute('aria-valuetext', `${percent}%`);
    $('transfer-text').textContent =
      `${percent}% · ${bytesText(done)} of ${bytesText(overall)} · ${rateText(rate)} · ${durationText(left)} left`;
  };
  unit.onProgress = (done) => show(base + done);
  return {
    total(bytes) { overall = bytes; show(0); },
    segment(bytes) { base += bytes; },
    seconds() { return (performance.now() - started) / 1000; },
    end() {
      unit.onProgress = null;
      $('transfer').hidden = true;
    },
  };
}

async function chosenImage() {
  const file = state.file;
  if (!file) throw new Error('choose an image file first (or drop one onto the page)');
  const format = images.byId($('load-format').value);
  const address = format.needsAddress ? numberField('load-address', { name: 'Address', max: 0xffffffff }) : 0;
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    throw new Error(`${file.name} could not be read (${error.message})`);
  }
  try {
    return { file, format, segments: images.parse(format, bytes, address, state.core) };
  } catch (error) {
    throw new Error(`${file.name} is not a valid ${format.label} image: ${error.message}`);
  }
}

const segmentBytes = (segments) => segments.reduce((sum, segment) => sum + segment.bytes.length, 0);

// Reads each segment back; the first difference, or null.
async function compare(unit, segments, view) {
  for (const segment of segments) {
    const read = await unit.readMemory(segment.address, segment.bytes.length);
    view?.segment(segment.bytes.length);
    for (let i = 0; i < read.length; i++) {
      if (read[i] !== segment.bytes[i]) {
        return { address: (segment.address + i) >>> 0, unit: read[i], file: segment.bytes[i] };
      }
    }
  }
  return null;
}

function differenceText(difference) {
  return `differs at 0x${hex32(difference.address)}: the unit holds 0x${difference.unit.toString(16).padStart(2, '0')}, ` +
         `the file 0x${difference.file.toString(16).padStart(2, '0')}`;
}

function memory() {
  $('load-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act('The load', async () => {
      const { file, segments } = await chosenImage();
      const unit = state.unit;
      const total = segmentBytes(segments);
      const view = transferView(`Loading ${file.name}`, unit);
      const outcome = $('memory-result');
      try {
        view.total(total);
        for (const segment of segments) {
          await unit.writeMemory(segment.address, segment.bytes);
          view.segment(segment.bytes.length);
        }
        const seconds = view.seconds();
        outcome.dataset.bytes = String(total);
        outcome.dataset.seconds = String(seconds);
        const where = segments.length === 1 ? `at 0x${hex32(segments[0].address)}` : `in ${segments.length} segments`;
        let text = `Loaded ${bytesText(total)} ${where} in ${seconds.toFixed(2)} s (${rateText(total / seconds)}).`;
        if ($('load-verify').checked) {
          view.end();
          const check = transferView(`Verifying ${file.name}`, unit);
          check.total(total);
          const difference = await compare(unit, segments, check).finally(() => check.end());
          if (difference) throw new Error(`the load's verify found a difference: ${differenceText(difference)}`);
          text += ' Verified.';
        }
        result('memory-result', text);
        status('Image loaded.');
        log(`-- ${text}`);
      } finally {
        view.end();
      }
    });
  });

  $('verify').addEventListener('click', () => act('The verify', async () => {
    const { file, segments } = await chosenImage();
    const unit = state.unit;
    const view = transferView(`Verifying ${file.name}`, unit);
    view.total(segmentBytes(segments));
    const difference = await compare(unit, segments, view).finally(() => view.end());
    if (difference) {
      result('memory-result', `${file.name} ${differenceText(difference)}.`, false);
      status('The unit does not hold the image.');
      return;
    }
    result('memory-result', `The unit holds ${file.name} (${bytesText(segmentBytes(segments))}).`);
    status('Verified.');
  }));

  $('dump-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act('The dump', async () => {
      const address = numberField('dump-address', { name: 'Address', max: 0xffffffff });
      const size = numberField('dump-size', { name: 'Size', max: kMaxDump, size: true });
      if (size === 0) throw new Error('Size: 0 bytes: nothing to dump');
      if (address + size > 2 ** 32) {
        $('dump-size').setAttribute('aria-invalid', 'true');
        throw new Error(`Size: ${size} bytes at 0x${hex32(address)} would run past 0xFFFFFFFF`);
      }
      const format = images.byId($('dump-format').value);
      const name = $('dump-name').value.trim() || `unit-${hex32(address)}.bin`;
      const unit = state.unit;
      const view = transferView(`Dumping ${bytesText(size)} from 0x${hex32(address)}`, unit);
      let bytes;
      try {
        view.total(size);
        bytes = await unit.readMemory(address, size);
      } finally {
        view.end();
      }
      const file = images.write(format, [{ address, bytes }], state.core);
      const url = URL.createObjectURL(new Blob([file], { type: 'application/octet-stream' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.hidden = true;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      const text = `Dumped ${bytesText(size)} from 0x${hex32(address)} to ${name} in ${view.seconds().toFixed(2)} s.`;
      result('memory-result', text);
      status('Dump saved.');
      log(`-- ${text}`);
    });
  });
}

function formatChoosers() {
  for (const select of [$('load-format'), $('dump-format')]) {
    for (const format of images.formats) {
      const option = document.createElement('option');
      option.value = format.id;
      option.textContent = images.available(format, state.core) ? format.label : `${format.label} (coming)`;
      select.append(option);
    }
  }
  $('load-format').addEventListener('change', refreshFormats);
}

// --- Start. ---

async function start() {
  formatChoosers();
  $('problem-dismiss').addEventListener('click', clearProblem);
  $('log-clear').addEventListener('click', () => { $('log').textContent = ''; });
  $('connect').addEventListener('click', () => act('Connecting', chooseUnit));
  $('disconnect').addEventListener('click', () => act('Disconnecting', async () => {
    await closeUnit();
    status('Disconnected.');
  }));
  simple('clock', 'Setting the clock', (unit) => unit.setClock(), 'Clock set to this computer\'s local time.');
  simple('reset', 'The reset', (unit) => unit.reset(), 'Reset sent.');
  simple('refresh', 'Refreshing parameters', (unit) => unit.refresh(), 'Parameters refreshed.');
  messages();
  radio();
  memory();
  dropTarget();
  refreshControls();

  if (!('hid' in navigator)) {
    const why = window.isSecureContext
      ? 'This browser has no WebHID. Use a desktop Chrome, Edge or Opera (version 89 or later).'
      : 'WebHID needs a secure page: open this page over https:// or from http://localhost.';
    problem(why);
    status('No WebHID in this browser.');
    return;
  }
  try {
    state.core = await Core.load(navigator.hid);
  } catch (error) {
    problem(`The library's module could not be loaded (${error?.message ?? error}).`);
    status('The library is missing.');
    return;
  }
  $('id-library').textContent = `unithid ${state.core.version()} (WebAssembly)`;
  status('No unit open. Connect one.');
  refreshControls();
  watchTheBus();
  const granted = (await navigator.hid.getDevices()).filter(isUnit);
  if (granted.length > 0) await act('Reconnecting', () => openDevice(granted[0], 'Reconnected to'));
  document.body.dataset.ready = 'true';
}

start();
