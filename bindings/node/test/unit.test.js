// SPDX-License-Identifier: MIT
// The binding against the simulated unit answering at once: every call,
// lines and progress, the errors with their codes, closing.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, describe, before, after } = require('node:test');
const { packageDir, scratch, simulate } = require('./helpers');

const LONG_ID = 0x0c0d0e0a0b;
const dir = scratch();
const unithid = simulate({
  UNITHID_SIM_LINK: 'none',
  UNITHID_SIM_MEMORY: path.join(dir, 'unit.mem'),
  UNITHID_SIM_RADIO_ID: '0x' + LONG_ID.toString(16),
  UNITHID_SIM_UNITS: undefined,
  UNITHID_SIM_MESSAGE: undefined,
});

describe('a unit', () => {
  let unit;
  before(async () => { unit = await unithid.open(null, { sim: true }); });
  after(async () => { await unit.close(); });

  test('the control commands and the radio identifiers', async () => {
    await unit.resetUnit();
    await unit.refreshParameters();
    await unit.rtcUpdate();
    await unit.sendMessage(0, 0xffffffff);
    assert.equal(await unit.catchRadioId(0), LONG_ID & 0xffff);
    assert.equal(await unit.catchRadioId(0, { longId: true }), LONG_ID);
    assert.equal(await unit.catchLongRadioId(0), LONG_ID);
  });

  test('memory round trips from any kind of bytes, across pages', async () => {
    const data = Buffer.alloc(9000, 0).map((_, i) => (i * 13 + 5) & 0xff);
    const words = new Uint16Array([0x0102, 0xa0b0, 0xffff]);
    const cases = [
      [0x0ff0, data, data],
      [0x4000, new Uint8Array([0, 255, 7]), Buffer.from([0, 255, 7])],
      [0x5000, Buffer.from('a view of bytes').subarray(2, 9), Buffer.from('view of')],
      [0x6000, words, Buffer.from(words.buffer)],
      [0x7000, new DataView(words.buffer, 2, 4), Buffer.from(words.buffer, 2, 4)],
      [0x8000, words.buffer, Buffer.from(words.buffer)],
      [0x9000, Buffer.alloc(0), Buffer.alloc(0)],
    ];
    for (const [address, value, expected] of cases) {
      await unit.writeMemory(address, value);
      assert.deepEqual(await unit.readMemory(address, expected.length), expected, `at 0x${address.toString(16)}`);
    }
    const into = Buffer.alloc(6);
    assert.equal(await unit.readMemoryInto(0x5000, into.subarray(1, 5)), 4);
    assert.deepEqual(into, Buffer.from('\0view\0'));
    assert.deepEqual(await unit.readMemory(0xfff0n, 4), Buffer.alloc(4)); // a BigInt address
  });

  test('image files round trip, by names of more than ASCII', async () => {
    const data = Buffer.alloc(9000).map((_, i) => (i * 7 + 3) & 0xff);
    for (const name of ['image.bin', 'Bild \u00fcber \u6570\u636e.bin']) {
      const image = path.join(dir, name);
      const back = path.join(dir, 'back ' + name);
      fs.writeFileSync(image, data);
      await unit.writeFromFile(image, 0x0f80);
      await unit.readToFile(back, 0x0f80, data.length);
      assert.deepEqual(fs.readFileSync(back), data, name);
    }
  });

  test('lines and progress as events and onProgress, on the main thread', async () => {
    const lines = [];
    const events = [];
    const given = [];
    const onLine = (line) => lines.push(line);
    const onProgress = (progress) => events.push(progress);
    unit.on('line', onLine).on('progress', onProgress);
    try {
      await unit.writeMemory(0, Buffer.alloc(20000), { onProgress: (done, total) => { given.push([done, total]); } });
    } finally {
      unit.off('line', onLine).off('progress', onProgress);
    }
    assert.ok(lines.length > 0 && lines.every((line) => typeof line === 'string' && !line.includes('\n')));
    assert.deepEqual(given.at(-1), [20000, 20000]);
    assert.deepEqual(events.map(({ done, total }) => [done, total]), given);
  });

  test('every cancel rejects with UnitCancelledError, named AbortError', async () => {
    const controller = new AbortController();
    const ways = {
      'onProgress returning true': { onProgress: (done) => done >= 4096 },
      'cancel()': { onProgress: (done) => { if (done >= 4096) unit.cancel(); } },
      'the signal': { signal: controller.signal, onProgress: (done) => { if (done >= 4096) controller.abort('stop'); } },
    };
    for (const [way, options] of Object.entries(ways)) {
      const error = await unit.readMemory(0, 256 * 1024, options).then(() => null, (e) => e);
      assert.ok(error instanceof unithid.UnitCancelledError, `${way}: ${error}`);
      assert.equal(error.name, 'AbortError');
      assert.equal(error.code, 'UNITHID_CANCELLED');
      assert.equal(error.result, unithid.RESULTS.CANCELLED);
      assert.match(error.reason, /^cancelled after \d+ of 262144 bytes/);
      if (way === 'the signal') assert.equal(error.cause, 'stop');
      assert.deepEqual(await unit.readMemory(0, 4), Buffer.alloc(4), `${way}: usable after`);
    }
    const early = await unit.readMemory(0, 4, { signal: AbortSignal.abort('no') }).then(() => null, (e) => e);
    assert.ok(early instanceof unithid.UnitCancelledError);
    assert.equal(early.reason, 'cancelled before the call began');
  });

  test('a callback that throws does not hide the outcome', async () => {
    const boom = () => { throw new Error('from the callback'); };
    let error = await unit.writeMemory(0x100, Buffer.from('written all the same'), { onProgress: boom })
      .then(() => null, (e) => e);
    assert.ok(error instanceof unithid.UnitCallbackError);
    assert.equal(error.cause.message, 'from the callback');
    assert.equal(error.callError, null);
    assert.deepEqual(await unit.readMemory(0x100, 20), Buffer.from('written all the same'));
    error = await unit.readToFile(dir, 0, 16, { onProgress: boom }).then(() => null, (e) => e);
    assert.ok(error instanceof unithid.UnitCallbackError || error instanceof unithid.UnitFileError, String(error));
  });

  test('calls made together take turns and all complete', async () => {
    const writes = Array.from({ length: 8 }, (_, i) => unit.writeMemory(0x6000 + 4 * i, Buffer.from(`w${i}..`)));
    const reads = Array.from({ length: 8 }, (_, i) => unit.readMemory(0x6000 + 4 * i, 2));
    await Promise.all(writes);
    assert.deepEqual((await Promise.all(reads)).map(String), Array.from({ length: 8 }, (_, i) => `w${i}`));
  });

  test('failures reject with their class, code, result, reason and errno', async () => {
    const missing = path.join(dir, 'no such dir', 'x.bin');
    const cases = [
      [() => unit.writeFromFile(missing, 0), unithid.UnitFileMissingError, 'UNITHID_E_FILE', -10, 2, missing],
      [() => unit.readToFile(missing, 0, 16), unithid.UnitFileMissingError, 'UNITHID_E_FILE', -10, 2, missing],
      [() => unit.readToFile(dir, 0, 16), unithid.UnitFileIsADirectoryError, 'UNITHID_E_FILE', -10, 21, dir],
      [() => unit.readMessage(), unithid.UnitMessageTimeoutError, 'UNITHID_E_TIMEOUT', -7, 0, undefined],
      [() => unithid.open(path.join(dir, 'no-unit'), { sim: true }), unithid.UnitConnectError, 'UNITHID_E_NO_UNIT',
        -2, 0, undefined],
      [() => unithid.open(null, { sim: true }), unithid.UnitConnectError, 'UNITHID_E_BUSY', -4, 0, undefined],
    ];
    for (const [call, Class, code, result, errno, file] of cases) {
      const error = await call().then(() => null, (e) => e);
      assert.ok(error instanceof Class, `${Class.name}, not ${error}`);
      assert.ok(error instanceof unithid.UnithidError && error instanceof Error);
      assert.deepEqual([error.code, error.result, error.errno, error.path], [code, result, errno, file]);
      assert.ok(error.reason.length > 0 && error.message.includes(error.reason));
    }
    if (process.getuid && process.getuid() !== 0) {
      const refused = path.join(dir, 'refused.bin');
      fs.writeFileSync(refused, 'x', { mode: 0 });
      const error = await unit.writeFromFile(refused, 0).then(() => null, (e) => e);
      assert.ok(error instanceof unithid.UnitFilePermissionError);
    }
  });

  test('arguments out of range are refused before the call', async () => {
    const cases = [
      [() => unit.readMemory(-1, 1), RangeError],
      [() => unit.readMemory(0xffffffff, 2), RangeError],
      [() => unit.readMemory(1.5, 1), TypeError],
      [() => unit.writeMemory(2 ** 32, Buffer.from('x')), RangeError],
      [() => unit.writeMemory(0, 'text'), TypeError],
      [() => unit.sendMessage(0, 2 ** 32), RangeError],
      [() => unit.catchRadioId(256), RangeError],
      [() => unit.writeFromFile('a\0b', 0), TypeError],
      [() => unit.readMemory(0, 1, { signal: 'no' }), TypeError],
      [() => unit.readMemory(0, 1, { onProgress: 'no' }), TypeError],
    ];
    for (const [call, Class] of cases) {
      const promise = call();
      assert.ok(promise instanceof Promise, 'a failure rejects, never throws');
      await assert.rejects(promise, Class);
    }
  });
});

