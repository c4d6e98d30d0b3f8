// SPDX-License-Identifier: MIT
// Which library file is loaded, and the handle interface's prototypes in it.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');

const windows = process.platform === 'win32';
const NAMES = windows
  ? { real: 'unithid.dll', sim: 'unithid-sim.dll' }
  : { real: 'libunithid.so.1', sim: 'libunithid-sim.so.1' };
// Where the package keeps the libraries it carries: native/<platform>-<arch>/.
const BUNDLED_DIR = path.join(__dirname, '..', 'native', `${process.platform}-${process.arch}`);

koffi.opaque('unithid_unit');
const FoundFn = koffi.proto('void unithid_found_fn(void *user, const char *path, const char *serial)');
const LinesFn = koffi.proto('void unithid_lines_fn(void *user, const char *line)');
const ProgressFn = koffi.proto('int unithid_progress_fn(void *user, uint64_t done, uint64_t total)');
// The calls of 1.3: identity, waits and retries, the trace, images, the watch.
koffi.opaque('unithid_watch');
const InfoStruct = koffi.struct('unithid_unit_info', {
  path: 'const char *', serial: 'const char *', port: 'const char *', release: 'uint16_t',
});
const EventStruct = koffi.struct('unithid_event', { kind: 'int32_t', unit: 'unithid_unit_info' });
const InfoFn = koffi.proto('void unithid_info_fn(void *user, const unithid_unit_info *unit)');
const TraceFn = koffi.proto('void unithid_trace_fn(void *user, const char *line)');
const WriteFn = koffi.proto('int unithid_write_fn(void *user, const void *data, uint32_t size)');
const SegmentFn = koffi.proto('void unithid_segment_fn(void *user, uint32_t address, uint64_t size)');

// The handle interface, as unithid.h declares it (every function cdecl).
const PROTOTYPES = {
  list: 'int32_t unithid_list(unithid_found_fn *found, void *user)',
  open: 'int32_t unithid_open(const char *path, _Out_ unithid_unit **unit)',
  close: 'void unithid_close(unithid_unit *unit)',
  reason: 'const char *unithid_reason(unithid_unit *unit)',
  systemError: 'int32_t unithid_system_error(unithid_unit *unit)',
  resultName: 'const char *unithid_result_name(int32_t result)',
  setLines: 'void unithid_set_lines(unithid_unit *unit, unithid_lines_fn *lines, void *user)',
  setProgress: 'void unithid_set_progress(unithid_unit *unit, unithid_progress_fn *progress, void *user)',
  cancel: 'void unithid_cancel(unithid_unit *unit)',
  resetUnit: 'int32_t unithid_reset_unit(unithid_unit *unit)',
  refreshParameters: 'int32_t unithid_refresh_parameters(unithid_unit *unit)',
  rtcUpdate: 'int32_t unithid_rtc_update(unithid_unit *unit)',
  sendMessage: 'int32_t unithid_send_message(unithid_unit *unit, uint32_t first, uint32_t second)',
  readMessage: 'int32_t unithid_read_message(unithid_unit *unit, _Out_ uint32_t *first, _Out_ uint32_t *second)',
  catchRadioId: 'int32_t unithid_catch_radio_id(unithid_unit *unit, uint8_t wait_seconds, int long_id, _Out_ uint64_t *id)',
  writeMemory: 'int32_t unithid_write_memory(unithid_unit *unit, uint32_t address, const void *data, uint32_t size)',
  readMemory: 'int32_t unithid_read_memory(unithid_unit *unit, uint32_t address, void *data, uint32_t size)',
  writeFromFile: 'int32_t unithid_write_from_file(unithid_unit *unit, const char *path, uint32_t address)',
  readToFile: 'int32_t unithid_read_to_file(unithid_unit *unit, const char *path, uint32_t address, uint32_t size)',
  version: 'const char *unithid_version()',
};

