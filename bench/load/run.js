'use strict';

// The in-flight load test: 1,000 calls kept in flight for 60 s over 100
// clients in one Node process (bench/load/client.js), and what the
// JavaScript thread and the process show meanwhile: the event loop's delay
// (p99 and the largest), calls settled and failed, and the process's
// threads and resident memory every second, which must stay level. A
// benchmark, not a test: it prints its figures and the targets beside them.
//
//   node bench/load/run.js [--seconds 60] [--clients 100] [--inflight 1000]
//        [--rounds 1] [--baseline DIR] [--server sqlite|bench]
//
// The server: Apache Arrow Go's SQLite example server answering `SELECT 1`
// (a Go server answers thousands of calls a second; scripts/bootstrap
// --peers installs it), or where it is missing the pyarrow benchmark server
// answering `rows=1`, which answers about half as many. --baseline DIR runs
// the same load with the module built in another checkout DIR (for example
// the tree before a change), the two taking turns round by round.

const { execFile } = require('node:child_process');
const path = require('node:path');
const { parseArgs, promisify } = require('node:util');

const { peersInstalled, startSqliteServer, startBenchFlightServer } = require('../../test/support/peers');
const { median, sleep } = require('../support/stats');

const CLIENT = path.join(__dirname, 'client.js');
const MiB = 2 ** 20;

const TARGETS = { p99Ms: 10, maxMs: 50 };

async function runOnce(server, module, options) {
  const env = { ...process.env };
  if (module) env.ORVANE_BENCH_MODULE = module; else delete env.ORVANE_BENCH_MODULE;
  const { stdout } = await promisify(execFile)(process.execPath, [CLIENT,
    '--port', String(server.port), '--query', server.query, '--clients', String(options.clients),
    '--inflight', String(options.inflight), '--seconds', String(options.seconds)], { env, maxBuffer: 1 << 24 });
  return JSON.parse(stdout.trim().split('\n').pop());
}

// Level: the last ten seconds against the ten after the warm-up.
function levels(samples) {
  const window = Math.min(10, Math.floor(samples.length / 2));
  const early = samples.slice(0, window);
  const late = samples.slice(-window);
  const rss = (list) => median(list.map((s) => s.rss));
  return {
    threads: { min: Math.min(...samples.map((s) => s.threads)), max: Math.max(...samples.map((s) => s.threads)) },
    rssEarly: rss(early),
    rssLate: rss(late),
  };
}

// One sample every ten seconds, so that a rise that stops can be told from
// one that goes on.
const tenths = (samples) => samples.filter((_, i) => i % 10 === 9);

const fmt = (n, digits = 1) => (Number.isFinite(n) ? n.toFixed(digits) : '-');
const verdict = (ok) => (ok ? 'met' : 'NOT MET');

function describe(name, report) {
  const level = levels(report.samples);
  const { loop } = report;
  const lines = [
    `${name}: ${report.inflight} calls in flight over ${report.clients} clients for ${fmt(report.seconds, 0)} s ` +
      `(${JSON.stringify(report.query)})`,
    `  settled ${report.settled} (${fmt(report.rate, 0)} calls/s), failed ${report.failed}` +
      (report.failed ? ` ${JSON.stringify(report.failures)}` : ''),
    `  event-loop delay p50 ${fmt(loop.p50_ms, 2)} ms, p99 ${fmt(loop.p99_ms, 2)} ms ` +
      `(< ${TARGETS.p99Ms} ms: ${verdict(loop.p99_ms < TARGETS.p99Ms)}), max ${fmt(loop.max_ms)} ms ` +
      `(< ${TARGETS.maxMs} ms: ${verdict(loop.max_ms < TARGETS.maxMs)})`,
    `  threads ${level.threads.min}..${level.threads.max}; resident memory ${fmt(level.rssEarly / MiB, 0)} MiB ` +
      `over the first 10 s, ${fmt(level.rssLate / MiB, 0)} MiB over the last 10 s`,
    `  resident memory every 10 s (MiB): ${tenths(report.samples).map((s) => fmt(s.rss / MiB, 0)).join(' ')}`,
  ];
  return lines.join('\n');
}

async function main() {
  const { values } = parseArgs({
    options: {
      seconds: { type: 'string', default: '60' },
      clients: { type: 'string', default: '100' },
      inflight: { type: 'string', default: '1000' },
      rounds: { type: 'string', default: '1' },
      baseline: { type: 'string' },
      server: { type: 'string' },
    },
  });
  const useSqlite = values.server ? values.server === 'sqlite' : peersInstalled();
  const peer = useSqlite ? await startSqliteServer() : await startBenchFlightServer();
  const server = { port: peer.port, query: useSqlite ? 'SELECT 1' : 'rows=1' };
  const options = { seconds: Number(values.seconds), clients: Number(values.clients), inflight: Number(values.inflight) };
  const sides = [{ name: 'this tree', module: null }];
  if (values.baseline) sides.push({ name: `baseline (${values.baseline})`, module: path.resolve(values.baseline) });
  try {
    for (let round = 0; round < Number(values.rounds); round += 1) {
      const order = round % 2 === 0 ? sides : [...sides].reverse();
      for (const side of order) {
        await sleep(2000);
        console.log(describe(`${side.name}, round ${round + 1}`, await runOnce(server, side.module, options)));
      }
    }
  } finally {
    await peer.stop();
  }
}

main().catch((error) => {
  console.error(error.stack || error);
  process.exitCode = 1;
});
