'use strict';

// Tiny calls, where the fixed cost of a call is all there is, against the
// other clients of the same pyarrow.flight benchmark server in one run:
//
//   sequential  one tiny query after another on one connection, latency p50
//               orvane   query()
//               pyarrow  GetFlightInfo + read_all() + one IPC file
//               adbc     cursor.execute() + fetch_arrow_table() (the DB-API
//                        cursor prepares the text once, then executes it)
//   prepared    a prepared query with 3 parameters, latency p50
//               orvane   preparedQuery(sql, [[name, text] x 3])
//               pyarrow  CreatePreparedStatement, DoPut, GetFlightInfo,
//                        read_all() + one IPC file, ClosePreparedStatement,
//                        built by hand
//               adbc     a new cursor, execute(sql, (42, "x", 1.5)) +
//                        fetch_arrow_table() (prepare, bind, execute)
//   reuse       the prepared query again, Orvane against itself: one
//               statement prepared once and run --calls times
//               (statement.query) against preparedQuery() --calls times
//   concurrent  --queries tiny queries at once over --clients clients, each
//               client running its share one after another, queries/s
//               orvane   query() on 50 clients in one process
//               pyarrow  50 FlightClients, a thread each
//               and ours once more with a tenth of the clients
//   concurrent-sqlite  the same against the Arrow Go SQLite server
//               (SELECT 1), which unlike the benchmark server does not
//               itself cap the rate
//
// Each round runs every side in a process of its own, in an order that
// changes from round to round. A latency process makes --calls calls and
// drops its first --warmup; its p50 is one sample, and the report gives the
// median of the processes' p50s with their spread. A concurrent process runs
// the whole set --repeat times, the first a warm-up.
//
// Usage: node bench/calls/run.js [--rounds 3] [--calls 300] [--warmup 20]
//          [--clients 50] [--queries 1000] [--repeat 4]
//          [--tiny rows=10] [--prepared "rows=10;params=a:int64|b:utf8|c:float64"]
//          [--baseline DIR]   (ours once more with the module of the checkout DIR)
//          [--parts sequential,prepared,reuse,concurrent,concurrent-sqlite]   (the default: all)

const { parseArgs } = require('node:util');

const { startBenchFlightServer, startSqliteServer, peersInstalled } = require('../../test/support/peers');
const { ensurePeers, runSide, alternate, baselineTwins } = require('../support/sides');
const { summary, percentile, perProcess } = require('../support/stats');

// The values of the prepared statement's three parameters (int64, utf8,
// float64); Orvane takes them as text.
const PARAMS = '[42, "x", 1.5]';
const PARAMS_AS_TEXT = '["42", "x", "1.5"]';

const SEQUENTIAL = [
  { name: 'orvane query()', key: 'orvane', program: 'orvane', args: ['--mode', 'query'] },
  { name: 'pyarrow read_all + IPC file', key: 'pyarrow', program: 'pyarrow', args: ['--mode', 'read_all'] },
  { name: 'ADBC execute + fetch_arrow_table', key: 'adbc', program: 'adbc', args: ['--mode', 'fetch_table'] },
];
const PREPARED = [
  { name: 'orvane preparedQuery()', key: 'orvane', program: 'orvane', args: ['--mode', 'prepared', '--params', PARAMS_AS_TEXT] },
  { name: 'pyarrow prepare, DoPut, read_all', key: 'pyarrow', program: 'pyarrow', args: ['--mode', 'prepared', '--params', PARAMS] },
  { name: 'ADBC execute(sql, params)', key: 'adbc', program: 'adbc', args: ['--mode', 'prepared', '--params', PARAMS] },
];
const REUSE = [
  { name: 'orvane statement.query()', key: 'statement', program: 'orvane', args: ['--mode', 'statement', '--params', PARAMS_AS_TEXT] },
  { name: 'orvane preparedQuery()', key: 'oneShot', program: 'orvane', args: ['--mode', 'prepared', '--params', PARAMS_AS_TEXT] },
];
// `few`: a side of ours with a tenth of the clients, which shows whether the
// server is what sets the rate: a server with room to spare settles fewer
// queries a second for fewer clients.
const concurrentSides = (clients, queries, { few = false } = {}) => [
  { name: 'orvane query()', key: 'orvane', program: 'orvane', clients,
    args: ['--mode', 'concurrent', '--clients', String(clients), '--queries', String(queries), '--loop-delay'] },
  ...(few ? [{ name: `orvane query(), ${plural(fewClients(clients), 'client')}`, key: 'orvaneFew', program: 'orvane',
    clients: fewClients(clients),
    args: ['--mode', 'concurrent', '--clients', String(fewClients(clients)), '--queries', String(queries)] }] : []),
  { name: 'pyarrow read_all, a thread a client', key: 'pyarrow', program: 'pyarrow', clients,
    args: ['--mode', 'concurrent', '--clients', String(clients), '--queries', String(queries)] },
];
const fewClients = (clients) => Math.max(1, Math.round(clients / 10));
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

