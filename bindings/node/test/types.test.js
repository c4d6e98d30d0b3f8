// SPDX-License-Identifier: MIT
// The TypeScript declarations, as tsc --strict sees them from a user's
// code (types/usage.ts: right calls, and wrong ones each after an
// @ts-expect-error). Skipped without the typescript package (a dev
// dependency: npm ci).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { test } = require('node:test');
const { packageDir, scratch } = require('./helpers');

test('tsc --strict takes the right calls and refuses the wrong ones', (t) => {
  let tsc;
  try {
    tsc = require.resolve('typescript/bin/tsc');
  } catch {
    t.skip('typescript is not installed (npm ci installs the dev dependencies)');
    return;
  }
  const dir = scratch();
  const config = {
    compilerOptions: {
      strict: true, noEmit: true, target: 'es2022', module: 'commonjs', moduleResolution: 'node', types: ['node'],
      typeRoots: [path.join(__dirname, '..', 'node_modules', '@types')],
      baseUrl: '.', paths: { unithid: [path.join(packageDir, 'lib', 'index.d.ts')] },
    },
    files: [path.join(__dirname, 'types', 'usage.ts')],
  };
  fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify(config));
  let output = '';
  try {
    execFileSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8' });
  } catch (e) {
    output = e.stdout + e.stderr;
  }
  assert.equal(output, '');
});
