// SPDX-License-Identifier: MIT
// The page: one unit at a time, through the library's module (unithid.js).
// Every control runs one call of the library; while one runs, the others
// wait disabled and only its Cancel is live.
import { Core, UnitError, reasonFor, E_GONE, E_IMAGE, E_OPEN, E_READ, E_WRITE, E_TIMEOUT } from './unithid.js';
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
  file: null,        // the image file chosen or dropped: {file, bytes}
  unplugged: null,   // the device of the unit that left the bus last
  imageName: null,   // the file of the image being loaded or verified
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
  // The library says so itself when the unit was not on the bus after a
  // failed read or write; the browser's disconnect event may come first.
  const unplugged = state.unplugged && !state.core.bus.pathOf(state.unplugged);
  if (error.result === E_GONE || (unplugged && (error.result === E_READ || error.result === E_WRITE))) {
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
    state.imageName = null;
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
  // The library names an image handed to it as bytes "the image in memory".
  unit.onLine = (line) => log(state.imageName ? reasonFor(state.imageName, line) : line);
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

// The file chosen or dropped, read once: state.file = {file, bytes}. Its
// format is the one the library takes its name for or, where the name
// says none, the one its content is; the chooser shows it and may be
// changed. A text or ELF image is checked at once, so a bad file is
// named (its line and record) before any load.
async function chooseFile(file) {
  state.file = null;
  $('file-chosen').textContent = '';
  if (!file) return;
  if (!state.core) throw new Error(`${file.name} cannot be read: the library's module is not loaded`);
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    throw new Error(`${file.name} could not be read (${error.message})`);
  }
  state.file = { file, bytes };
  const byName = images.byCode(await state.core.imageFormat(file.name, new Uint8Array(0)));
  const format = byName.id !== 'raw' ? byName : images.byCode(await state.core.imageFormat('', bytes));
  $('load-format').value = format.id;
  refreshFormats();
  if (format !== byName) {
    log(`${file.name} reads as ${format.label} by its content; choose Raw binary to load its bytes as they are.`);
  }
  await describeFile();
  status(`${file.name} chosen for the load.`);
}

// What the chosen file holds in the chosen format, or what is wrong with it.
async function describeFile() {
  const chosen = state.file;
  if (!chosen) return;
  const { file, bytes } = chosen;
  const format = images.byId($('load-format').value);
  const about = `Chosen: ${file.name}, ${bytesText(bytes.length)}`;
  $('file-chosen').textContent = `${about}.`;
  if (format.needsAddress) return;  // a raw image's place is the address given
  try {
    const { image } = await checkedImage(chosen, format, 0);
    $('file-chosen').textContent = `${about}: ${format.label}, ${bytesText(image.bytes)} ${images.whereText(image.segments)}.`;
  } catch (error) {
    $('file-chosen').textContent = `${about}: not a valid ${format.label} image` + (error.line ? ` (line ${error.line}).` : '.');
    throw error;
  }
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
    act('Checking the file', () => chooseFile(file));
  });
  $('load-file').addEventListener('change', () => act('Checking the file', () => chooseFile($('load-file').files[0])));
  $('load-format').addEventListener('change', () => {
    refreshFormats();
    act('Checking the file', describeFile);
  });
}

