// SPDX-License-Identifier: MIT
// Units that come and go: the watch (its events, its waits, abort and
// close), a unit that leaves during its life (UnitGoneError, unit.gone)
// and is found again by serial number, a unit's waits and retries, and the
// trace. The simulated bus's schedule is read once per process, so the
// cases that need one run in a child process of their own.
'use strict';

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { test } = require('node:test');
const { packageDir, simulate } = require('./helpers');

const unithid = simulate({
  UNITHID_SIM_LINK: 'none',
  UNITHID_SIM_UNITS: undefined,
  UNITHID_SIM_SCHEDULE: undefined,
  UNITHID_SIM_MEMORY: undefined,
  UNITHID_SIM_MESSAGE: undefined,
});

// Runs code (the body of an async function, with unithid and say(...)
// that prints a line) in a new Node.js process with the settings of env;
// gives the lines it printed.
function inChild(code, env) {
  const script = `const unithid = require(${JSON.stringify(packageDir)});
const say = (...values) => console.log(values.map(String).join(' '));
(async () => {\n${code}\n})().catch((e) => { console.error(e); process.exit(1); });`;
  const environment = { ...process.env, UNITHID_SIM_LINK: 'none', ...env };
  for (const name of ['UNITHID_SIM_MEMORY', 'UNITHID_SIM_MESSAGE']) delete environment[name];
  return new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env: environment, timeout: 60000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`the child failed: ${error.message}\n${stderr}`));
      else resolve(stdout.split('\n').filter((line) => line !== ''));
    });
  });
}

test('the watch gives the units present, then each arrival and departure, and ends on close', async () => {
  const lines = await inChild(`
    const watch = unithid.watch({ sim: true });
    let ticks = 0;
    const ticker = setInterval(() => { ticks += 1; }, 10);
    for await (const { kind, unit } of watch) {
      say(kind, unit.path, unit.serial, unit.release, unit.port);
      if (kind === 'arrived' && unit.path.endsWith('#2')) watch.close();
    }
    clearInterval(ticker);
    say('closed', watch.closed, ticks > 40);
    await watch.next().then(() => say('no'), (e) => say(e.name, e.code));
  `, { UNITHID_SIM_UNITS: '2', UNITHID_SIM_SCHEDULE: '+2@0.3,-2@0.6,+2@0.9' });
  assert.deepEqual(lines, [
    'arrived sim:unit SIM-0001 256 1-1',
    'arrived sim:unit2 SIM-0002 256 1-2',
    'left sim:unit2 SIM-0002 256 1-2',
    'arrived sim:unit2#2 SIM-0002 256 1-2',
    'closed true true', // the event loop went on all along
    'UnitClosedError UNITHID_CLOSED',
  ]);
});

test('a unit that leaves is gone, and is found again by its serial once back', async () => {
  const lines = await inChild(`
    const watch = unithid.watch({ sim: true });
    const unit = await unithid.open('serial:SIM-0002', { sim: true });
    say(unit.info.path, unit.gone);
    await unit.writeMemory(0, Buffer.from('kept'));
    for await (const event of watch) if (event.kind === 'left') break;
    for (let i = 0; i < 2; i++) {
      await unit.readMemory(0, 4).then(() => say('read'), (e) => say(e.constructor.name, e.code, e.result, unit.gone));
    }
    await unit.close();
    for await (const event of watch) if (event.kind === 'arrived' && event.unit.serial === 'SIM-0002') break;
    await watch.close();
    const again = await unithid.open('serial:SIM-0002', { sim: true });
    say(again.info.path, String(await again.readMemory(0, 4)), again.gone);
    await again.close();
  `, { UNITHID_SIM_UNITS: '2', UNITHID_SIM_SCHEDULE: '-2@0.3,+2@0.6' });
  assert.deepEqual(lines, [
    'sim:unit2 false',
    'UnitGoneError UNITHID_E_GONE -17 true',
    'UnitGoneError UNITHID_E_GONE -17 true',
    'sim:unit2#2 kept false',
  ]);
});

