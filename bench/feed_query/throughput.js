'use strict';

// Cursor throughput and per-batch cost against pyarrow.flight's own reader
// and the ADBC Flight SQL driver's record batch reader, all reading the same
// statements from the same pyarrow benchmark server in one run.
//
//   orvane   feedQuery(sql), then next() until null: every batch arrives in
//            JavaScript as a Buffer holding a one-batch IPC file
//            (bench/support/orvane_client.js --mode cursor)
//   pyarrow  GetFlightInfo, then each endpoint's DoGet read with
//            read_chunk(), each batch written as an IPC file of its own
//            (bench/peers/pyarrow_client.py --mode read_chunk)
//   adbc     execute, then fetch_record_batch() read one batch at a time,
//            each batch written as an IPC file of its own
//            (bench/peers/adbc_client.py --mode fetch_stream)
//
// Two statements: large batches (1.5 MiB each: throughput, MiB/s of IPC
// bytes) and many tiny batches (64 rows: the fixed cost of one step,
// microseconds a batch). Each round runs every side in a process of its own
// that reads the statement --repeat times, the order of the sides changing
// from round to round. The first run of each process is a warm-up and is
// reported apart; the medians of the other runs are compared, with their
// spread beside them. The ratio is the peer's median time over ours: above
// 1.0 we are faster.
//
// Usage: node bench/feed_query/throughput.js [--repeat 4] [--rounds 3]
//          [--large bench:512MiB] [--small "rows=200000;batch=64"] [--baseline DIR]
// (--baseline DIR: ours once more with the module of the checkout DIR.)

const { parseArgs } = require('node:util');

const { startBenchFlightServer } = require('../../test/support/peers');
const { ensurePeers, runSide, alternate, baselineTwins } = require('../support/sides');
const { steadyAndFirst } = require('../support/stats');

const MiB = 2 ** 20;

const SIDES = [
  { name: 'orvane next()', key: 'orvane', program: 'orvane', args: ['--mode', 'cursor'] },
  { name: 'pyarrow read_chunk', key: 'pyarrow', program: 'pyarrow', args: ['--mode', 'read_chunk'] },
  { name: 'ADBC fetch_record_batch', key: 'adbc', program: 'adbc', args: ['--mode', 'fetch_stream'] },
];

async function measureStatement(server, sql, { repeat, rounds, baseline, progress }) {
  const sides = [...SIDES, ...baselineTwins(SIDES, baseline)];
  const reports = await alternate(sides, {
    rounds,
    progress: progress && ((line) => progress(`${sql}: ${line}`)),
    run: (side) => runSide(side, { port: server.port, query: sql, repeat }),
  });
  const results = {};
  for (const side of sides) {
    const list = reports.get(side);
    results[side.key] = {
      name: side.name, bytes: list[0].bytes, batches: list[0].batches, ...steadyAndFirst(list),
      runs: list.map((r) => r.seconds),
    };
  }
  for (const side of sides.slice(1)) {
    if (results[side.key].batches !== results.orvane.batches) {
      throw new Error(`${sql}: orvane read ${results.orvane.batches} batches, ${side.name} ${results[side.key].batches}`);
    }
  }
  return { sql, results };
}

async function measure(server, { large = 'bench:512MiB', small = 'rows=200000;batch=64', repeat = 4, rounds = 3,
  baseline, progress } = {}) {
  return {
    repeat,
    rounds,
    large: await measureStatement(server, large, { repeat, rounds, baseline, progress }),
    tiny: await measureStatement(server, small, { repeat, rounds, baseline, progress }),
  };
}

const fmt = (n, digits = 1) => (Number.isFinite(n) ? n.toFixed(digits) : '-');
const perBatchUs = (r, seconds) => (seconds / r.batches) * 1e6;
const mibPerSecond = (r, seconds) => r.bytes / MiB / seconds;
// ratio > 1: ours is faster.
const speedRatio = (ours, peer) => peer.steady.median / ours.steady.median;

function printReport(m) {
  for (const [name, statement, show, unit] of [
    ['large batches', m.large, (r, s) => fmt(mibPerSecond(r, s), 0), 'MiB/s'],
    ['tiny batches', m.tiny, (r, s) => fmt(perBatchUs(r, s)), 'us/batch'],
  ]) {
    const { results } = statement;
    console.log(`${name}: ${JSON.stringify(statement.sql)}, ${results.orvane.batches} batches, ` +
      `${m.rounds} rounds of ${m.repeat} reads a process (the first a warm-up)`);
    for (const r of Object.values(results)) {
      // From the slowest run to the fastest.
      console.log(`  ${r.name.padEnd(24)} ${show(r, r.steady.median)} ${unit} (${show(r, r.steady.max)}..${show(r, r.steady.min)})` +
        `   first runs ${show(r, r.first.median)} ${unit}`);
    }
    for (const ours of [results.orvane, results.base].filter(Boolean)) {
      console.log(`  ${ours.name}: ${fmt(speedRatio(ours, results.pyarrow), 2)}x pyarrow, ` +
        `${fmt(speedRatio(ours, results.adbc), 2)}x ADBC`);
    }
  }
}

async function main() {
  const { values: args } = parseArgs({
    options: {
      repeat: { type: 'string', default: '4' },
      rounds: { type: 'string', default: '3' },
      large: { type: 'string', default: 'bench:512MiB' },
      small: { type: 'string', default: 'rows=200000;batch=64' },
      baseline: { type: 'string' },
    },
  });
  const repeat = Number(args.repeat);
  if (!(repeat >= 2)) throw new Error('--repeat must be at least 2 (the first run is a warm-up)');
  ensurePeers();
  const server = await startBenchFlightServer();
  try {
    const m = await measure(server, {
      large: args.large, small: args.small, repeat, rounds: Number(args.rounds), baseline: args.baseline,
      progress: (line) => process.stderr.write(`  ${line}\n`),
    });
    printReport(m);
  } finally {
    await server.stop();
  }
}

module.exports = { measure, printReport, perBatchUs, mibPerSecond, speedRatio };

if (require.main === module) {
  main().catch((error) => {
    console.error(error.stack || error);
    process.exitCode = 1;
  });
}