// Shows a transfer's progress: done of total, the rate, the time left, as
// the library counts them. `labels`: one for each pass over the data (a
// load, then its verify), each an equal share of the total.
function transferView(labels, unit) {
  const started = performance.now();
  const ended = [];  // when each pass ended
  status(`${labels[0]}…`);
  $('transfer-label').textContent = labels[0];
  $('transfer').hidden = false;
  const bar = $('transfer-progress');
  const cancel = $('transfer-cancel');
  cancel.onclick = () => unit.cancel();
  cancel.focus();
  let overall = 0;
  let last = 0;  // the library's last count
  const draw = (done) => {
    const seconds = (performance.now() - started) / 1000;
    const rate = seconds > 0 ? done / seconds : 0;
    const left = rate > 0 ? (overall - done) / rate : 0;
    bar.max = Math.max(overall, 1);
    bar.value = done;
    const percent = overall ? Math.floor((done * 100) / overall) : 100;
    bar.setAttribute('aria-valuetext', `${percent}%`);
    $('transfer-label').textContent = labels[Math.min(ended.length, labels.length - 1)];
    $('transfer-text').textContent =
      `${percent}% · ${bytesText(done)} of ${bytesText(overall)} · ${rateText(rate)} · ${durationText(left)} left`;
  };
  const show = (done) => {
    pending.draw = () => draw(done);
    later();
  };
  // Called synchronously by the library: the end of a pass is timed here,
  // not when the page next draws.
  unit.onProgress = (done, total) => {
    overall = total;
    last = done;
    const passes = total > 0 ? Math.floor((done * labels.length) / total) : labels.length;
    while (ended.length < passes) ended.push(performance.now());
    show(done);
  };
  return {
    begin(total) { overall = total; draw(0); },
    // The bytes done, and the passes ended, as the library last said.
    done() { return last; },
    passes() { return ended.length; },
    // The seconds the first `pass`es took (all of them by default).
    seconds(pass = labels.length) {
      const end = ended.length >= pass ? ended[pass - 1] : performance.now();
      return (end - started) / 1000;
    },
    end() {
      unit.onProgress = null;
      pending.draw = null;
      $('transfer').hidden = true;
      bar.value = 0;  // the next transfer starts from nothing, not from this one's last
      $('transfer-text').textContent = '';
    },
  };
}

// The chosen file as an image of `format` at `base`, checked by the
// library: {image: {segments, bytes, warnings}}. A bad image is an Error
// that names the file, what is wrong, its line and record.
async function checkedImage(chosen, format, base) {
  const { file, bytes } = chosen;
  let image;
  try {
    image = await state.core.checkImage(bytes, format.code, base);
  } catch (error) {
    if (!(error instanceof UnitError) || error.result !== E_IMAGE) throw error;
    throw imageError(file, format, error);
  }
  for (const warning of image.warnings) log(reasonFor(file.name, warning));
  if (image.bytes === 0) {
    const why = bytes.length === 0 ? 'the file is empty' : 'it holds no data';
    throw new Error(`${file.name} is not a valid ${format.label} image: ${why}: there is nothing to load`);
  }
  return { image };
}

function imageError(file, format, error) {
  const reason = error.reason.replace(/^the image in memory: /, '');
  const bad = new Error(`${file.name} is not a valid ${format.label} image: ${reason}`);
  bad.line = error.line;
  return bad;
}

// The chosen file, its format, where it goes, and the library's check of it.
async function chosenImage() {
  const chosen = state.file;
  if (!chosen) throw new Error('choose an image file first (or drop one onto the page)');
  const format = images.byId($('load-format').value);
  const base = format.needsAddress ? numberField('load-address', { name: 'Address', max: 0xffffffff }) : 0;
  const { image } = await checkedImage(chosen, format, base);
  state.imageName = chosen.file.name;  // until the action ends
  return { ...chosen, format, base, image };
}

function differenceText(difference) {
  return `differs at 0x${hex32(difference.address)}: the unit holds 0x${difference.unit.toString(16).padStart(2, '0')}, ` +
         `the file 0x${difference.image.toString(16).padStart(2, '0')}`;
}

// A failed load or verify of `chosen`: its image at fault said as the file's.
function imageCallError(chosen, error) {
  if (error instanceof UnitError && error.result === E_IMAGE) return imageError(chosen.file, chosen.format, error);
  return error;
}