test('the watch\'s waits: a timeout, an abort within 0.25 s, a close, an aborted iteration', async () => {
  const watch = unithid.watch({ sim: true });
  try {
    assert.equal((await watch.next({ timeout: 0 })).unit.serial, 'SIM-0001');
    let started = performance.now();
    assert.equal(await watch.next({ timeout: 300 }), null);
    const waited = performance.now() - started;
    assert.ok(waited >= 290 && waited < 2000, `waited ${waited.toFixed(0)} ms`);

    const controller = new AbortController();
    setTimeout(() => controller.abort('enough'), 50);
    started = performance.now();
    const error = await watch.next({ signal: controller.signal }).then(() => null, (e) => e);
    assert.ok(error instanceof unithid.UnitCancelledError && error.name === 'AbortError', String(error));
    assert.equal(error.cause, 'enough');
    assert.ok(performance.now() - started < 250, 'ended within 0.25 s of the abort');
    // The cancel is used up: the next wait waits.
    assert.equal(await watch.next({ timeout: 20 }), null);

    const ending = new AbortController();
    setTimeout(() => ending.abort(), 50);
    const seen = [];
    for await (const event of watch.events({ signal: ending.signal })) seen.push(event);
    assert.deepEqual(seen, []);

    await assert.rejects(watch.next({ timeout: -1 }), RangeError);
    await assert.rejects(watch.next({ signal: 'no' }), TypeError);
    const pending = watch.next();
    started = performance.now();
    await watch.close();
    assert.equal(await pending, null, 'a wait under way ends with null on close');
    assert.ok(performance.now() - started < 250);
  } finally {
    await watch.close();
  }
  const aborted = new AbortController();
  const closing = unithid.watch({ sim: true, signal: aborted.signal });
  aborted.abort();
  assert.equal(closing.closed, true);
  assert.throws(() => unithid.watch({ sim: true, signal: aborted.signal }), unithid.UnitCancelledError);
});

test('a unit\'s waits and retries, set when opened or later', async () => {
  const unit = await unithid.open(null, { sim: true, messageTimeout: 0, retries: 2 });
  try {
    assert.deepEqual([unit.messageTimeout, unit.captureTimeout, unit.retries], [0, null, 2]);
    const started = performance.now();
    const error = await unit.readMessage().then(() => null, (e) => e);
    assert.ok(error instanceof unithid.UnitMessageTimeoutError, String(error));
    assert.match(error.reason, /within 0 ms/);
    assert.ok(performance.now() - started < 500);
    unit.messageTimeout = null;
    unit.captureTimeout = 1500;
    unit.retries = 0;
    assert.deepEqual([unit.messageTimeout, unit.captureTimeout, unit.retries], [null, 1500, 0]);
    assert.throws(() => { unit.retries = 17; }, RangeError);
    assert.throws(() => { unit.messageTimeout = '1'; }, TypeError);
  } finally {
    await unit.close();
  }
  assert.throws(() => { unit.retries = 1; }, unithid.UnitClosedError);
  for (const bad of [{ retries: 17 }, { messageTimeout: -1 }, { captureTimeout: 2 ** 32 }]) {
    await assert.rejects(unithid.open(null, { sim: true, ...bad }), RangeError, JSON.stringify(bad));
  }
  const free = await unithid.open(null, { sim: true }); // the refused opens opened nothing
  await free.close();
});

test('the trace: each report sent and received, as a line with its time and direction', async () => {
  const unit = await unithid.open(null, { sim: true });
  try {
    const lines = [];
    const onTrace = (line) => lines.push(line);
    unit.on('trace', onTrace);
    await unit.rtcUpdate();
    await unit.readMemory(0, 16);
    unit.off('trace', onTrace);
    await unit.readMemory(0, 16);
    assert.ok(lines.length >= 3, lines.join('\n'));
    assert.ok(lines.every((line) => /^\d+\.\d{6} [<>] [0-9A-F]{2}( [0-9A-F]{2})*/.test(line)), lines.join('\n'));
    assert.ok(lines.some((line) => line.includes(' < ')) && lines.some((line) => line.includes(' > ')));
    const count = lines.length;
    await unit.rtcUpdate();
    assert.equal(lines.length, count, 'no trace without a listener');
  } finally {
    await unit.close();
  }
});
