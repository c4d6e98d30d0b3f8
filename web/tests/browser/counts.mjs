// SPDX-License-Identifier: MIT
// A reporter for node --test: the tests (not the suites) that passed,
// failed and were skipped, as three numbers on one line, for scripts/test's
// closing count (--test-reporter=./counts.mjs --test-reporter-destination=FILE).
export default async function* counts(source) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    // A suite counts only when it is skipped whole (its tests then never run).
    if (event.data.details?.type === 'suite' && !event.data.skip) continue;
    if (event.data.skip || event.data.todo) skipped += 1;
    else if (event.type === 'test:pass') passed += 1;
    else failed += 1;
  }
  yield `${passed} ${failed} ${skipped}\n`;
}
