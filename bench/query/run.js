'use strict';

// query() against the other clients of the same pyarrow.flight benchmark
// server (bench/peers/flight_server.py), all in one run, and the loopback
// ceiling of the same bytes: the median time of each side, its spread, the
// ratios, and each client's peak resident memory against its result.
//
//   node bench/query/run.js [--size 1GiB] [--shape numeric|mixed]
//        [--totals=-1,exact,0.25x,4x] [--repeat 4] [--rounds 3] [--settle 3]
//        [--baseline DIR]
//
// Sides, each a process of its own per round:
//   orvane     query() (bench/support/orvane_client.js), once for each
//              total_bytes the server announces (--totals=…: -1 unknown, as
//              most servers send it; exact; or a wrong factor)
//   pyarrow    pyarrow_client.py --mode read_all: read_all() of every
//              endpoint, then one IPC file of all batches, as query() hands back
//   adbc       adbc_client.py --mode fetch_table (the Arrow table an ADBC
//              user holds) and --mode fetch_all (the table, then one IPC file)
//   loopback   loopback.py: one TCP stream on 127.0.0.1 carrying as many
//              bytes as the answer's buffers, received into a reused buffer
//   drains     what the server can send at all, through gRPC and nothing
//              else: pyarrow_client.py --mode drain (pyarrow's own gRPC and
//              decoder, each batch dropped) and, once `scripts/bootstrap
//              --bench` has built it, bench/native/doget_drain_bench (the
//              gRPC the addon links, each message dropped on gRPC's thread)
// The peers never read total_bytes, so they run against the unknown (-1)
// answer only. With --baseline DIR each of ours runs a second time with the
// module of the checkout DIR (its addon built), in the same rounds.
//
// Each round runs every side once, in an order that changes from round to
// round; each process runs the query --repeat times. The first run of every
// process is its warm-up (connection, threads, the allocator's first
// memory) and is reported apart, as "first"; the ratios compare the medians
// of the other runs ("steady"). Before each process starts, the script
// waits --settle seconds, so that the memory the previous process gave back
// has been returned to the host and every process starts from the same
// state (see bench/README.md). Peak memory is that of each process after
// its first query, before any second result exists. For ours it also
// reports how long the JavaScript thread takes to free a dropped result
// (collections with global.gc() until the Buffer's finalizer ran, less the
// same with nothing to free; the medians of each process, then over the
// processes), which a program meets whenever V8 collects one.

const { parseArgs } = require('node:util');

const { startBenchFlightServer } = require('../../test/support/peers');
const { ensurePeers, runSide, alternate, baselineTwins, grpcDrainBuilt } = require('../support/sides');
const { steadyAndFirst, perProcess, summary, median } = require('../support/stats');

const MiB = 2 ** 20;

const TOTAL_LABELS = {
  '-1': 'without total_bytes (-1)',
  exact: 'total_bytes given',
  '0.25x': 'total_bytes 0.25x (too small)',
  '4x': 'total_bytes 4x (too large)',
};
const totalLabel = (total) => TOTAL_LABELS[total] || `total_bytes ${total}`;

function sidesFor(totals) {
  const ours = totals.map((total) => ({
    name: `orvane query(), ${totalLabel(total)}`, key: `orvane:${total}`, program: 'orvane', total,
    args: ['--mode', 'query', '--collect', '--loop-delay'],
  }));
  return [
    ...ours,
    { name: 'pyarrow read_all + IPC file', key: 'pyarrow', program: 'pyarrow', total: '-1', args: ['--mode', 'read_all'] },
    { name: 'ADBC fetch_arrow_table', key: 'adbc_table', program: 'adbc', total: '-1', args: ['--mode', 'fetch_table'] },
    { name: 'ADBC fetch_arrow_table + IPC file', key: 'adbc_ipc', program: 'adbc', total: '-1', args: ['--mode', 'fetch_all'] },
    { name: 'loopback TCP, same bytes', key: 'loopback', program: 'loopback', total: null, args: [] },
    { name: 'pyarrow drain (batches dropped)', key: 'pyarrow_drain', program: 'pyarrow', total: '-1', args: ['--mode', 'drain'] },
    ...(grpcDrainBuilt()
      ? [{ name: 'gRPC drain (messages dropped)', key: 'grpc_drain', program: 'grpc_drain', total: '-1', args: [] }]
      : []),
  ];
}

// Seconds the JavaScript thread took to free a dropped result: each
// process's median collection with it, less its median collection without.
function freeingOf(reports) {
  return summary(reports.map((r) => Math.max(0, median(r.collect_seconds) - median(r.collect_baseline_seconds))));
}

