// SPDX-License-Identifier: MIT
// The unit from Node.js: the unithid library's handle interface through koffi.

/// <reference types="node" />
import { EventEmitter } from 'node:events';

/** Which library: `sim: true` the simulated one (UNITHID_SIM_LIBRARY, else the package's, else the system's). */
export interface LibraryOptions {
  sim?: boolean;
}

/** Every call of a unit takes a signal: aborting it cancels the call (UnitCancelledError, name "AbortError"). */
export interface CallOptions {
  signal?: AbortSignal | null;
}

/** The memory and file calls: onProgress(done, total), on the main thread; returning true cancels the call. */
export interface TransferOptions extends CallOptions {
  onProgress?: ((done: number, total: number) => boolean | void) | null;
}

export interface RadioIdOptions extends CallOptions {
  /** 40 bits instead of 16. */
  longId?: boolean;
}

/** Opening a unit: its waits (ms; null: the library's default) and retries (0 to 16) besides. */
export interface OpenOptions extends LibraryOptions {
  messageTimeout?: number | null;
  captureTimeout?: number | null;
  retries?: number | null;
}

/**
 * A unit on the bus: path (for open()), serial ("" if none), release (the
 * USB release number, such as 0x0100) and port (the physical port, such as
 * "1-4.2"; null where the system does not say). release is null only from
 * a library older than 1.3.
 */
export interface UnitInfo {
  path: string;
  serial: string;
  release: number | null;
  port: string | null;
}

/** One change on the bus. */
export interface UnitEvent {
  kind: 'arrived' | 'left';
  unit: UnitInfo;
}

export interface WatchOptions extends LibraryOptions {
  /** Aborting it closes the watch. */
  signal?: AbortSignal | null;
}

export interface NextOptions {
  /** ms to wait for an event (0: only a look); undefined or null: until one comes. */
  timeout?: number | null;
  signal?: AbortSignal | null;
}

/** An image's format: 'auto' by a path's extension or the bytes' content. */
export type ImageFormat = 'auto' | 'raw' | 'ihex' | 'srec' | 'elf';
/** The formats a dump writes. */
export type DumpFormat = 'auto' | 'raw' | 'ihex' | 'srec';

export interface ImageOptions extends TransferOptions {
  format?: ImageFormat;
  /** A raw image's address; the others' addresses are moved by it. */
  base?: U32;
}

export interface LoadOptions extends ImageOptions {
  /** Read the image back and compare it (UnitImageMismatchError). */
  verify?: boolean;
}

export interface DumpOptions extends TransferOptions {
  format?: DumpFormat;
}

export interface CheckOptions extends LoadOptions, LibraryOptions {}

export interface ImageSegment {
  address: number;
  size: number;
}

export interface ImageCheck {
  /** Runs of contiguous addresses, in address order, moved by base. */
  segments: ImageSegment[];
  /** The check's warnings, one line each. */
  warnings: string[];
}

export interface Message {
  first: number;
  second: number;
}

export interface Progress {
  done: number;
  total: number;
}

/** Bytes as the memory calls take them. */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** An unsigned 32-bit integer (an address, a size, a message value). */
export type U32 = number | bigint;

export interface UnitEvents {
  line: [line: string];
  progress: [progress: Progress];
  /** Each report sent (">") and received ("<"), as hex with a time stamp. */
  trace: [line: string];
}

/**
 * One open unit, made by open(). Calls on it take turns; calls on different
 * units run in parallel. Each returns a Promise that settles once the
 * library's call has ended.
 */
export class Unit extends EventEmitter {
  private constructor();
  /** The path it was opened at, or null for the first unit. */
  readonly path: string | null;
  readonly sim: boolean;
  /** Whether close() was called. */
  readonly closed: boolean;
  /** Whether the unit left the bus (a call rejected with UnitGoneError). */
  readonly gone: boolean;
  /** Its identity, as the bus listed it when it was opened. */
  readonly info: UnitInfo;
  /** readMessage's wait, ms (0: only what has come); null: the default, 1000 ms. */
  messageTimeout: number | null;
  /** A capture's wait for its identifier, ms; null: the default. */
  captureTimeout: number | null;
  /** How often a transfer tries a failed part again, 0 to 16. */
  retries: number;

  on<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  once<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  off<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  addListener<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  removeListener<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;

  resetUnit(options?: CallOptions): Promise<void>;
  refreshParameters(options?: CallOptions): Promise<void>;
  rtcUpdate(options?: CallOptions): Promise<void>;
  sendMessage(first: U32, second: U32, options?: CallOptions): Promise<void>;
  /** Waits up to messageTimeout; UnitMessageTimeoutError when no message came. */
  readMessage(options?: CallOptions): Promise<Message>;
  /** null when none was caught within waitSeconds (0 to 255). */
  catchRadioId(waitSeconds?: number, options?: RadioIdOptions): Promise<number | null>;
  catchLongRadioId(waitSeconds?: number, options?: CallOptions): Promise<number | null>;
  readMemory(address: U32, size: U32, options?: TransferOptions): Promise<Buffer>;
  /** Gives the number of bytes read into buffer. */
  readMemoryInto(address: U32, buffer: Bytes, options?: TransferOptions): Promise<number>;
  writeMemory(address: U32, data: Bytes, options?: TransferOptions): Promise<void>;
  readToFile(path: string, address: U32, size: U32, options?: TransferOptions): Promise<void>;
  writeFromFile(path: string, address: U32, options?: TransferOptions): Promise<void>;
  /** source: a path or the image's bytes; UnitImageError (line) for an image at fault. */
  loadImage(source: string | Bytes, options?: LoadOptions): Promise<void>;
  /** UnitImageMismatchError when the unit's memory differs. */
  verifyImage(source: string | Bytes, options?: ImageOptions): Promise<void>;
  /** Into the file at path. */
  dumpImage(path: string, address: U32, size: U32, options?: DumpOptions): Promise<void>;
  /** Into a Buffer. */
  dumpImage(path: null, address: U32, size: U32, options?: DumpOptions): Promise<Buffer>;
  /** Cancels the call under way, if any. */
  cancel(): void;
  /** Closes the unit once the calls queued before have ended. */
  close(): Promise<void>;
}

