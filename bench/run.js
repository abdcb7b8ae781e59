'use strict';

// The whole benchmark set, as `npm run bench` runs it (after scripts/bench
// has installed and built what it needs): bulk query() with every kind of
// total_bytes against pyarrow, ADBC and the loopback ceiling; the cursor on
// large and tiny batches; sequential, prepared and concurrent tiny calls;
// the cost of a dropped log statement. Prints each workload's report as it
// finishes and writes every figure to bench/RESULTS.md.
//
// Usage: node bench/run.js [--quick] [--out FILE] [--baseline DIR]
//   --quick     smaller sizes and fewer runs: checks that the whole set works
//               in about a minute; its figures mean little, so they go to
//               bench/RESULTS.quick.md (not kept in git) unless --out says
//               otherwise
//   --baseline  every Orvane side runs a second time with the module of the
//               checkout DIR (its addon built: scripts/build-addon there),
//               in the same rounds, so that the tree before a change and
//               after it are measured in one run; RESULTS.md then has both

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const { startBenchFlightServer } = require('../test/support/peers');
const { ROOT, PYTHON, ensurePeers } = require('./support/sides');
const { median } = require('./support/stats');
const { resultsMarkdown } = require('./support/results_md');
const bulk = require('./query/run');
const cursor = require('./feed_query/throughput');
const calls = require('./calls/run');
const log = require('./native/log');

const FULL = {
  bulk: { size: '1GiB', repeat: 3, rounds: 3, settle: 3 },
  cursor: { large: 'bench:512MiB', small: 'rows=200000;batch=64', repeat: 4, rounds: 3 },
  calls: { rounds: 3, calls: 300, warmup: 20, clients: 50, queries: 1000, repeat: 4 },
  log: { rounds: 3, scale: 0.25 },
};
const QUICK = {
  bulk: { size: '64MiB', repeat: 2, rounds: 1, settle: 0 },
  cursor: { large: 'bench:32MiB', small: 'rows=20000;batch=64', repeat: 2, rounds: 1 },
  calls: { rounds: 1, calls: 40, warmup: 10, clients: 10, queries: 100, repeat: 2 },
  log: { rounds: 1, scale: 0.02 },
};

const LOAD_EVERY_SECONDS = 10;

function git(...args) {
  return execFileSync('git', args, { cwd: ROOT, encoding: 'utf8' }).trim();
}

// A baseline checkout: its commit if it is a git checkout, else its path.
function describeBaseline(dir) {
  try {
    return execFileSync('git', ['rev-parse', '--short', 'HEAD'], { cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    const stamp = path.join(dir, '.orvane-tree');
    return fs.existsSync(stamp) ? fs.readFileSync(stamp, 'utf8').trim() : dir;
  }
}

function describeTree() {
  const commit = git('rev-parse', '--short', 'HEAD');
  const branch = git('rev-parse', '--abbrev-ref', 'HEAD');
  const changed = git('status', '--porcelain', '--', 'src', 'index.js', 'CMakeLists.txt') !== '';
  return `${commit} (${branch})${changed ? ', with uncommitted changes under src/' : ''}`;
}

function peerVersions() {
  const out = execFileSync(PYTHON, ['-c',
    'import pyarrow, adbc_driver_flightsql; print(pyarrow.__version__, adbc_driver_flightsql.__version__)'],
  { encoding: 'utf8' }).trim().split(' ');
  return { pyarrow: out[0], adbc: out[1] };
}

async function main() {
  const { values } = parseArgs({
    options: {
      quick: { type: 'boolean', default: false },
      out: { type: 'string' },
      baseline: { type: 'string' },
    },
  });
  const out = values.out || path.join(ROOT, 'bench', values.quick ? 'RESULTS.quick.md' : 'RESULTS.md');
  const baseline = values.baseline ? path.resolve(values.baseline) : undefined;
  if (baseline && !fs.existsSync(path.join(baseline, 'build', 'Release', 'orvane.node'))) {
    throw new Error(`${baseline} has no built addon: run scripts/build-addon there`);
  }
  if (!fs.existsSync(log.BINARY)) throw new Error(`${log.BINARY} is missing: run scripts/bootstrap --bench`);
  ensurePeers();
  const plan = values.quick ? QUICK : FULL;
  const began = Date.now();
  const loadStart = os.loadavg();
  const samples = [loadStart[0]];
  const sampler = setInterval(() => samples.push(os.loadavg()[0]), LOAD_EVERY_SECONDS * 1000);
  const progress = (line) => process.stderr.write(`[${((Date.now() - began) / 1000).toFixed(0).padStart(4)} s] ${line}\n`);

  const server = await startBenchFlightServer();
  const m = {};
  try {
    progress('bulk query()');
    m.bulk = await bulk.measure(server, { ...plan.bulk, baseline, progress });
    bulk.printReport(m.bulk);
    progress('cursor');
    m.cursor = await cursor.measure(server, { ...plan.cursor, baseline, progress });
    cursor.printReport(m.cursor);
    progress('tiny calls');
    m.calls = await calls.measure(server, { ...plan.calls, baseline, progress });
    calls.printReport(m.calls);
  } finally {
    clearInterval(sampler);
    await server.stop();
  }
  progress('log statements');
  m.log = await log.measure({ ...plan.log, progress });
  log.printReport(m.log);

  samples.push(os.loadavg()[0]);
  Object.assign(m, {
    command: `npm run bench${values.quick || baseline ? ' --' : ''}${values.quick ? ' --quick' : ''}` +
      `${baseline ? ' --baseline <checkout of the baseline>' : ''}`,
    baseline: baseline ? describeBaseline(baseline) : null,
    finished: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    minutes: (Date.now() - began) / 60000,
    commit: describeTree(),
    cores: os.availableParallelism ? os.availableParallelism() : os.cpus().length,
    niceness: os.getPriority(),
    cpu: os.cpus()[0].model.trim(),
    node: process.version,
    versions: peerVersions(),
    load: {
      start: loadStart, end: os.loadavg(), everySeconds: LOAD_EVERY_SECONDS,
      median: median(samples), min: Math.min(...samples), max: Math.max(...samples),
    },
  });
  fs.writeFileSync(out, resultsMarkdown(m));
  progress(`wrote ${path.relative(process.cwd(), out)} (${m.minutes.toFixed(1)} minutes)`);
}

main().catch((error) => {
  console.error(error.stack || error);
  process.exitCode = 1;
});
