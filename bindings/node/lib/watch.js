// SPDX-License-Identifier: MIT
// A watch of the bus: units as they arrive and leave (unithid_watch_*).
//
//   const watch = unithid.watch({ sim: true });
//   for await (const { kind, unit } of watch) console.log(kind, unit.path, unit.serial, unit.port);
//
// Each wait of unithid_watch_next runs on a worker thread of koffi's, in
// slices of at most 250 ms, so that a watch that waits long never holds a
// worker for long and the event loop goes on; an abort or close() ends the
// slice under way at once through unithid_watch_cancel.
'use strict';

const native = require('./native');
const errors = require('./errors');
const { checkOptions, checkInteger, checkSignal } = require('./checks');

const { RESULTS } = errors;
const SLICE_MS = 250;
const ARRIVED = 1;

// A unit's identity as the library gives it (unithid_unit_info): port null where the system does not say.
function identity(info) {
  return { path: info.path || '', serial: info.serial || '', release: info.release, port: info.port || null };
}

function cancelled(fn, signal, reason) {
  return errors.errorFor({ fn, result: RESULTS.CANCELLED, code: 'UNITHID_CANCELLED', reason,
                           cause: signal ? signal.reason : undefined });
}

const constructing = Symbol('unithid.Watch');

/**
 * A watch of the bus, made by unithid.watch(): its first events are an
 * arrival for each unit on the bus when it was made, then the changes as
 * they come. next() gives one event at a time; iterating it (for await)
 * gives them until the watch is closed (or the signal of events() aborts).
 */
class Watch {
  #lib;
  #handle;
  #queue = Promise.resolve();
  #closing = null;
  #waiting = false;

  constructor(token, lib, handle) {
    if (token !== constructing) throw new TypeError('a Watch is made by unithid.watch()');
    this.#lib = lib;
    this.#handle = handle;
  }

  /** Whether close() was called (or the watch's signal aborted). */
  get closed() { return this.#closing !== null; }

  /**
   * The next event, { kind: 'arrived' | 'left', unit: { path, serial,
   * release, port } }, or null when none came within timeout ms (undefined
   * or null: waits until one comes; 0: only a look) or the watch was closed
   * meanwhile. signal: aborting it ends the wait (UnitCancelledError,
   * named AbortError). Waits made together take turns.
   */
  next(options) {
    const fn = 'unithid_watch_next';
    if (this.closed) return Promise.reject(new errors.UnitClosedError(fn));
    let timeout;
    let signal;
    try {
      const checked = checkOptions(options);
      timeout = checked.timeout === undefined || checked.timeout === null
        ? Infinity : checkInteger('timeout', checked.timeout, Number.MAX_SAFE_INTEGER);
      signal = checkSignal(checked.signal);
    } catch (e) {
      return Promise.reject(e);
    }
    if (signal !== null && signal.aborted) {
      return Promise.reject(cancelled(fn, signal, 'cancelled before the wait began'));
    }
    const run = this.#queue.then(() => this.#wait(timeout, signal));
    this.#queue = run.catch(() => undefined);
    return run;
  }

  async #wait(timeout, signal) {
    const fn = 'unithid_watch_next';
    let aborted = false;
    const onAbort = () => {
      aborted = true;
      if (this.#waiting) this.#lib.watchCancel(this.#handle);
    };
    if (signal !== null) signal.addEventListener('abort', onAbort, { once: true });
    try {
      let left = timeout;
      for (;;) {
        if (aborted || (signal !== null && signal.aborted)) throw cancelled(fn, signal, 'the wait was cancelled');
        if (this.closed) return null;
        const step = Math.min(SLICE_MS, left);
        const event = {};
        const started = performance.now();
        this.#waiting = true;
        let result;
        try {
          result = await new Promise((resolve, reject) => {
            this.#lib.watchNext.async(this.#handle, step, event, (error, value) => {
              if (error) reject(error); else resolve(value);
            });
          });
        } finally {
          this.#waiting = false;
        }
        if (result === RESULTS.OK) {
          return { kind: event.kind === ARRIVED ? 'arrived' : 'left', unit: identity(event.unit) };
        }
        if (result === RESULTS.TIMEOUT) {
          if (step >= left) return null;
          left -= Math.max(step, performance.now() - started);
          if (left <= 0) return null;
        } else if (result !== RESULTS.CANCELLED) {
          // A cancel is an abort or a close, seen at the top; or one that
          // came after its wait had ended, used up now: the wait goes on.
          throw errors.errorFor({ fn, result, code: this.#lib.resultName(result),
                                  reason: `the watch's wait failed (${this.#lib.resultName(result)})` });
        }
      }
    } finally {
      if (signal !== null) signal.removeEventListener('abort', onAbort);
    }
  }

  /**
   * The events as an async iterable: until the watch is closed, or signal
   * aborts (the iteration then ends, no error). Leaving a for await loop
   * early leaves the watch open.
   */
  events(options) {
    const signal = checkSignal(checkOptions(options).signal);
    const watch = this;
    return (async function* events() {
      for (;;) {
        let event;
        try {
          event = await watch.next({ signal });
        } catch (e) {
          if (e instanceof errors.UnitClosedError || (e instanceof errors.UnitCancelledError && signal?.aborted)) return;
          throw e;
        }
        if (event === null) return; // closed meanwhile
        yield event;
      }
    })();
  }

  [Symbol.asyncIterator]() { return this.events(); }

  /**
   * Stops watching: a wait under way ends at once (with null), later ones
   * reject with UnitClosedError; the watch is released once it has. The
   * same Promise every time.
   */
  close() {
    if (this.#closing === null) {
      this.#closing = Promise.resolve().then(() => {
        if (this.#waiting) this.#lib.watchCancel(this.#handle);
        return this.#queue;
      }).then(() => {
        const handle = this.#handle;
        this.#handle = null;
        if (handle !== null) this.#lib.watchClose(handle);
      });
    }
    return this.#closing;
  }

  async [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
    await this.close();
  }
}

/** A watch over the library lib; signal's abort closes it. */
function openWatch(lib, signal) {
  const fn = 'unithid_watch_open';
  if (signal !== null && signal.aborted) throw cancelled(fn, signal, 'cancelled before the watch began');
  const out = [null];
  // On this thread: the reason of a failed open is this thread's.
  const result = lib.watchOpen(out);
  if (result !== RESULTS.OK) {
    throw errors.errorFor({ fn, result, code: lib.resultName(result), reason: lib.reason(null),
                            errno: lib.systemError(null) });
  }
  const watch = new Watch(constructing, lib, out[0]);
  if (signal !== null) signal.addEventListener('abort', () => { watch.close(); }, { once: true });
  return watch;
}

module.exports = { Watch, openWatch, identity, SLICE_MS };
