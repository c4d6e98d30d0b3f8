// SPDX-License-Identifier: MIT
// The page in headless Chromium, against the simulated unit behind a fake
// navigator.hid (fake-hid.js): every control, the transfers byte-exact,
// cancel, unplug, bad input, the browser's refusals, and the layout of the
// main states at a desktop's and a phone's size.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import * as h from './harness.mjs';

const why = h.cannotRun();
let env;

before(async () => { if (!why) env = await h.start(); });
after(async () => { await env?.stop(); });

// A page on a fresh simulated unit, the test's body, and the page closed.
function withPage(config, body, viewport) {
  return async () => {
    const page = await h.openPage(env, config, viewport);
    try {
      await body(page);
      assert.deepEqual(page.errors, [], 'the page threw');
    } finally {
      await h.closePage(page);
    }
  };
}

const problemText = (page) => page.locator('#problem-text').textContent();
const commands = (page) => h.fake(page, () => window.__fakeHid.commands());
const record = (page) => h.fake(page, () => window.__fakeHid.record(true));

async function chooseBytes(page, name, bytes) {
  await page.setInputFiles('#load-file', { name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

// Drops a file onto the page, as a file manager would.
async function dropBytes(page, name, bytes) {
  await page.evaluate(([fileName, data]) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], fileName));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      document.querySelector('main').dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, [name, Array.from(bytes)]);
}

async function load(page, address, { verify = true } = {}) {
  if (address !== undefined) await page.fill('#load-address', address);
  await page.setChecked('#load-verify', verify);
  await page.click('#load');
}

// The file the page offers for `size` bytes at `address` in `format`.
async function dump(page, format, address, size) {
  await page.fill('#dump-address', `0x${address.toString(16)}`);
  await page.fill('#dump-size', String(size));
  await page.selectOption('#dump-format', format);
  await page.fill('#dump-name', `dump.${format}`);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#dump')]);
  await h.idle(page);
  assert.equal(await page.locator('#status').textContent(), 'Dump saved.');
  return new Uint8Array(await readFile(await download.path()));
}

const unitMemory = (page, address, size) => h.fake(page, ([a, n]) => window.__fakeHid.readMemory(a, n), [address, size]);
const chosenText = (page) => page.locator('#file-chosen').textContent();

// Dumps of `region` from the page, in each format, against what the native
// library writes for the same memory; the raw one also against `bytes`.
async function dumpsAsNative(page, native, region, bytes) {
  for (const format of ['raw', 'ihex', 'srec']) {
    const ours = await dump(page, format, region.address, region.size);
    assert.deepEqual(ours, native.dump(format, region.address, region.size), `the ${format} dump`);
    if (format === 'raw') assert.deepEqual(ours, bytes, 'the raw dump against the image');
  }
}