function memory() {
  $('load-form').addEventListener('submit', (event) => {
    event.preventDefault();
    act('The load', async () => {
      const chosen = await chosenImage();
      const { file, format, base, image } = chosen;
      const unit = state.unit;
      const verify = $('load-verify').checked;
      const view = transferView(verify ? [`Loading ${file.name}`, `Verifying ${file.name}`] : [`Loading ${file.name}`], unit);
      const outcome = $('memory-result');
      try {
        view.begin(image.bytes * (verify ? 2 : 1));
        await unit.loadImage(chosen.bytes, format.code, base, verify);
      } catch (error) {
        if (error instanceof UnitError && error.difference) {
          throw new Error(`the load's verify found a difference: ${file.name} ${differenceText(error.difference)}`);
        }
        // A load cancelled while it wrote leaves the parts it sent written,
        // in the file's order: of a raw image, its start.
        if (error instanceof UnitError && error.cancelled && view.passes() === 0 && format.needsAddress) {
          error.reason += `: the unit holds the first ${view.done()} bytes of ${file.name}, from ` +
                          `0x${hex32(image.segments[0].address)}`;
        } else if (error instanceof UnitError && error.cancelled && view.passes() > 0) {
          error.reason += `: ${file.name} was loaded whole, its verify cancelled`;
        }
        throw imageCallError(chosen, error);
      } finally {
        view.end();
      }
      const seconds = view.seconds(1);
      outcome.dataset.bytes = String(image.bytes);
      outcome.dataset.seconds = String(seconds);
      let text = `Loaded ${bytesText(image.bytes)} ${images.whereText(image.segments)} in ${seconds.toFixed(2)} s ` +
                 `(${rateText(image.bytes / seconds)}).`;
      if (verify) text += ' Verified.';
      result('memory-result', text);
      status('Image loaded.');
      log(`-- ${text}`);
    });
  });

  $('verify').addEventListener('click', () => act('The verify', async () => {
    const chosen = await chosenImage();
    const { file, format, base, image } = chosen;
    const unit = state.unit;
    const view = transferView([`Verifying ${file.name}`], unit);
    let difference;
    try {
      view.begin(image.bytes);
      difference = await unit.verifyImage(chosen.bytes, format.code, base);
    } catch (error) {
      throw imageCallError(chosen, error);
    } finally {
      view.end();
    }
    if (difference) {
      result('memory-result', `${file.name} ${differenceText(difference)}.`, false);
      status('The unit does not hold the image.');
      return;
    }
    result('memory-result', `The unit holds ${file.name} (${bytesText(image.bytes)} ${images.whereText(image.segments)}).`);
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
      const name = $('dump-name').value.trim() || `unit-${hex32(address)}${format.extension}`;
      const unit = state.unit;
      const view = transferView([`Dumping ${bytesText(size)} from 0x${hex32(address)}`], unit);
      let pieces;
      try {
        view.begin(size);
        pieces = await unit.dumpImage(format.code, address, size);
      } finally {
        view.end();
      }
      const file = new Blob(pieces, { type: 'application/octet-stream' });
      const url = URL.createObjectURL(file);
      const link = document.createElement('a');
      link.href = url;
      link.download = name;
      link.hidden = true;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      const text = `Dumped ${bytesText(size)} from 0x${hex32(address)} to ${name} (${format.label}, ` +
                   `${bytesText(file.size)}) in ${view.seconds().toFixed(2)} s.`;
      result('memory-result', text);
      status('Dump saved.');
      log(`-- ${text}`);
    });
  });
  $('dump-format').addEventListener('change', () => {
    const name = $('dump-name');
    if (name.value.trim()) name.value = images.dumpName(name.value.trim(), images.byId($('dump-format').value));
  });
}

function formatChoosers() {
  for (const select of [$('load-format'), $('dump-format')]) {
    for (const format of images.formats) {
      if (select.id === 'dump-format' && !format.dump) continue;
      const option = document.createElement('option');
      option.value = format.id;
      option.textContent = format.label;
      select.append(option);
    }
  }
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
