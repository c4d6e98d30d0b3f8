// SPDX-License-Identifier: MIT
// Numbers as the user types them (decimal or 0x hexadecimal, as unitctl
// takes them) and sizes, rates and times as the page shows them, in binary
// units (KiB, KiB/s) as the tools do.

// {value} or {error}: a whole number from 0 to `max`.
export function parseNumber(text, { max = 0xffffffff } = {}) {
  const t = String(text).trim();
  let value;
  if (/^0x[0-9a-f]+$/i.test(t)) value = parseInt(t.slice(2), 16);
  else if (/^[0-9]+$/.test(t)) value = parseInt(t, 10);
  else return { error: t === '' ? 'missing (decimal or 0x hexadecimal)' : `not a number: '${t}' (decimal or 0x hexadecimal)` };
  if (!Number.isSafeInteger(value) || value > max) return { error: `${t} is more than ${max}` };
  return { value };
}

// As parseNumber, with K or M after the number for KiB or MiB.
export function parseSize(text, options = {}) {
  const t = String(text).trim();
  const notASize = { error: `not a size: '${t}' (decimal or 0x hexadecimal, then K or M if you like)` };
  const unit = /^(.*?)\s*([kKmM])(i?B)?$/.exec(t);
  if (!unit) {
    const plain = parseNumber(t, options);
    return plain.error && t !== '' && !/^(0x[0-9a-f]+|[0-9]+)$/i.test(t) ? notASize : plain;
  }
  const scale = unit[2].toLowerCase() === 'k' ? 1024 : 1024 * 1024;
  const base = parseNumber(unit[1], { max: Number.MAX_SAFE_INTEGER });
  if (base.error) return notASize;
  const value = base.value * scale;
  const max = options.max ?? 0xffffffff;
  if (value > max) return { error: `${t} is more than ${bytesText(max)}` };
  return { value };
}

export function bytesText(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

export function rateText(bytesPerSecond) {
  return `${(bytesPerSecond / 1024).toFixed(1)} KiB/s`;
}

export function durationText(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function hex32(value) { return (value >>> 0).toString(16).toUpperCase().padStart(8, '0'); }