/**
 * A watch of the bus, made by watch(): the units present as arrivals, then
 * each change. Iterating it gives the events until it is closed.
 */
export class Watch implements AsyncIterable<UnitEvent> {
  private constructor();
  readonly closed: boolean;
  /** null when none came within timeout, or the watch was closed meanwhile. */
  next(options?: NextOptions): Promise<UnitEvent | null>;
  /** The events until the watch is closed or signal aborts. */
  events(options?: { signal?: AbortSignal | null }): AsyncIterableIterator<UnitEvent>;
  [Symbol.asyncIterator](): AsyncIterator<UnitEvent>;
  close(): Promise<void>;
}

export function listUnits(options?: LibraryOptions): Promise<UnitInfo[]>;
/** path: from listUnits(), "serial:S", "port:P", or null for the first unit. */
export function open(path?: string | null, options?: OpenOptions): Promise<Unit>;
export function watch(options?: WatchOptions): Watch;
export function checkImage(source: string | Bytes, options?: CheckOptions): Promise<ImageCheck>;
export function libraryVersion(options?: LibraryOptions): string;
export function libraryFile(options?: LibraryOptions): string;

export const RESULTS: {
  readonly OK: 0; readonly ARGUMENT: -1; readonly NO_UNIT: -2; readonly OPEN: -3; readonly BUSY: -4;
  readonly WRITE: -5; readonly READ: -6; readonly TIMEOUT: -7; readonly PROTOCOL: -8; readonly CHECKSUM: -9;
  readonly FILE: -10; readonly NO_MEMORY: -11; readonly CANCELLED: -12; readonly SYSTEM: -13;
  readonly IMAGE: -14; readonly DIFFERS: -15; readonly NESTED: -16; readonly GONE: -17; readonly STATUS_BASE: 256;
};
export const FORMATS: { readonly auto: 0; readonly raw: 1; readonly ihex: 2; readonly srec: 3; readonly elf: 4 };
/** The library's "default wait" (0xFFFFFFFF). */
export const WAIT_DEFAULT: 0xffffffff;

/** The library could not be loaded; the message says where to get it. */
export class UnithidLibraryError extends Error {
  readonly code: 'UNITHID_LIBRARY';
  readonly library: string;
}

/** A call of the library that failed. */
export class UnithidError extends Error {
  /** The library function, such as "unithid_read_memory". */
  readonly function: string;
  /** The library's result: negative, or 256 + the unit's status byte. */
  readonly result: number;
  /** The result's name, such as "UNITHID_E_TIMEOUT" or "unit status 3". */
  readonly code: string;
  /** The library's one line on why. */
  readonly reason: string;
  /** The system's error behind it: errno on Linux, the Windows error code on Windows; 0 where none. */
  readonly errno: number;
  /** The file of a file call. */
  readonly path?: string;
}
export class UnitConnectError extends UnithidError {}
export class UnitBusyError extends UnithidError {}
export class UnitTimeoutError extends UnithidError {}
export class UnitMessageTimeoutError extends UnitTimeoutError {}
export class UnitProtocolError extends UnithidError {}
/** Any cancel: the signal (cause: its reason), cancel(), onProgress's true answer. Its name is "AbortError". */
export class UnitCancelledError extends UnithidError {}
export class UnitStatusError extends UnithidError {
  readonly status: number;
}
export class UnitFileError extends UnithidError {
  readonly path: string;
}
export class UnitFileMissingError extends UnitFileError {}
export class UnitFilePermissionError extends UnitFileError {}
export class UnitFileIsADirectoryError extends UnitFileError {}
/** The unit left the bus (unit.gone is then true): close it, open it again once back. */
export class UnitGoneError extends UnithidError {}
/** An image that is not valid: nothing was sent. */
export class UnitImageError extends UnithidError {
  /** The line at fault; 0 where the format has none. */
  readonly line: number;
}
/** The unit's memory differs from the image: the first address that differs. */
export class UnitImageMismatchError extends UnithidError {
  readonly address: number;
  readonly unitByte: number;
  readonly imageByte: number;
}
/** A call on a closed unit. */
export class UnitClosedError extends Error {
  readonly code: 'UNITHID_CLOSED';
  readonly function: string;
}
/** A callback threw during a call; cause is what it threw. */
export class UnitCallbackError extends Error {
  readonly code: 'UNITHID_CALLBACK';
  readonly function: string;
  /** The call's own error, if it failed. */
  readonly callError: UnithidError | null;
  /** What the call gave, if it succeeded. */
  readonly value: unknown;
}
