// SPDX-License-Identifier: MIT
// The image formats of the page's load, verify and dump. An image is a list
// of segments, each {address, bytes}; a load writes each segment where it
// says, a verify reads each back, a dump reads one region into one segment
// and writes it out in the chosen format.
//
// Raw (the file's bytes, at an address the user gives) is the page's own.
// Intel HEX, S-record and ELF are the library's image formats: they are
// read and written by the module once it carries them (`core.images`), so
// that the page and the native tools take and make exactly the same files.
// Until then they are listed, greyed, with a note.

import { hex32 } from './numbers.js';

export const formats = [
  { id: 'raw', label: 'Raw binary', extensions: ['.bin', '.raw', '.img'], needsAddress: true, library: false },
  { id: 'ihex', label: 'Intel HEX', extensions: ['.hex', '.ihex', '.ihx'], needsAddress: false, library: true },
  { id: 'srec', label: 'S-record', extensions: ['.srec', '.s19', '.s28', '.s37', '.mot'], needsAddress: false, library: true },
  { id: 'elf', label: 'ELF', extensions: ['.elf', '.axf', '.out'], needsAddress: false, library: true, dump: false },
];

export const byId = (id) => formats.find((format) => format.id === id);

// Whether `format` can be used with this core (the library's formats need
// its image layer).
export function available(format, core) {
  return !format.library || Boolean(core?.images?.has(format.id));
}

// The format a file's name suggests, or null.
export function guess(name) {
  const lower = name.toLowerCase();
  return formats.find((format) => format.extensions.some((ext) => lower.endsWith(ext))) ?? null;
}

// A bad file: what is wrong and, for a text format, the line it is on.
export class ImageError extends Error {
  constructor(message, line = 0) {
    super(line ? `line ${line}: ${message}` : message);
    this.line = line;
  }
}

const kSpace = 2 ** 32;

// The segments of a file's bytes in `format` (raw: at `address`).
export function parse(format, bytes, address, core) {
  if (format.id === 'raw') {
    if (bytes.length === 0) throw new ImageError('the file is empty: there is nothing to load');
    if (address + bytes.length > kSpace) {
      throw new ImageError(`${bytes.length} bytes at 0x${hex32(address)} would run past 0xFFFFFFFF`);
    }
    return [{ address, bytes }];
  }
  if (!available(format, core)) throw new ImageError(`${format.label} files need the library's image formats`);
  return core.images.parse(format.id, bytes);
}

// A file of `segments` in `format`.
export function write(format, segments, core) {
  if (format.id === 'raw') return segments[0].bytes;
  if (!available(format, core)) throw new ImageError(`${format.label} files need the library's image formats`);
  return core.images.write(format.id, segments);
}