// Every side's summary: steady and first runs, peak memory over the result,
// the event loop's delay (ours only), the runs by process.
async function measure(server, { size = '1GiB', shape = 'numeric', totals = ['-1', 'exact', '0.25x', '4x'],
  repeat = 4, rounds = 3, settle = 3, baseline, progress } = {}) {
  const base = `bench:${size};shape=${shape}`;
  const queryOf = (side) => (side.total === null ? base : `${base};total_bytes=${side.total}`);
  const sides = sidesFor(totals);
  sides.push(...baselineTwins(sides, baseline));
  const reports = await alternate(sides, {
    rounds,
    settleMs: settle * 1000,
    progress,
    run: (side) => runSide(side, { port: server.port, query: queryOf(side), repeat }),
  });
  const results = {};
  for (const side of sides) {
    const list = reports.get(side);
    results[side.key] = {
      name: side.name,
      program: side.program,
      total: side.total,
      query: queryOf(side),
      bytes: list[0].bytes,
      ...steadyAndFirst(list),
      peakRatio: side.program === 'loopback' || side.program === 'grpc_drain' ? null : perProcess(list, (r) => r.peak_rss_first_bytes / r.bytes),
      peak: perProcess(list, (r) => r.peak_rss_first_bytes),
      loopP99: perProcess(list, (r) => r.loop_delay_p99_ms),
      // Ours: the JavaScript thread dropping and collecting one result.
      freeing: side.program === 'orvane' ? freeingOf(list) : null,
      runs: list.map((r) => r.seconds),
    };
  }
  return { base, size, shape, totals, repeat, rounds, settle, results };
}

// ratio > 1: `ours` is faster than `peer`.
const speedRatio = (ours, peer) => peer.steady.median / ours.steady.median;

const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : '-');
const spread = (s, digits = 3) => `${fmt(s.median, digits)} s (${fmt(s.min, digits)}..${fmt(s.max, digits)})`;

function printReport(m) {
  const { results } = m;
  const loopback = results.loopback;
  console.log(`query ${JSON.stringify(m.base)}: ${m.rounds} rounds, each a new process per side running ` +
    `${m.repeat} queries (the first a warm-up)`);
  for (const r of Object.values(results)) {
    const peak = r.peakRatio ? `   peak RSS ${fmt(r.peak.median / MiB, 0)} MiB (${fmt(r.peakRatio.median)}x the result)` : '';
    const loop = r.loopP99 ? `   loop delay p99 ${fmt(r.loopP99.median, 1)} ms` : '';
    const freeing = r.freeing ? `   freeing a result ${fmt(r.freeing.median * 1e3, 1)} ms` : '';
    console.log(`${r.name.padEnd(52)} ${fmt(r.bytes / r.steady.median / MiB, 0).padStart(5)} MiB/s   ` +
      `steady ${spread(r.steady)}   first ${spread(r.first)}${peak}${loop}${freeing}`);
  }
  for (const r of Object.values(results)) {
    console.log(`  ${r.name} runs by process: ${r.runs.map((runs) => runs.map((s) => fmt(s, 3)).join(' ')).join(' | ')}`);
  }
  for (const prefix of ['orvane', 'base']) {
    for (const total of m.totals) {
      const ours = results[`${prefix}:${total}`];
      if (!ours) continue;
      const drain = results.grpc_drain ? `, ${fmt(speedRatio(ours, results.grpc_drain))}x gRPC drain` : '';
      console.log(`speed ratio of ${ours.name}: ${fmt(speedRatio(ours, results.pyarrow))}x pyarrow, ` +
        `${fmt(speedRatio(ours, results.adbc_table))}x ADBC table, ${fmt(speedRatio(ours, loopback))}x loopback, ` +
        `${fmt(speedRatio(ours, results.pyarrow_drain))}x pyarrow drain${drain}`);
    }
  }
}

async function main() {
  const { values } = parseArgs({
    options: {
      size: { type: 'string', default: '1GiB' },
      shape: { type: 'string', default: 'numeric' },
      totals: { type: 'string', default: '-1,exact,0.25x,4x' },
      repeat: { type: 'string', default: '4' },
      rounds: { type: 'string', default: '3' },
      settle: { type: 'string', default: '3' },
      baseline: { type: 'string' },
    },
  });
  const repeat = Number(values.repeat);
  const rounds = Number(values.rounds);
  if (!(repeat >= 2) || !(rounds >= 1)) throw new Error('--repeat must be at least 2 (the first run is a warm-up)');
  ensurePeers();
  const server = await startBenchFlightServer();
  try {
    const m = await measure(server, {
      size: values.size, shape: values.shape, totals: values.totals.split(','), repeat, rounds,
      settle: Number(values.settle), baseline: values.baseline,
      progress: (line) => process.stderr.write(`  ${line}\n`),
    });
    printReport(m);
  } finally {
    await server.stop();
  }
}

module.exports = { measure, printReport, speedRatio, totalLabel };

if (require.main === module) {
  main().catch((error) => {
    console.error(error.stack || error);
    process.exitCode = 1;
  });
}
