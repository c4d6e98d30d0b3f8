// SPDX-License-Identifier: MIT
// What the tests share: the package under test (this tree's, or an
// installed one named by UNITHID_NODE_PACKAGE), and a scratch folder. Each
// test file is a process of its own (node --test), so each sets the
// simulated unit's variables for itself before the library is first used.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const packageDir = process.env.UNITHID_NODE_PACKAGE || path.join(__dirname, '..');

function scratch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'unithid-node-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function simulate(settings) {
  for (const [name, value] of Object.entries(settings)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
  return require(packageDir);
}

module.exports = { packageDir, scratch, simulate };