test('the library version and file, and the units listed', async () => {
  assert.match(unithid.libraryVersion({ sim: true }), /^\d+\.\d+\.\d+$/);
  assert.ok(path.isAbsolute(unithid.libraryFile({ sim: true })));
  const units = await unithid.listUnits({ sim: true });
  const listed = { path: 'sim:unit', serial: 'SIM-0001', release: 0x0100, port: '1-1' };
  assert.deepEqual(units, [listed]);
  // The path listed, and the forms that find the unit again whatever its path.
  for (const at of ['sim:unit', 'serial:SIM-0001', 'port:1-1']) {
    const unit = await unithid.open(at, { sim: true });
    assert.equal(unit.path, at);
    assert.deepEqual(unit.info, listed, at);
    assert.equal(unit.gone, false);
    await unit.close();
  }
  for (const at of ['serial:SIM-0002', 'port:1-9']) {
    await assert.rejects(unithid.open(at, { sim: true }), (e) => e instanceof unithid.UnitConnectError &&
      e.code === 'UNITHID_E_NO_UNIT', at);
  }
  assert.throws(() => new unithid.Unit(), TypeError);
});

test('the package is the library\'s version', () => {
  const { version } = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  const [major, minor] = unithid.libraryVersion({ sim: true }).split('.');
  assert.equal(version.split('.').slice(0, 2).join('.'), `${major}.${minor}`);
});

