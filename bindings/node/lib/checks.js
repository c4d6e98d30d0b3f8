// SPDX-License-Identifier: MIT
// The checks of arguments that the unit's calls and the watch share.
'use strict';

function checkOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(`options must be an object, not ${typeof options}`);
  return options;
}

function checkInteger(name, value, maximum) {
  if (typeof value === 'bigint') {
    if (value < 0n || value > BigInt(maximum)) throw new RangeError(`${name} out of range (0 to ${maximum}): ${value}`);
    return Number(value);
  }
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${name} must be an integer, not ${typeof value === 'number' ? value : typeof value}`);
  }
  if (value < 0 || value > maximum) throw new RangeError(`${name} out of range (0 to ${maximum}): ${value}`);
  return value;
}

function checkSignal(signal) {
  if (signal === undefined || signal === null) return null;
  if (typeof signal !== 'object' || typeof signal.aborted !== 'boolean' || typeof signal.addEventListener !== 'function') {
    throw new TypeError('signal must be an AbortSignal');
  }
  return signal;
}

module.exports = { checkOptions, checkInteger, checkSignal };