// The calls a library older than 1.3 lacks: each is there, or a function
// that throws UnithidLibraryError when called, so that the calls above
// still work with an older library.
const PROTOTYPES_1_3 = {
  listUnits: 'int32_t unithid_list_units(unithid_info_fn *found, void *user)',
  getInfo: 'int32_t unithid_get_info(unithid_unit *unit, _Out_ unithid_unit_info *info)',
  setWaits: 'int32_t unithid_set_waits(unithid_unit *unit, uint32_t message_ms, uint32_t capture_ms)',
  setRetries: 'int32_t unithid_set_retries(unithid_unit *unit, uint32_t retries)',
  setTrace: 'void unithid_set_trace(unithid_unit *unit, unithid_trace_fn *trace, void *user)',
  loadImage: 'int32_t unithid_load_image(unithid_unit *unit, const char *path, int32_t format, uint32_t base, int32_t flags)',
  loadImageData: 'int32_t unithid_load_image_data(unithid_unit *unit, const void *data, uint32_t size, int32_t format, ' +
    'uint32_t base, int32_t flags)',
  verifyImage: 'int32_t unithid_verify_image(unithid_unit *unit, const char *path, int32_t format, uint32_t base)',
  verifyImageData: 'int32_t unithid_verify_image_data(unithid_unit *unit, const void *data, uint32_t size, ' +
    'int32_t format, uint32_t base)',
  dumpImage: 'int32_t unithid_dump_image(unithid_unit *unit, const char *path, int32_t format, uint32_t address, ' +
    'uint32_t size)',
  dumpImageTo: 'int32_t unithid_dump_image_to(unithid_unit *unit, unithid_write_fn *write, void *user, int32_t format, ' +
    'uint32_t address, uint32_t size)',
  checkImage: 'int32_t unithid_check_image(const char *path, int32_t format, uint32_t base, int32_t flags, ' +
    'unithid_segment_fn *segment, unithid_lines_fn *lines, unithid_progress_fn *progress, void *user)',
  checkImageData: 'int32_t unithid_check_image_data(const void *data, uint32_t size, int32_t format, uint32_t base, ' +
    'int32_t flags, unithid_segment_fn *segment, unithid_lines_fn *lines, unithid_progress_fn *progress, void *user)',
  imageLine: 'uint32_t unithid_image_line(unithid_unit *unit)',
  imageDifference: 'int32_t unithid_image_difference(unithid_unit *unit, _Out_ uint32_t *address, ' +
    '_Out_ uint8_t *unit_byte, _Out_ uint8_t *image_byte)',
  watchOpen: 'int32_t unithid_watch_open(_Out_ unithid_watch **watch)',
  watchNext: 'int32_t unithid_watch_next(unithid_watch *watch, uint32_t timeout_ms, _Out_ unithid_event *event)',
  watchCancel: 'void unithid_watch_cancel(unithid_watch *watch)',
  watchClose: 'void unithid_watch_close(unithid_watch *watch)',
};

/** The library could not be loaded; the message says where to get it. */
class UnithidLibraryError extends Error {
  constructor(name, detail) {
    const simulated = path.basename(name) === NAMES.sim;
    const variable = simulated ? 'UNITHID_SIM_LIBRARY' : 'UNITHID_LIBRARY';
    const where = windows
      ? `install the unithid npm package for Windows (it carries ${NAMES.real} and ${NAMES.sim}), or put ` +
        `${path.basename(name)} in a folder on PATH` +
        (simulated ? '' : '; unithid.dll needs hidapi.dll (0.13 or later) beside it or on PATH')
      : `install the unithid npm package built with the library, or the Debian package ` +
        `${simulated ? 'unithid-tools' : 'libunithid1'}` +
        (simulated ? '' : '; libunithid.so.1 needs hidapi (Debian: libhidapi-hidraw0)');
    super(`cannot load the unithid library ${name}: ${detail}. To use it, ${where}; or name the file in ${variable}.`);
    this.name = 'UnithidLibraryError';
    this.code = 'UNITHID_LIBRARY';
    this.library = name;
  }
}

