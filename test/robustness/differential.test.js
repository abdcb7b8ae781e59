'use strict';

// A short, seeded run of the differential fuzzing against pyarrow
// (test/native/fuzz/differential.py; scripts/sanitize differential runs it
// for a million inputs under ASan): every mutated stream must be accepted
// or refused by our decoder as by pyarrow's reader with full validation,
// apart from the groups docs/robustness.md explains, and what both accept
// must hold the same batches.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { foreignEnvironment } = require('../support/child');
const { benchPeersInstalled } = require('../support/peers');

const ROOT = path.resolve(__dirname, '..', '..');
const PYTHON = path.join(process.env.ORVANE_VENV || path.join(ROOT, '.venv'), 'bin', 'python');
const TOOL = path.join(path.resolve(ROOT, process.env.ORVANE_NATIVE_BUILD || 'build/native'),
  'test', 'native', 'tools', 'ipc_verdict');

const skip = !fs.existsSync(TOOL) ? `ipc_verdict is not built at ${TOOL}`
  : !benchPeersInstalled() ? 'pyarrow is not installed in .venv (bench/peers/setup)' : false;

test('10000 mutated streams: our decoder and pyarrow agree but for the explained groups', { skip }, (t) => {
  const findings = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-differential-'));
  t.after(() => fs.rmSync(findings, { recursive: true, force: true }));
  const run = spawnSync(PYTHON, [path.join(ROOT, 'test', 'native', 'fuzz', 'differential.py'), '--tool', TOOL,
    '--inputs', '10000', '--seed', '7', '--jobs', '2', '--findings', findings, '--quiet'],
  { encoding: 'utf8', env: foreignEnvironment() });
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  const accepted = Number(/(\d+) {2}both accept/.exec(run.stdout)?.[1]);
  const refused = Number(/(\d+) {2}both refuse/.exec(run.stdout)?.[1]);
  // Both outcomes must be common, or the mutations test nothing.
  assert.ok(accepted > 2000 && refused > 2000, run.stdout);
});
