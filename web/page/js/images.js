// SPDX-License-Identifier: MIT
// The image formats of the page's load, verify and dump, as the library
// names them. The page reads and writes none of them itself: the module's
// image layer (the library's src/image/) checks, loads, verifies and dumps
// every one, so that the page and the native tools take and make exactly
// the same files. What is here is how the page offers them.
import { hex32 } from './numbers.js';

// `code`: the library's UNITHID_IMAGE_* (unithid.h); `extension`: a dump's
// file name; `needsAddress`: a raw image has no addresses of its own.
export const formats = [
  { id: 'raw', code: 1, label: 'Raw binary', extension: '.bin', needsAddress: true, dump: true },
  { id: 'ihex', code: 2, label: 'Intel HEX', extension: '.hex', needsAddress: false, dump: true },
  { id: 'srec', code: 3, label: 'S-record', extension: '.srec', needsAddress: false, dump: true },
  { id: 'elf', code: 4, label: 'ELF', extension: '.elf', needsAddress: false, dump: false },
];

export const byId = (id) => formats.find((format) => format.id === id);
export const byCode = (code) => formats.find((format) => format.code === code);

// A file name for a dump: `name` with the format's extension in place of
// another format's, or the format's added.
export function dumpName(name, format) {
  const known = formats.map((f) => f.extension);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 && known.includes(name.slice(dot).toLowerCase()) ? name.slice(0, dot) : name;
  return `${stem}${format.extension}`;
}

// Where an image's data are, in a few words: "at 0x00001F00" for one
// segment, "in 3 segments from 0x00001000 to 0x00012FFF" for more.
export function whereText(segments) {
  if (segments.length === 0) return 'nowhere';
  const first = segments[0];
  if (segments.length === 1) return `at 0x${hex32(first.address)}`;
  const last = segments[segments.length - 1];
  return `in ${segments.length} segments from 0x${hex32(first.address)} to 0x${hex32(last.address + last.size - 1)}`;
}