async function latency(server, peers, sql, { rounds, calls, warmup, baseline, progress }) {
  const sides = [...peers, ...baselineTwins(peers, baseline)];
  const reports = await alternate(sides, {
    rounds,
    progress: progress && ((line) => progress(`${sql}: ${line}`)),
    run: (side) => runSide(side, { port: server.port, query: sql, repeat: calls }),
  });
  const results = {};
  for (const side of sides) {
    const list = reports.get(side);
    const kept = list.map((r) => r.seconds.slice(warmup).map((s) => s * 1e3));
    results[side.key] = {
      name: side.name,
      p50: summary(kept.map((ms) => percentile(ms, 50))),
      p99: summary(kept.map((ms) => percentile(ms, 99))),
      loopP99: perProcess(list, (r) => r.loop_delay_p99_ms),
    };
  }
  return { sql, calls, warmup, results };
}

// `serverName`: what the report calls the server.
async function concurrent(server, serverName, sql, { rounds, clients, queries, repeat, baseline, progress, few }) {
  const peers = concurrentSides(clients, queries, { few });
  const sides = [...peers, ...baselineTwins(peers, baseline)];
  const reports = await alternate(sides, {
    rounds,
    progress: progress && ((line) => progress(`concurrent, the ${serverName}, ${sql}: ${line}`)),
    run: (side) => runSide(side, { port: server.port, query: sql, repeat }),
  });
  const results = {};
  for (const side of sides) {
    const list = reports.get(side);
    const rates = list.flatMap((r) => r.seconds.slice(1).map((s) => queries / s));
    results[side.key] = {
      name: side.name,
      clients: side.clients,
      rate: summary(rates),
      loopP99: perProcess(list, (r) => r.loop_delay_p99_ms),
    };
  }
  return { server: serverName, sql, clients, queries, repeat, results };
}

// The same load against the Arrow Go SQLite server, a real server with room
// to spare (the benchmark server above settles about as many queries for a
// tenth of the clients: it, not the client, sets that rate).
async function concurrentSqlite(options) {
  if (!peersInstalled()) {
    throw new Error('the Arrow Go SQLite server is not installed: run scripts/bootstrap --bench');
  }
  const server = await startSqliteServer();
  try {
    return await concurrent(server, 'Arrow Go SQLite server', 'SELECT 1', options);
  } finally {
    await server.stop();
  }
}

const PARTS = ['sequential', 'prepared', 'reuse', 'concurrent', 'concurrent-sqlite'];

async function measure(server, { tiny = 'rows=10', prepared = 'rows=10;params=a:int64|b:utf8|c:float64', rounds = 3,
  calls = 300, warmup = 20, clients = 50, queries = 1000, repeat = 4, baseline, progress, parts = PARTS } = {}) {
  const options = { rounds, calls, warmup, baseline, progress };
  const m = { rounds };
  if (parts.includes('sequential')) m.sequential = await latency(server, SEQUENTIAL, tiny, options);
  if (parts.includes('prepared')) m.prepared = await latency(server, PREPARED, prepared, options);
  if (parts.includes('reuse')) m.reuse = await latency(server, REUSE, prepared, { ...options, baseline: undefined });
  if (parts.includes('concurrent')) {
    m.concurrent = await concurrent(server, 'benchmark server', tiny,
      { rounds, clients, queries, repeat, baseline, progress, few: true });
  }
  if (parts.includes('concurrent-sqlite')) {
    m.concurrentSqlite = await concurrentSqlite({ rounds, clients, queries, repeat, baseline, progress });
  }
  return m;
}

const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : '-');
const range = (s, digits = 2) => `${fmt(s.median, digits)} (${fmt(s.min, digits)}..${fmt(s.max, digits)})`;

