// SPDX-License-Identifier: MIT
// What the browser tests share: the built page served from 127.0.0.1,
// Debian's Chromium (or the one named by UNITHID_CHROMIUM) driven headless
// by playwright-core, a fresh page per test with the fake navigator.hid in
// place before the page's scripts, the layout check of the screenshots,
// and the native library's unitctl on the native simulated unit, whose
// image files are the references for the page's.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const build = resolve(process.env.UNITHID_WEB_BUILD ?? join(here, '../../../build-web'));
export const screenshots = join(build, 'screenshots');

// The native build (UNITHID_NATIVE_BUILD, else build/ beside build-web/).
export const nativeBuild = resolve(process.env.UNITHID_NATIVE_BUILD ?? join(build, '../build'));
const unitctl = join(nativeBuild, 'tools/unitctl/unitctl');

function onPath(name) {
  try {
    return execFileSync('sh', ['-c', 'command -v "$1"', 'sh', name], { encoding: 'utf8' }).trim();
  } catch {
    return null;
  }
}

// The browser: UNITHID_CHROMIUM, else the first of these on PATH. No
// browser is ever downloaded.
export function findChromium() {
  if (process.env.UNITHID_CHROMIUM) return process.env.UNITHID_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
    const found = onPath(name);
    if (found) return found;
  }
  return null;
}

// Why the native references cannot be made here (no native build, or a
// tool of `tools` missing), or null.
export function noNative(...tools) {
  if (!existsSync(unitctl)) return `no native unitctl in ${nativeBuild} (scripts/test unit builds it)`;
  const missing = tools.find((tool) => !onPath(tool));
  return missing ? `${missing} is not installed (${missing === 'srec_cat' ? 'srecord' : 'binutils'})` : null;
}

// A directory of files for a test, and the native simulated unit whose
// memory (a file there) outlives each run of the native unitctl.
export class NativeUnit {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'unithid-web-'));
  }

  write(name, bytes) {
    writeFileSync(join(this.dir, name), bytes);
    return name;
  }

  read(name) { return new Uint8Array(readFileSync(join(this.dir, name))); }

  // A tool run in the directory (srec_cat, ld).
  run(tool, args) { execFileSync(tool, args, { cwd: this.dir, stdio: ['ignore', 'ignore', 'pipe'] }); }

  // The native unitctl on the simulated unit, its replies at once.
  unitctl(...args) {
    execFileSync(unitctl, ['--sim', '--quiet', ...args], {
      cwd: this.dir,
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, UNITHID_SIM_MEMORY: join(this.dir, 'unit.mem'), UNITHID_SIM_LINK: 'none' },
    });
  }

  // What the native library writes for `size` bytes at `address` in `format`.
  dump(format, address, size) {
    const name = `native-${format}-${address.toString(16)}`;
    this.unitctl('dump', '--format', format, `0x${address.toString(16)}`, String(size), name);
    return this.read(name);
  }

  remove() { rmSync(this.dir, { recursive: true, force: true }); }
}

// Why the browser tests cannot run here, or null.
export function cannotRun() {
  if (!existsSync(join(build, 'site/unithid-core.wasm'))) return `the page is not built in ${build} (scripts/web build)`;
  if (!existsSync(join(build, 'test-site/sim-unit.wasm'))) return `the simulated unit's module is not built in ${build}`;
  if (!findChromium()) return 'no Chromium on PATH (install chromium, or set UNITHID_CHROMIUM)';
  return null;
}

// The probe's flags: no network of Chromium's own (this machine has none).
const kFlags = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

export async function start() {
  const server = await serve({ '/': join(build, 'site'), '/__test__/': join(build, 'test-site') });
  const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: kFlags });
  mkdirSync(screenshots, { recursive: true });
  return {
    url: server.url,
    browser,
    async stop() {
      await browser.close();
      await server.close();
    },
  };
}

// A page of its own context, the fake WebHID configured, loaded and ready.
export async function openPage(env, config = {}, viewport = { width: 1280, height: 800 }) {
  const context = await env.browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.addInitScript((given) => { window.__fakeHidConfig = given; }, config);
  await page.addInitScript({ path: join(here, 'fake-hid.js') });
  await page.goto(env.url);
  await page.waitForFunction(() => document.body.dataset.ready === 'true' || !document.getElementById('problem').hidden);
  page.errors = errors;
  return page;
}

export async function closePage(page) {
  await page.context().close();
}

// The page's status line once it says `text` (a string it contains, or a RegExp).
export async function statusSays(page, text, timeout = 10_000) {
  await page.waitForFunction(([wanted, isRegExp]) => {
    const said = document.getElementById('status').textContent;
    return isRegExp ? new RegExp(wanted).test(said) : said.includes(wanted);
  }, [text instanceof RegExp ? text.source : text, text instanceof RegExp], { timeout });
  return page.locator('#status').textContent();
}

export async function idle(page, timeout = 30_000) {
  await page.waitForFunction(() => !document.body.hasAttribute('aria-busy'), null, { timeout });
}

export const fake = (page, body, arg) => page.evaluate(body, arg);

// The visible boxes of the page that overlap one another (neither inside
// the other), that stick out of the viewport sideways, and whether the
// page scrolls sideways: empty when the layout is sound.
export function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width + 1) {
      problems.push(`the page scrolls sideways (${document.documentElement.scrollWidth} > ${width})`);
    }
    const name = (e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${e.className ? `.${String(e.className).split(' ').join('.')}` : ''}` +
      (e.textContent ? ` "${e.textContent.trim().slice(0, 24)}"` : '');
    const boxes = [...document.querySelectorAll('h1, h2, h3, p, label, button, input, select, progress, dt, dd, legend, pre, a')]
      .filter((e) => {
        const style = getComputedStyle(e);
        const rect = e.getBoundingClientRect();
        return style.visibility !== 'hidden' && style.display !== 'none' && rect.width > 0 && rect.height > 0 &&
               !e.classList.contains('skip');
      })
      .map((e) => ({ e, r: e.getBoundingClientRect() }));
    for (const { e, r } of boxes) {
      if (r.left < -1 || r.right > width + 1) problems.push(`${name(e)} sticks out (${Math.round(r.left)}..${Math.round(r.right)} of ${width})`);
      if (e.tagName !== 'INPUT' && e.tagName !== 'SELECT' && e.tagName !== 'PRE' && e.scrollWidth > e.clientWidth + 1 &&
          getComputedStyle(e).overflowX !== 'visible') {
        problems.push(`${name(e)} cuts its text (${e.scrollWidth} > ${e.clientWidth})`);
      }
    }
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i];
        const b = boxes[j];
        if (a.e.contains(b.e) || b.e.contains(a.e)) continue;
        const x = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const y = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (x > 1 && y > 1) problems.push(`${name(a.e)} overlaps ${name(b.e)} (${Math.round(x)}x${Math.round(y)} px)`);
      }
    }
    return problems;
  });
}

// The frames the link needs to write `length` bytes from `address` (a
// command, its acknowledgement, one report per 64 bytes and the checksum
// per part that never crosses a 4096-byte page), as bench/link_ceiling.h
// counts them.
export function writeFrames(address, length) {
  let frames = 0;
  for (let sent = 0; sent < length;) {
    const room = 4096 - ((address + sent) % 4096);
    const part = Math.min(length - sent, room);
    frames += 3 + Math.ceil(part / 64);
    sent += part;
  }
  return frames;
}

// `length` bytes that differ from run to run but repeat for a seed.
export function bytesOf(length, seed = 1) {
  const out = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out[i] = x & 0xff;
  }
  return out;
}