/** The file to load: the one the variable names, else the package's own, else the system's by name. */
function libraryName(sim) {
  const named = process.env[sim ? 'UNITHID_SIM_LIBRARY' : 'UNITHID_LIBRARY'];
  if (named) return named;
  const name = sim ? NAMES.sim : NAMES.real;
  const bundled = path.join(BUNDLED_DIR, name);
  return fs.existsSync(bundled) ? bundled : name;
}

// On Windows a bare name is looked for in the folders of PATH that are
// absolute paths, and loaded by its full path: never from the current
// folder, where a planted DLL would otherwise be taken.
function locate(name) {
  if (!windows || path.basename(name) !== name) return name;
  for (const entry of (process.env.PATH || '').split(';')) {
    const folder = entry.trim().replace(/^"|"$/g, '');
    if (!path.win32.isAbsolute(folder) || /^[\\/](?![\\/])/.test(folder)) continue;
    const candidate = path.win32.join(folder, name);
    if (fs.existsSync(candidate)) return candidate;
  }
  return null;
}

const loaded = new Map();

/** The library file `name`, loaded once, with its functions. */
function load(name) {
  let library = loaded.get(name);
  if (library) return library;
  const file = locate(name);
  if (file === null) throw new UnithidLibraryError(name, 'not found in any absolute folder of PATH');
  let module;
  try {
    module = koffi.load(file);
  } catch (e) {
    throw new UnithidLibraryError(name, e.message);
  }
  library = { name, file, module };
  for (const [key, prototype] of Object.entries(PROTOTYPES)) {
    try {
      library[key] = module.func(prototype);
    } catch (e) {
      if (key === 'systemError') {
        library.systemError = () => 0; // a 1.1 library: no system error
        continue;
      }
      throw new UnithidLibraryError(name, `it lacks ${prototype.match(/unithid_\w+/)[0]}: a unithid library older than 1.1`);
    }
  }
  for (const [key, prototype] of Object.entries(PROTOTYPES_1_3)) {
    try {
      library[key] = module.func(prototype);
    } catch {
      const lacking = () => {
        throw new UnithidLibraryError(name, `it lacks ${prototype.match(/unithid_\w+/)[0]}: a unithid library older than 1.3`);
      };
      lacking.async = lacking;
      lacking.missing = true;
      library[key] = lacking;
    }
  }
  loaded.set(name, library);
  return library;
}

/** The file the system's loader took for the library (Linux: from /proc/self/maps). */
function loadedFile(library) {
  if (path.isAbsolute(library.file) || windows) return library.file;
  try {
    const base = path.basename(library.file);
    for (const line of fs.readFileSync('/proc/self/maps', 'utf8').split('\n')) {
      const file = line.slice(line.indexOf('/'));
      if (line.includes('/') && (path.basename(file) === base || path.basename(file).startsWith(base + '.'))) {
        return file;
      }
    }
  } catch {
    // no /proc: the name it was loaded by
  }
  return library.file;
}

// Paths as the library takes them: UTF-8 on Linux; on Windows in the
// process's ANSI code page, so a name outside ASCII is refused there unless
// that code page is UTF-8 (instead of naming another file).
let ansiCodePage = null;
function checkPath(value, what = 'path') {
  if (typeof value !== 'string') throw new TypeError(`${what} must be a string, not ${typeof value}`);
  if (value.includes('\0')) throw new TypeError(`${what} contains a NUL character`);
  if (windows && /[^\x00-\x7f]/.test(value)) {
    if (ansiCodePage === null) {
      ansiCodePage = koffi.load('kernel32.dll').func('uint32_t __stdcall GetACP()')();
    }
    if (ansiCodePage !== 65001) {
      throw new TypeError(`${what} has characters outside ASCII, which the library takes in the ANSI code page ` +
                          `${ansiCodePage}: use a name in ASCII, or run with the UTF-8 code page`);
    }
  }
  return value;
}

module.exports = {
  koffi, FoundFn, LinesFn, ProgressFn, InfoStruct, EventStruct, InfoFn, TraceFn, WriteFn, SegmentFn, NAMES, BUNDLED_DIR, UnithidLibraryError, libraryName, load, loadedFile,
  checkPath, windows,
};