function printReport(m) {
  for (const [title, part] of [['sequential tiny query', m.sequential], ['prepared query, 3 parameters', m.prepared]]) {
    if (!part) continue;
    console.log(`${title}: ${JSON.stringify(part.sql)}, ${m.rounds} rounds, ${part.calls} calls a process ` +
      `(the first ${part.warmup} dropped); median of the processes' percentiles (spread)`);
    for (const r of Object.values(part.results)) {
      console.log(`  ${r.name.padEnd(34)} p50 ${range(r.p50)} ms   p99 ${range(r.p99)} ms`);
    }
    const { pyarrow, adbc } = part.results;
    for (const ours of [part.results.orvane, part.results.base].filter(Boolean)) {
      console.log(`  ${ours.name}'s p50 over the peer's: ${fmt(ours.p50.median / pyarrow.p50.median)}x pyarrow, ` +
        `${fmt(ours.p50.median / adbc.p50.median)}x ADBC (below 1.0 we are faster)`);
    }
  }
  const reuse = m.reuse;
  if (reuse) printReuse(m, reuse);
  for (const c of [m.concurrent, m.concurrentSqlite].filter(Boolean)) printConcurrent(m, c);
}

function printReuse(m, reuse) {
  console.log(`prepared once against preparing each time: ${JSON.stringify(reuse.sql)}, ${m.rounds} rounds, ` +
    `${reuse.calls} calls a process (the first ${reuse.warmup} dropped)`);
  for (const r of Object.values(reuse.results)) {
    console.log(`  ${r.name.padEnd(34)} p50 ${range(r.p50)} ms   p99 ${range(r.p99)} ms`);
  }
  console.log(`  a run of the kept statement is ${fmt(reuse.results.oneShot.p50.median / reuse.results.statement.p50.median)}x ` +
    'as fast as a preparedQuery() (p50s)');
}

function printConcurrent(m, c) {
  console.log(`concurrent, the ${c.server}: ${c.queries} x ${JSON.stringify(c.sql)} over ${c.clients} clients, ${m.rounds} rounds of ` +
    `${c.repeat} sets a process (the first a warm-up)`);
  for (const r of Object.values(c.results)) {
    const loop = r.loopP99 ? `   loop delay p99 ${fmt(r.loopP99.median, 1)} ms` : '';
    console.log(`  ${r.name.padEnd(34)} ${range(r.rate, 0)} queries/s${loop}`);
  }
  for (const ours of [c.results.orvane, c.results.base].filter(Boolean)) {
    console.log(`  ${ours.name}'s queries/s: ${fmt(ours.rate.median / c.results.pyarrow.rate.median)}x pyarrow's`);
  }
}

async function main() {
  const { values } = parseArgs({
    options: {
      rounds: { type: 'string', default: '3' },
      calls: { type: 'string', default: '300' },
      warmup: { type: 'string', default: '20' },
      clients: { type: 'string', default: '50' },
      queries: { type: 'string', default: '1000' },
      repeat: { type: 'string', default: '4' },
      tiny: { type: 'string', default: 'rows=10' },
      prepared: { type: 'string', default: 'rows=10;params=a:int64|b:utf8|c:float64' },
      baseline: { type: 'string' },
      parts: { type: 'string', default: PARTS.join(',') },
    },
  });
  const parts = values.parts.split(',');
  const unknown = parts.filter((part) => !PARTS.includes(part));
  if (unknown.length > 0) throw new Error(`--parts takes ${PARTS.join(', ')}; not ${unknown.join(', ')}`);
  const numbers = Object.fromEntries(['rounds', 'calls', 'warmup', 'clients', 'queries', 'repeat']
    .map((k) => [k, Number(values[k])]));
  if (!(numbers.calls > numbers.warmup) || !(numbers.repeat >= 2)) {
    throw new Error('--calls must exceed --warmup, and --repeat must be at least 2 (the first set is a warm-up)');
  }
  ensurePeers();
  const server = await startBenchFlightServer();
  try {
    const m = await measure(server, {
      ...numbers, tiny: values.tiny, prepared: values.prepared, baseline: values.baseline, parts,
      progress: (line) => process.stderr.write(`  ${line}\n`),
    });
    printReport(m);
  } finally {
    await server.stop();
  }
}

module.exports = { measure, printReport };

if (require.main === module) {
  main().catch((error) => {
    console.error(error.stack || error);
    process.exitCode = 1;
  });
}
