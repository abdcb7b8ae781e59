'use strict';

// query() of this checkout against query() of another checkout (its own
// build), taking turns query by query, to measure what a change costs on the
// bulk query without the noise of comparing runs made at different moments
// of a shared machine.
//
//   node bench/query/ab.js --baseline DIR [--ours DIR] [--size 1GiB]
//        [--shape numeric|mixed] [--pairs 20]
//
// Both sides are client processes of their own (ab_client.js --serve,
// the baseline's with --module DIR) that stay connected to one pyarrow.flight
// benchmark server for the whole run; they cannot share a process, since
// each addon registers the same protobuf descriptors. Each pair runs one
// query on each side, the order alternating (AB, BA, AB, ...), each result
// released and collected before the next query. The first pair is a
// warm-up and is not counted. Prints each side's median with its spread,
// and the median of the per-pair ratios (baseline time over ours: below
// 1.0x we are slower). --ours DIR puts another checkout on our side, for
// instance the baseline itself, which shows the noise of the measurement.

const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { parseArgs } = require('node:util');

const { startBenchFlightServer, benchPeersInstalled } = require('../../test/support/peers');
const { summary } = require('../support/stats');

// A client process that answers each request line with one query's timing.
function startClient(port, query, module) {
  const child = spawn(process.execPath, ['--expose-gc', path.join(__dirname, 'ab_client.js'),
    '--port', String(port), '--query', query, '--module', module, '--serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    async query() {
      child.stdin.write('query\n');
      const { value, done } = await lines.next();
      if (done) throw new Error(`the client of ${module} ended`);
      return JSON.parse(value);
    },
    stop() { child.stdin.end(); },
  };
}

async function main() {
  const { values } = parseArgs({
    options: {
      baseline: { type: 'string' },
      ours: { type: 'string', default: path.resolve(__dirname, '..', '..') },
      size: { type: 'string', default: '1GiB' },
      shape: { type: 'string', default: 'numeric' },
      pairs: { type: 'string', default: '20' },
    },
  });
  if (!values.baseline) throw new Error('--baseline DIR is required');
  if (!benchPeersInstalled()) throw new Error('the Python peers are missing: run bench/peers/setup');
  const pairs = Number(values.pairs);
  const query = `bench:${values.size};shape=${values.shape}`;
  const baseline = path.resolve(values.baseline);
  const server = await startBenchFlightServer();
  const sides = [
    { name: 'orvane', module: path.resolve(values.ours), seconds: [] },
    { name: 'baseline', module: baseline, seconds: [] },
  ];
  try {
    for (const side of sides) side.client = startClient(server.port, query, side.module);
    const ratios = [];
    let bytes = 0;
    for (let pair = 0; pair <= pairs; pair += 1) {
      const times = {};
      for (const side of pair % 2 === 0 ? sides : [...sides].reverse()) {
        const run = await side.client.query();
        times[side.name] = run.seconds;
        bytes = run.bytes;
      }
      if (pair === 0) continue;  // warm-up
      for (const side of sides) side.seconds.push(times[side.name]);
      ratios.push(times.baseline / times.orvane);
    }
    const fmt = (n) => n.toFixed(3);
    console.log(`query ${JSON.stringify(query)}: ${(bytes / 2 ** 20).toFixed(1)} MiB, ${pairs} pairs, ` +
      'order alternating, after one warm-up pair');
    for (const side of sides) {
      const s = summary(side.seconds);
      console.log(`  ${side.name.padEnd(9)} median ${fmt(s.median)} s (${fmt(s.min)}..${fmt(s.max)})`);
    }
    const r = summary(ratios);
    console.log(`  per-pair ratio baseline/orvane: median ${fmt(r.median)}x (${fmt(r.min)}..${fmt(r.max)})`);
    console.log(`  orvane: ${path.resolve(values.ours)}, baseline: ${baseline}`);
  } finally {
    for (const side of sides) side.client?.stop();
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error.stack || error);
  process.exitCode = 1;
});
