// SPDX-License-Identifier: MIT
// The binding at the simulated link's full speed (64 bytes a millisecond
// each way: 256 KiB take about 4 s), with two units: calls off the main
// thread, two units at once, an abort that ends its call within 0.25 s.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { scratch, simulate } = require('./helpers');

const dir = scratch();
const unithid = simulate({
  UNITHID_SIM_LINK: undefined,
  UNITHID_SIM_UNITS: '2',
  UNITHID_SIM_MEMORY: path.join(dir, 'unit.mem'),
  UNITHID_SIM_RADIO_ID: undefined,
  UNITHID_SIM_MESSAGE: undefined,
});

async function twoUnits(t) {
  const units = await unithid.listUnits({ sim: true });
  if (units.length < 2) {
    t.skip(`${units.length} simulated unit(s); two needed`);
    return null;
  }
  return Promise.all(units.slice(0, 2).map((info) => unithid.open(info.path, { sim: true })));
}

test('two units run in parallel, and the event loop goes on meanwhile', async (t) => {
  const units = await twoUnits(t);
  if (units === null) return;
  const [first, second] = units;
  try {
    let ticks = 0;
    const ticker = setInterval(() => { ticks += 1; }, 10);
    let started = performance.now();
    await first.readMemory(0, 64 * 1024);
    const one = performance.now() - started;
    started = performance.now();
    const [a, b] = await Promise.all([first.readMemory(0, 64 * 1024), second.readMemory(0, 64 * 1024)]);
    const both = performance.now() - started;
    clearInterval(ticker);
    assert.equal(a.length + b.length, 128 * 1024);
    assert.ok(both < 1.5 * one, `two units took ${both.toFixed(0)} ms, one ${one.toFixed(0)} ms`);
    // About two seconds of calls: the timer ran all along.
    assert.ok(ticks > (one + both) / 10 / 2, `${ticks} ticks in ${(one + both).toFixed(0)} ms`);
  } finally {
    await Promise.all(units.map((unit) => unit.close()));
  }
});

test('an abort ends its call within 0.25 s, and the next call sees only its own progress', async () => {
  const unit = await unithid.open(null, { sim: true });
  try {
    for (const call of ['read', 'write']) {
      const controller = new AbortController();
      let aborted = 0;
      const onProgress = (done) => {
        if (done >= 8192 && aborted === 0) {
          aborted = performance.now();
          controller.abort();
        }
      };
      const big = 256 * 1024;
      const running = call === 'read'
        ? unit.readMemory(0, big, { signal: controller.signal, onProgress })
        : unit.writeMemory(0, Buffer.alloc(big), { signal: controller.signal, onProgress });
      const error = await running.then(() => null, (e) => e);
      const late = performance.now() - aborted;
      assert.ok(error instanceof unithid.UnitCancelledError, String(error));
      assert.equal(error.name, 'AbortError');
      assert.ok(error.cause instanceof Error && error.cause.name === 'AbortError', 'the signal reason is the cause');
      assert.ok(late < 250, `${call}: rejected ${late.toFixed(0)} ms after the abort`);
      const totals = new Set();
      await unit.writeMemory(0, Buffer.alloc(4096), { onProgress: (done, total) => { totals.add(total); } });
      assert.deepEqual([...totals], [4096], `${call}: the call after it`);
    }
    // AbortSignal.timeout: the same, its TimeoutError the cause.
    const error = await unit.readMemory(0, 256 * 1024, { signal: AbortSignal.timeout(100) }).then(() => null, (e) => e);
    assert.ok(error instanceof unithid.UnitCancelledError);
    assert.equal(error.cause.name, 'TimeoutError');
  } finally {
    await unit.close();
  }
});
