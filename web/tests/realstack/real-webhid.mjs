// SPDX-License-Identifier: MIT
// real-webhid.mjs PORT: in the real-kernel guest (guest.sh), Chromium with
// its real WebHID opens the uhid unit's hidraw node, granted by policy: the
// page reconnects it by itself, loads an image and dumps it back, and the
// dump must be byte-exact. One line per check, then "N passed, M failed".
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from '../browser/server.mjs';
import { build, findChromium } from '../browser/harness.mjs';

const port = Number(process.argv[2]);
let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) passed += 1;
  else failed += 1;
  console.log(`${ok ? 'PASS' : 'FAIL'} ${what}${!ok && detail ? `: ${detail}` : ''}`);
}

const server = await serve({ '/': join(build, 'site') }, port);
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  timeout: 120_000,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(60_000);
  await page.goto(server.url);
  check(await page.evaluate(() => 'hid' in navigator), 'Chromium has navigator.hid on the page');
  const granted = await page.evaluate(async () => (await navigator.hid.getDevices())
    .map((d) => `${d.vendorId.toString(16)}:${d.productId.toString(16)} ${d.productName}`));
  check(granted.some((d) => d.startsWith('403:da91')), 'the policy grants the unit to the page', JSON.stringify(granted));
  await page.waitForFunction(() => /Reconnected to|failed|No unit/.test(document.getElementById('status').textContent));
  const status = await page.locator('#status').textContent();
  check(/Reconnected to/.test(status), 'the page opened the unit without the chooser',
    `${status} ${await page.locator('#problem-text').textContent()}`);

  // 63 reports of data: with the acknowledgement, a read is no more than
  // the 64 input reports hidraw keeps for a reader, so a browser slowed by
  // software emulation, that reads its node late, loses none of them (a
  // 16 KiB read lost some there about one run in five). At 0x1F80 the load
  // crosses a page: two parts.
  const size = 63 * 64;
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
  const problem = async () => (await page.locator('#problem').isHidden() ? '' : await page.locator('#problem-text').textContent());
  await page.setInputFiles('#load-file', { name: 'image.bin', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
  await page.fill('#load-address', '0x1F80');
  await page.setChecked('#load-verify', true);
  await page.click('#load');
  await page.waitForFunction(() => !document.body.hasAttribute('aria-busy'));
  const loaded = await page.locator('#memory-result').textContent();
  check(/^Loaded 3\.9 KiB at 0x00001F80 .* Verified\.$/.test(loaded) && !(await problem()),
    'the page loads and verifies an image over hidraw', `${loaded} ${await problem()}`);

  await page.fill('#dump-address', '0x1F80');
  await page.fill('#dump-size', String(size));
  await page.fill('#dump-name', 'dump.bin');
  const download = page.waitForEvent('download').catch(() => null);
  await page.click('#dump');
  await page.waitForFunction(() => !document.body.hasAttribute('aria-busy'));
  const saved = await problem() ? null : await download;
  const dumped = saved ? new Uint8Array(await readFile(await saved.path())) : new Uint8Array();
  check(dumped.length === size && dumped.every((b, i) => b === bytes[i]), 'the dump is byte-exact',
    `${dumped.length} bytes ${await problem()}`);
  await page.waitForTimeout(300);  // the log pane draws a few times a second
  console.log(`log: ${(await page.locator('#log').textContent()).trim().split('\n').slice(-4).join(' | ')}`);
} catch (error) {
  check(false, 'the page ran to its end', error.message);
} finally {
  await browser.close();
  await server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