test('a closed unit refuses its calls at once; close waits for the calls queued before it', async () => {
  const unit = await unithid.open(null, { sim: true });
  const pending = unit.readMemory(0, 65536);
  const closing = unit.close();
  assert.equal(unit.close(), closing);
  assert.equal(unit.closed, true);
  await assert.rejects(unit.rtcUpdate(), (e) => e instanceof unithid.UnitClosedError && e.code === 'UNITHID_CLOSED');
  assert.equal((await pending).length, 65536);
  await closing;
  const again = await unithid.open(null, { sim: true }); // released: it opens again
  await again.close();
});

test('the library the package carries comes before the system\'s', (t) => {
  const carried = path.join(packageDir, 'native', `${process.platform}-${process.arch}`);
  if (!fs.existsSync(carried)) {
    t.skip('this copy of the package carries no library (a package made by scripts/packages npm does)');
    return;
  }
  if (process.env.UNITHID_SIM_LIBRARY) {
    t.skip('UNITHID_SIM_LIBRARY names the library');
    return;
  }
  assert.equal(path.dirname(unithid.libraryFile({ sim: true })), carried);
});

test('a library that cannot be loaded says where to get it', () => {
  const saved = process.env.UNITHID_LIBRARY;
  process.env.UNITHID_LIBRARY = path.join(dir, 'no-such-library.so');
  try {
    assert.throws(() => unithid.libraryVersion(), (e) => e instanceof unithid.UnithidLibraryError &&
      e.code === 'UNITHID_LIBRARY' && /no-such-library\.so: .*UNITHID_LIBRARY/.test(e.message));
  } finally {
    if (saved === undefined) delete process.env.UNITHID_LIBRARY; else process.env.UNITHID_LIBRARY = saved;
  }
});
