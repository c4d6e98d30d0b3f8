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

/** A unit on the bus. release and port are null where the library gives neither. */
export interface UnitInfo {
  path: string;
  serial: string;
  release: number | null;
  port: string | null;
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

  on<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  once<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  off<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  addListener<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;
  removeListener<K extends keyof UnitEvents>(event: K, listener: (...args: UnitEvents[K]) => void): this;

  resetUnit(options?: CallOptions): Promise<void>;
  refreshParameters(options?: CallOptions): Promise<void>;
  rtcUpdate(options?: CallOptions): Promise<void>;
  sendMessage(first: U32, second: U32, options?: CallOptions): Promise<void>;
  /** Waits up to 1000 ms; UnitMessageTimeoutError when no message came. */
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
  /** Cancels the call under way, if any. */
  cancel(): void;
  /** Closes the unit once the calls queued before have ended. */
  close(): Promise<void>;
}

export function listUnits(options?: LibraryOptions): Promise<UnitInfo[]>;
export function open(path?: string | null, options?: LibraryOptions): Promise<Unit>;
export function libraryVersion(options?: LibraryOptions): string;
export function libraryFile(options?: LibraryOptions): string;

export const RESULTS: {
  readonly OK: 0; readonly ARGUMENT: -1; readonly NO_UNIT: -2; readonly OPEN: -3; readonly BUSY: -4;
  readonly WRITE: -5; readonly READ: -6; readonly TIMEOUT: -7; readonly PROTOCOL: -8; readonly CHECKSUM: -9;
  readonly FILE: -10; readonly NO_MEMORY: -11; readonly CANCELLED: -12; readonly SYSTEM: -13;
  readonly IMAGE: -14; readonly DIFFERS: -15; readonly NESTED: -16; readonly STATUS_BASE: 256;
};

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