describe('the page', { skip: why ?? false }, () => {
  test('connects through the chooser, filtered to the unit, and shows its identity', withPage({}, async (page) => {
    assert.match(await page.locator('#status').textContent(), /No unit open/);
    assert.equal(await page.locator('#reset').isDisabled(), true);
    await page.click('#connect');
    await h.statusSays(page, 'Connected to Simulated unit (webhid:1)');
    const requests = await h.fake(page, () => window.__fakeHid.requests);
    assert.deepEqual(requests, [{ filters: [{ vendorId: 0x0403, productId: 0xda91 }], activated: true }]);
    assert.equal(await page.locator('#id-product').textContent(), 'Simulated unit');
    assert.equal(await page.locator('#id-usb').textContent(), '0403:da91');
    assert.equal(await page.locator('#id-path').textContent(), 'webhid:1');
    assert.match(await page.locator('#id-library').textContent(), /^unithid \d+\.\d+\.\d+ \(WebAssembly\)$/);
    assert.equal(await page.locator('#reset').isDisabled(), false);
    await page.click('#disconnect');
    await h.statusSays(page, 'Disconnected.');
    assert.equal(await page.locator('#id-product').textContent(), 'none open');
  }));

  test('reconnects a unit granted before without the chooser', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected to Simulated unit (webhid:1)');
    assert.deepEqual(await h.fake(page, () => window.__fakeHid.requests), []);
  }));

  test('is usable from the keyboard alone', withPage({}, async (page) => {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to the controls');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'connect');
    await page.keyboard.press('Enter');  // a key press is the gesture the chooser needs
    await h.statusSays(page, 'Connected to');
    await page.focus('#reset');
    await page.keyboard.press('Enter');
    await h.statusSays(page, 'Reset sent.');
    // Every control has a name a screen reader says.
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, button')]
      .filter((e) => !(e.labels?.length || e.getAttribute('aria-label') || e.textContent.trim() || e.closest('label')))
      .map((e) => e.id || e.outerHTML));
    assert.deepEqual(unnamed, []);
  }));

  describe('says what the browser refused or cannot do', () => {
    const rows = [
      { name: 'no WebHID', config: { noHid: true }, click: false, says: /no WebHID/ },
      { name: 'the chooser refused', config: { chooser: 'deny' }, click: true, says: /refused to show its device chooser \(NotAllowedError/ },
      { name: 'the unit not opened', config: { refuseOpen: true }, click: true, says: /could not be opened \(NotAllowedError.*udev rule 70-unithid\.rules/ },
    ];
    for (const row of rows) {
      test(row.name, withPage(row.config, async (page) => {
        if (row.click) await page.click('#connect');
        await page.waitForSelector('#problem:not([hidden])');
        assert.match(await problemText(page), row.says);
        assert.equal(await page.locator('#reset').isDisabled(), true);
      }));
    }
    test('nothing chosen is no error', withPage({ chooser: 'cancel' }, async (page) => {
      await page.click('#connect');
      await h.statusSays(page, 'No unit was chosen.');
      assert.equal(await page.locator('#problem').isHidden(), true);
    }));
  });

  test('sets the clock, resets and refreshes: one command each', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    await record(page);
    // The unit gets the browser's local date (and time: not compared, it moves).
    const today = await page.evaluate(() => {
      const now = new Date();
      return `clock=${now.getFullYear() - 1900}-${now.getMonth() + 1}-${now.getDate()},`;
    });
    const rows = [
      { button: '#clock', says: 'Clock set', command: new RegExp(`^clock_update ${today}`) },
      { button: '#reset', says: 'Reset sent.', command: /^reset$/ },
      { button: '#refresh', says: 'Parameters refreshed.', command: /^refresh_parameters$/ },
    ];
    for (const row of rows) {
      await h.fake(page, () => window.__fakeHid.sim._sim_clear_records(window.__fakeHid.unit));
      await page.click(row.button);
      await h.statusSays(page, row.says);
      const sent = await commands(page);
      assert.equal(sent.length, 1, `${row.button}: ${sent}`);
      assert.match(sent[0], row.command);
    }
    assert.deepEqual(await h.fake(page, () => window.__fakeHid.protocolErrors()), []);

    // A command is sent only once the browser has sent its report.
    await h.fake(page, () => { window.__fakeHid.failWrites = 1; });
    await page.click('#reset');
    await page.waitForSelector('#problem:not([hidden])');
    assert.match(await problemText(page), /^The reset failed: the browser could not send the last report to the unit \(UNITHID_E_WRITE\)\.$/);
    await page.click('#reset');
    await h.statusSays(page, 'Reset sent.');
  }));

  test('sends and reads messages', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    await record(page);
    await page.fill('#first', '0x12345678');
    await page.fill('#second', '4294967295');
    await page.click('#send');
    await h.statusSays(page, 'Message sent.');
    assert.match((await commands(page))[0], /^message first=305419896 second=4294967295/);

    await page.click('#read-message');
    await h.statusSays(page, 'No message.');
    assert.equal(await page.locator('#message-result').textContent(), 'No message came within a second.');

    await h.fake(page, () => window.__fakeHid.volunteerMessage(7, 0xdeadbeef));
    await page.click('#read-message');
    await h.statusSays(page, 'Message read.');
    assert.equal(await page.locator('#message-result').textContent(), 'Read 7 (0x00000007) and 3735928559 (0xDEADBEEF).');

    await page.fill('#second', '12x');
    await page.click('#send');
    await page.waitForSelector('#problem:not([hidden])');
    assert.match(await problemText(page), /Second value: not a number: '12x'/);
    assert.equal(await page.locator('#second').getAttribute('aria-invalid'), 'true');
  }));

  test('catches a radio identifier of 16 or 40 bits, counts down, and cancels', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    await h.fake(page, () => window.__fakeHid.setRadioId(0xab12345678, 300));
    for (const [bits, caught] of [['16', 'Caught 0x5678 (22136).'], ['40', 'Caught 0xAB12345678 (734744827512).']]) {
      await page.check(`input[name=radio-length][value="${bits}"]`);
      await page.click('#radio-catch');
      await h.idle(page);
      assert.equal(await page.locator('#radio-result').textContent(), caught);
    }
    await h.fake(page, () => window.__fakeHid.setRadioId(null));
    await page.fill('#radio-wait', '5');
    await page.click('#radio-catch');
    await page.waitForFunction(() => /s left\.$/.test(document.getElementById('radio-result').textContent));
    assert.match(await page.locator('#radio-result').textContent(), /Catching a 40-bit identifier… [56] s left\./);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'radio-cancel');
    const started = Date.now();
    await page.click('#radio-cancel');
    await h.statusSays(page, 'cancelled.');
    assert.ok(Date.now() - started < 1500, 'the cancel took longer than a poll');
    assert.equal(await page.locator('#radio-result').textContent(), 'Cancelled.');
    // The unit is fine after it: the next call answers.
    await page.click('#reset');
    await h.statusSays(page, 'Reset sent.');
  }));

  test('loads a raw image dropped on the page at the link\'s speed, verifies it, and dumps it byte-exact',
    withPage({ granted: true }, async (page) => {
      await h.statusSays(page, 'Reconnected');
      const address = 0x10000;
      const bytes = h.bytesOf(64 * 1024, 11);
      await dropBytes(page, 'image.bin', bytes);
      await h.statusSays(page, 'image.bin chosen');
      await load(page, '0x10000', { verify: true });
      await page.waitForSelector('#transfer:not([hidden])');
      await h.statusSays(page, 'Image loaded.', 30_000);
      const outcome = page.locator('#memory-result');
      assert.match(await outcome.textContent(), /^Loaded 64\.0 KiB at 0x00010000 in \d+\.\d\d s \(\d+\.\d KiB\/s\)\. Verified\.$/);
      const seconds = Number(await outcome.getAttribute('data-seconds'));
      const ceiling = h.writeFrames(address, bytes.length) / 1000;
      const ratio = ceiling / seconds;
      console.log(`load speed: ${bytes.length} bytes in ${seconds.toFixed(3)} s (${(bytes.length / seconds / 1024).toFixed(1)} KiB/s); ` +
                  `the link's ceiling ${ceiling.toFixed(3)} s (${(bytes.length / ceiling / 1024).toFixed(1)} KiB/s); ratio ${ratio.toFixed(3)}`);
      assert.ok(ratio >= 0.95, `the load ran at ${ratio.toFixed(3)} of the link's ceiling`);
      assert.deepEqual(await h.fake(page, ([a, n]) => window.__fakeHid.readMemory(a, n), [address, bytes.length]), Array.from(bytes));
      // Every report went as sendReport(0, 64 bytes).
      assert.deepEqual(await h.fake(page, () => window.__fakeHid.oddReports), []);

      // Offline from here on: nothing the page does needs the network.
      await page.context().setOffline(true);
      await page.fill('#dump-address', '0x10000');
      await page.fill('#dump-size', '64K');
      await page.fill('#dump-name', 'dump.bin');
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#dump')]);
      await h.statusSays(page, 'Dump saved.');
      assert.equal(download.suggestedFilename(), 'dump.bin');
      assert.deepEqual(new Uint8Array(await readFile(await download.path())), bytes);

      await page.click('#verify');
      await h.statusSays(page, 'Verified.');
      await h.fake(page, () => window.__fakeHid.writeMemory(0x10010, [0x5a]));
      await page.click('#verify');
      await h.statusSays(page, 'does not hold');
      assert.match(await outcome.textContent(), /image\.bin differs at 0x00010010: the unit holds 0x5a, the file 0x[0-9a-f]{2}\./);
    }));

  test('cancels a load between pages and says what the unit holds', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    const bytes = h.bytesOf(256 * 1024, 5);
    await chooseBytes(page, 'big.bin', bytes);
    await load(page, '0x20000', { verify: false });
    await page.waitForFunction(() => document.getElementById('transfer-progress').value >= 16 * 1024);
    assert.match(await page.locator('#transfer-text').textContent(), /^\d+% · .* of 256\.0 KiB · \d+\.\d KiB\/s · \d+:\d\d left$/);
    await page.click('#transfer-cancel');
    await h.statusSays(page, 'The load cancelled.');
    await page.waitForFunction(() => /The load cancelled: /.test(document.getElementById('log').textContent));
    const line = await page.locator('#log').textContent();
    const held = Number(/the unit holds the first (\d+) bytes of big\.bin, from 0x00020000/.exec(line)?.[1]);
    assert.ok(held > 0 && held < bytes.length && held % 4096 === 0, `held ${held}: ${line}`);
    assert.match(line, new RegExp(`cancelled after ${held} of ${bytes.length} bytes`), 'the page and the library disagree');
    const unit = await h.fake(page, ([a, n]) => window.__fakeHid.readMemory(a, n), [0x20000, held + 4096]);
    assert.deepEqual(unit.slice(0, held), Array.from(bytes.subarray(0, held)));
    assert.ok(unit.slice(held).every((b) => b === 0), 'the unit holds more than the reason says');
    assert.equal(await page.locator('#problem').isHidden(), true);
  }));

  test('survives the unit unplugged during a load, and takes it back when it returns', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    await chooseBytes(page, 'big.bin', h.bytesOf(128 * 1024, 3));
    await load(page, '0', { verify: false });
    await page.waitForFunction(() => document.getElementById('transfer-progress').value >= 8 * 1024);
    await h.fake(page, () => window.__fakeHid.unplug());
    await h.idle(page);
    assert.match(await problemText(page), /unplugged/);
    assert.equal(await page.locator('#id-product').textContent(), 'none open');
    assert.equal(await page.locator('#load').isDisabled(), true);
    await h.fake(page, () => window.__fakeHid.plug());
    await h.statusSays(page, 'Reconnected to Simulated unit (webhid:2)');
    await page.click('#reset');
    await h.statusSays(page, 'Reset sent.');
  }));

  test('refuses bad files and bad regions, naming what is wrong', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    const rows = [
      { name: 'no file', act: () => page.click('#load'), says: /choose an image file first/ },
      { name: 'an empty file', act: async () => { await chooseBytes(page, 'empty.bin', []); await load(page, '0'); },
        says: /empty\.bin is not a valid Raw binary image: the file is empty/ },
      { name: 'past the end', act: async () => { await chooseBytes(page, 'four.bin', h.bytesOf(4096)); await load(page, '0xFFFFFF00'); },
        says: /four\.bin is not a valid Raw binary image: 4096 bytes at 0xFFFFFF00 run past 0xFFFFFFFF/ },
      { name: 'a bad address', act: async () => { await chooseBytes(page, 'four.bin', h.bytesOf(16)); await load(page, '0x1_0000'); },
        says: /Address: not a number: '0x1_0000'/ },
      { name: 'a bad size', act: async () => { await page.fill('#dump-size', '16q'); await page.click('#dump'); },
        says: /Size: not a size: '16q'/ },
      { name: 'a dump past the end', act: async () => {
        await page.fill('#dump-address', '0xFFFFF000'); await page.fill('#dump-size', '8K'); await page.click('#dump');
      }, says: /8192 bytes at 0xFFFFF000 would run past 0xFFFFFFFF/ },
    ];
    for (const row of rows) {
      await row.act();
      await page.waitForSelector('#problem:not([hidden])');
      assert.match(await problemText(page), row.says, row.name);
      await page.click('#problem-dismiss');
      await page.fill('#dump-address', '0');
      await page.fill('#dump-size', '4096');
    }
  }));

  test('takes a file\'s format from its name, else from its content', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    const srec = 'S00600004844521B\nS1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n';
    const rows = [
      { name: 'firmware.hex', bytes: Buffer.from(':0400000001020304F2\n:00000001FF\n'), format: 'ihex' },
      { name: 'firmware.S19', bytes: Buffer.from(srec), format: 'srec' },
      { name: 'notes.txt', bytes: Buffer.from(srec), format: 'srec', log: /notes\.txt reads as S-record by its content/ },
      { name: 'noise.bin', bytes: h.bytesOf(100, 4), format: 'raw' },
    ];
    for (const row of rows) {
      await dropBytes(page, row.name, row.bytes);
      await h.statusSays(page, `${row.name} chosen`);
      assert.equal(await page.locator('#load-format').inputValue(), row.format, row.name);
      assert.equal(await page.locator('#load-address-field').isHidden(), row.format !== 'raw', row.name);
      if (row.log) await page.waitForFunction((re) => new RegExp(re).test(document.getElementById('log').textContent), row.log.source);
    }
    // A dump is raw, Intel HEX or S-record; the file name follows the format.
    const offered = await page.evaluate(() => [...document.getElementById('dump-format').options].map((o) => o.value));
    assert.deepEqual(offered, ['raw', 'ihex', 'srec']);
    await page.fill('#dump-name', 'unit.bin');
    await page.selectOption('#dump-format', 'srec');
    assert.equal(await page.locator('#dump-name').inputValue(), 'unit.srec');
  }));

  test('loads an Intel HEX image and dumps it byte-exact', { skip: why ?? h.noNative('srec_cat') ?? false },
    withPage({ granted: true }, async (page) => {
      const native = new h.NativeUnit();
      try {
        // srec_cat's HEX, not the library's own: 32-byte records, CRLF line
        // ends, a run across a 64 KiB block and a second run far from it.
        const first = h.bytesOf(5000, 21);
        const second = h.bytesOf(300, 22);
        native.write('a.bin', first);
        native.write('b.bin', second);
        native.run('srec_cat', ['a.bin', '-binary', '-offset', '0xFF00', 'b.bin', '-binary', '-offset', '0x30010',
          '-o', 'fw.hex', '-intel', '-output-block-size', '32', '-line-termination=crlf']);
        await h.statusSays(page, 'Reconnected');
        await dropBytes(page, 'fw.hex', native.read('fw.hex'));
        await h.statusSays(page, 'fw.hex chosen');
        assert.equal(await page.locator('#load-format').inputValue(), 'ihex');
        assert.match(await chosenText(page), /: Intel HEX, 5\.2 KiB in 2 segments from 0x0000FF00 to 0x0003013B\.$/);

        await load(page, undefined, { verify: true });
        await page.waitForSelector('#transfer:not([hidden])');
        await h.statusSays(page, 'Image loaded.', 30_000);
        assert.match(await page.locator('#memory-result').textContent(),
          /^Loaded 5\.2 KiB in 2 segments from 0x0000FF00 to 0x0003013B in \d+\.\d\d s \(\d+\.\d KiB\/s\)\. Verified\.$/);
        assert.deepEqual(await unitMemory(page, 0xff00, first.length), Array.from(first));
        const around = await unitMemory(page, 0x30000, 0x10 + second.length + 0x10);
        assert.deepEqual(around, [...new Array(0x10).fill(0), ...second, ...new Array(0x10).fill(0)]);

        native.unitctl('load', 'fw.hex');
        await dumpsAsNative(page, native, { address: 0xff00, size: first.length }, first);
      } finally {
        native.remove();
      }
    }));

  test('shows a HEX load\'s progress over the whole image and its verify, and cancels it between pages',
    { skip: why ?? h.noNative('srec_cat') ?? false }, withPage({ granted: true }, async (page) => {
      const native = new h.NativeUnit();
      try {
        const first = h.bytesOf(40 * 1024, 41);
        const second = h.bytesOf(24 * 1024, 42);
        native.write('a.bin', first);
        native.write('b.bin', second);
        native.run('srec_cat', ['a.bin', '-binary', '-offset', '0x8000', 'b.bin', '-binary', '-offset', '0x100000',
          '-o', 'big.hex', '-intel']);
        await h.statusSays(page, 'Reconnected');
        await chooseBytes(page, 'big.hex', native.read('big.hex'));
        await h.statusSays(page, 'big.hex chosen');

        await load(page, undefined, { verify: false });
        await page.waitForFunction(() => document.getElementById('transfer-progress').value >= 8 * 1024);
        await page.click('#transfer-cancel');
        await h.statusSays(page, 'The load cancelled.');
        await page.waitForFunction(() => /The load cancelled: /.test(document.getElementById('log').textContent));
        const line = await page.locator('#log').textContent();
        const sent = Number(/The load cancelled: cancelled after (\d+) of 65536 bytes; the parts before are written/.exec(line)?.[1]);
        assert.ok(sent > 0 && sent < first.length && sent % 4096 === 0, `sent ${sent}: ${line}`);
        const unit = await unitMemory(page, 0x8000, first.length);
        assert.deepEqual(unit.slice(0, sent), Array.from(first.subarray(0, sent)));
        assert.ok(unit.slice(sent).every((b) => b === 0), 'the unit holds more than the reason says');

        // One bar over both runs, then over their read-back.
        await load(page, undefined, { verify: true });
        await page.waitForFunction(() => document.getElementById('transfer-progress').value >= 16 * 1024);
        assert.equal(await page.locator('#transfer-label').textContent(), 'Loading big.hex');
        assert.match(await page.locator('#transfer-text').textContent(), /^\d+% · .* of 128\.0 KiB · \d+\.\d KiB\/s · \d+:\d\d left$/);
        await page.waitForFunction(() => document.getElementById('transfer-label').textContent === 'Verifying big.hex');
        assert.ok(await page.locator('#transfer-progress').evaluate((bar) => bar.value >= 64 * 1024));
        await h.statusSays(page, 'Image loaded.', 30_000);
        assert.match(await page.locator('#memory-result').textContent(),
          /^Loaded 64\.0 KiB in 2 segments from 0x00008000 to 0x00105FFF in .* Verified\.$/);
        assert.deepEqual(await unitMemory(page, 0x100000, second.length), Array.from(second));
      } finally {
        native.remove();
      }
    }));

  test('loads an ELF image at its physical addresses, verifies it and dumps it byte-exact',
    { skip: why ?? h.noNative('ld') ?? false }, withPage({ granted: true }, async (page) => {
      const native = new h.NativeUnit();
      try {
        // Two PT_LOAD segments, each run at one address and loaded at another.
        const first = h.bytesOf(5000, 31);
        const second = h.bytesOf(300, 32);
        native.write('a.bin', first);
        native.write('b.bin', second);
        native.write('link.ld', 'PHDRS { first PT_LOAD; second PT_LOAD; }\nSECTIONS {\n' +
          '  .one 0x30000000 : AT(0x2F00) { *a.bin(.data) } :first\n' +
          '  .two 0x30100000 : AT(0x41000) { *b.bin(.data) } :second\n}\n');
        native.run('ld', ['-m', 'elf_i386', '--oformat', 'elf32-i386', '-b', 'binary', '-T', 'link.ld', '-e', '0',
          'a.bin', 'b.bin', '-o', 'fw.elf']);
        const elf = native.read('fw.elf');
        await h.statusSays(page, 'Reconnected');
        await chooseBytes(page, 'fw.elf', elf);
        await h.statusSays(page, 'fw.elf chosen');
        assert.equal(await page.locator('#load-format').inputValue(), 'elf');
        assert.match(await chosenText(page), /: ELF, 5\.2 KiB in 2 segments from 0x00002F00 to 0x0004112B\.$/);

        await load(page, undefined, { verify: true });
        await h.statusSays(page, 'Image loaded.', 30_000);
        assert.match(await page.locator('#memory-result').textContent(), /^Loaded 5\.2 KiB in 2 segments .* Verified\.$/);
        assert.deepEqual(await unitMemory(page, 0x2f00, first.length), Array.from(first));
        assert.deepEqual(await unitMemory(page, 0x41000, second.length), Array.from(second));
        await page.click('#verify');
        await h.statusSays(page, 'Verified.');
        assert.equal(await page.locator('#memory-result').textContent(),
          'The unit holds fw.elf (5.2 KiB in 2 segments from 0x00002F00 to 0x0004112B).');

        native.unitctl('load', 'fw.elf');
        await dumpsAsNative(page, native, { address: 0x41000, size: second.length }, second);

        // The same file cut short after its program headers: refused as a
        // whole, with no line to name.
        await chooseBytes(page, 'cut.elf', elf.subarray(0, 200));
        await page.waitForSelector('#problem:not([hidden])');
        assert.match(await problemText(page), /cut\.elf is not a valid ELF image: .*\(ELF\)/);
        assert.match(await chosenText(page), /: not a valid ELF image\.$/);
      } finally {
        native.remove();
      }
    }));

  test('names the line and the record of a bad image file, and sends the unit nothing', withPage({ granted: true }, async (page) => {
    await h.statusSays(page, 'Reconnected');
    await record(page);
    const hexStart = ':020000040000FA\n:10000000000102030405060708090A0B0C0D0E0F78\n';
    const rows = [
      { name: 'checksum.hex', text: `${hexStart}:10001000101112131415161718191A1B1C1D1E1F67\n:00000001FF\n`, line: 3,
        says: /checksum\.hex is not a valid Intel HEX image: line 3: checksum wrong: the record says 0x67, its bytes give 0x68 \(Intel HEX; the record reads ':10001000101112131415161718191A1B1C1D1E1F67'\)/ },
      { name: 'overlap.hex', text: `${hexStart}:10000800101112131415161718191A1B1C1D1E1F70\n:00000001FF\n`, line: 3,
        says: /overlap\.hex is not a valid Intel HEX image: line 3: data for 0x00000008 overlap those of line 2 \(Intel HEX\)/ },
      { name: 'noend.hex', text: hexStart, line: 3, says: /noend\.hex is not a valid Intel HEX image: line 3: no end-of-file record/ },
      { name: 'digit.srec', text: 'S00600004844521B\nS1130000000102030405060708090A0B0C0D0E0F74\nS11300101011121314151617181G1A1B1C1D1E1F64\n',
        line: 3, says: /digit\.srec is not a valid S-record image: line 3: .*the record reads 'S11300101011121314151617181G/ },
    ];
    for (const row of rows) {
      await dropBytes(page, row.name, Buffer.from(row.text));
      await page.waitForSelector('#problem:not([hidden])');
      assert.match(await problemText(page), row.says, row.name);
      assert.match(await chosenText(page), new RegExp(`not a valid .* image \\(line ${row.line}\\)\\.$`), row.name);
      await page.click('#problem-dismiss');
      // A load of it is refused the same way, before the unit is addressed.
      await load(page, undefined, { verify: true });
      await page.waitForSelector('#problem:not([hidden])');
      assert.match(await problemText(page), row.says, `${row.name}, loaded`);
      await page.click('#problem-dismiss');
    }
    assert.deepEqual(await commands(page), []);
  }));

  describe('lays out the main states without overlap', () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
      const size = `${viewport.width}x${viewport.height}`;
      test(`at ${size}`, withPage({ granted: true }, async (page) => {
        const shoot = async (state) => {
          const problems = await h.layoutProblems(page);
          await page.screenshot({ path: join(h.screenshots, `${state}-${size}.png`), fullPage: true });
          assert.deepEqual(problems, [], `${state} at ${size}`);
        };
        await h.statusSays(page, 'Reconnected');
        await page.click('#reset');
        await h.statusSays(page, 'Reset sent.');
        await shoot('connected');
        await chooseBytes(page, 'firmware-image-with-a-long-name.bin', h.bytesOf(128 * 1024, 9));
        await load(page, '0x40000', { verify: false });
        await page.waitForFunction(() => document.getElementById('transfer-progress').value >= 16 * 1024);
        await shoot('loading');
        await page.click('#transfer-cancel');
        await h.statusSays(page, 'cancelled');
        await h.fake(page, () => window.__fakeHid.unplug());
        await page.waitForSelector('#problem:not([hidden])');
        await shoot('unplugged');
      }, viewport));
    }
  });
});
