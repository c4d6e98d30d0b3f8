// SPDX-License-Identifier: MIT
// Images on a unit (Intel HEX, raw, from a path and from bytes): load,
// verify, dump, and checkImage without a unit; an image at fault named
// with its line, a difference with its address.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, describe, before, after } = require('node:test');
const { scratch, simulate } = require('./helpers');

const dir = scratch();
const unithid = simulate({
  UNITHID_SIM_LINK: 'none',
  UNITHID_SIM_MEMORY: path.join(dir, 'unit.mem'),
  UNITHID_SIM_UNITS: undefined,
  UNITHID_SIM_MESSAGE: undefined,
  UNITHID_SIM_SCHEDULE: undefined,
});

// One Intel HEX record: its byte count, address, type, data and checksum.
function record(type, address, data = []) {
  const bytes = [data.length, (address >> 8) & 0xff, address & 0xff, type, ...data];
  const sum = (0x100 - (bytes.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  return ':' + [...bytes, sum].map((b) => b.toString(16).padStart(2, '0').toUpperCase()).join('');
}

// 16 bytes at 0x2000 and 8 at 0x2010 (one run of 24), then a run of 4 at 0x2100.
const DATA = Buffer.from(Array.from({ length: 24 }, (_, i) => (i * 37 + 11) & 0xff));
const TAIL = Buffer.from([0xde, 0xad, 0xbe, 0xef]);
const HEX = [record(0, 0x2000, [...DATA.subarray(0, 16)]), record(0, 0x2010, [...DATA.subarray(16)]),
  record(0, 0x2100, [...TAIL]), record(1, 0)].join('\n') + '\n';
const SEGMENTS = [{ address: 0x2000, size: 24 }, { address: 0x2100, size: 4 }];

const failure = (promise) => promise.then(() => null, (e) => e);

describe('images on a unit', () => {
  let unit;
  before(async () => { unit = await unithid.open(null, { sim: true }); });
  after(async () => { await unit.close(); });

  test('a HEX image loads from a path and from a Buffer, byte-exact, and verifies', async () => {
    const file = path.join(dir, 'fw.hex');
    fs.writeFileSync(file, HEX);
    const sources = { path: file, Buffer: Buffer.from(HEX), 'Uint8Array at a base': new Uint8Array(Buffer.from(HEX)) };
    for (const [what, source] of Object.entries(sources)) {
      const base = what.endsWith('base') ? 0x10000 : 0;
      await unit.writeMemory(base + 0x2000, Buffer.alloc(0x104));
      const totals = [];
      await unit.loadImage(source, { base, verify: true, onProgress: (done, total) => { totals.push([done, total]); } });
      assert.deepEqual(await unit.readMemory(base + 0x2000, 24), DATA, what);
      assert.deepEqual(await unit.readMemory(base + 0x2018, 4), Buffer.alloc(4), `${what}: nothing between the runs`);
      assert.deepEqual(await unit.readMemory(base + 0x2100, 4), TAIL, what);
      assert.ok(totals.length > 0 && totals.at(-1)[0] === totals.at(-1)[1], `${what}: progress to its end`);
      await unit.verifyImage(source, { base, format: 'ihex' });
    }
    // A raw image goes whole to its base.
    await unit.loadImage(Buffer.from('raw bytes'), { format: 'raw', base: 0x3000 });
    assert.equal(String(await unit.readMemory(0x3000, 9)), 'raw bytes');
  });

  test('an image at fault is refused with its line, before anything is sent', async () => {
    const lines = HEX.split('\n');
    const bad = [lines[0], lines[1].slice(0, -2) + '00', ...lines.slice(2)].join('\n');
    const file = path.join(dir, 'bad.hex');
    fs.writeFileSync(file, bad);
    await unit.writeMemory(0x2000, Buffer.alloc(24));
    for (const source of [file, Buffer.from(bad)]) {
      const error = await failure(unit.loadImage(source));
      assert.ok(error instanceof unithid.UnitImageError, String(error));
      assert.ok(error instanceof unithid.UnithidError);
      assert.deepEqual([error.code, error.result, error.line], ['UNITHID_E_IMAGE', -14, 2]);
      assert.match(error.reason, /line 2/);
      assert.deepEqual(await unit.readMemory(0x2000, 24), Buffer.alloc(24), 'the first record was not sent either');
    }
  });

  test('a verify that differs names the first address, the unit\'s byte and the image\'s', async () => {
    await unit.loadImage(Buffer.from(HEX));
    await unit.writeMemory(0x2005, Buffer.from([DATA[5] ^ 0xff]));
    const error = await failure(unit.verifyImage(Buffer.from(HEX)));
    assert.ok(error instanceof unithid.UnitImageMismatchError, String(error));
    assert.deepEqual([error.code, error.address, error.unitByte, error.imageByte],
                     ['UNITHID_E_DIFFERS', 0x2005, DATA[5] ^ 0xff, DATA[5]]);
    const load = await failure(unit.loadImage(Buffer.from('x'), { format: 'raw', base: 0x2005, verify: true }));
    assert.equal(load, null, 'a load with verify that wrote it agrees');
  });

  test('a dump into a .hex file and into a Buffer checks as the image it came from', async () => {
    await unit.loadImage(Buffer.from(HEX));
    const file = path.join(dir, 'back.hex');
    await unit.dumpImage(file, 0x2000, 24);
    assert.match(fs.readFileSync(file, 'utf8'), /^:10200000/);
    assert.deepEqual(await unithid.checkImage(file, { sim: true }),
                     { segments: [SEGMENTS[0]], warnings: [] });
    const text = await unit.dumpImage(null, 0x2000, 0x104, { format: 'srec' });
    assert.ok(Buffer.isBuffer(text) && text.toString().startsWith('S'));
    const again = await unithid.checkImage(text, { sim: true, base: 0x100 });
    assert.deepEqual(again.segments, [{ address: 0x2100, size: 0x104 }]);
    const raw = await unit.dumpImage(null, 0x2000, 24);
    assert.deepEqual(raw, DATA, 'auto is raw into a Buffer');
  });

  test('checkImage gives segments, or the failure with its class and line', async () => {
    assert.deepEqual((await unithid.checkImage(Buffer.from(HEX), { sim: true })).segments, SEGMENTS);
    const cases = [
      [Buffer.from(HEX.replace(record(0, 0x2100, [...TAIL]), record(7, 0x2100, [...TAIL]))), { format: 'ihex' },
        unithid.UnitImageError, 3],
      [Buffer.from(':zz\n'), { format: 'ihex' }, unithid.UnitImageError, 1],
      [path.join(dir, 'none.hex'), {}, unithid.UnitFileMissingError, 0],
    ];
    for (const [source, options, Class, line] of cases) {
      const error = await failure(unithid.checkImage(source, { sim: true, ...options }));
      assert.ok(error instanceof Class, String(error));
      assert.ok(error.reason.length > 0, error.message);
      if (Class === unithid.UnitImageError) assert.equal(error.line, line, error.reason);
    }
  });

  test('bad image arguments are refused before the call', async () => {
    const cases = [
      [() => unit.loadImage(42), TypeError],
      [() => unit.loadImage(Buffer.from(HEX), { format: 'zip' }), TypeError],
      [() => unit.dumpImage(path.join(dir, 'x.elf'), 0, 4, { format: 'elf' }), TypeError],
      [() => unit.verifyImage(Buffer.from(HEX), { base: -1 }), RangeError],
      [() => unit.dumpImage(null, 0xffffffff, 2), RangeError],
      [() => unithid.checkImage(Buffer.from(HEX), { sim: true, format: 'bin' }), TypeError],
    ];
    for (const [call, Class] of cases) await assert.rejects(call(), Class);
  });
});
