'use strict';

// One benchmark client process of Orvane: runs one workload `repeat` times
// against the given server and prints one JSON object in the form of the
// Python peers' (bench/peers/pyarrow_client.py): per mode the seconds of
// each run, what one run read, the resident memory once connected and the
// peak after the first run (that of one result: nothing earlier is held),
// and with --loop-delay the 99th percentile of the event loop's delay in
// each run but the first (the median of those, and the largest delay). The delay monitor wakes the loop every
// millisecond, which changes what a latency measures, so it is off unless
// asked for.
//
//   query       query(sql); with --collect the result is dropped and collected
//               between runs, and the time freeing it took is reported apart
//   cursor      feedQuery(sql), then next() until null
//   prepared    preparedQuery(sql, params), the --params values as text
//   statement   the same statement prepared once (prepare(sql)), then each
//               run statement.query(params)
//   ingest      ingest('bench', buffer, { mode: 'replace' }) of the Arrow IPC
//               stream in the --ingest file, read into a Buffer once before
//               the clock starts
//   concurrent  --queries query(sql) calls over --clients clients of their
//               own, each client running its share one after another; a run
//               is the whole set
//
// Usage: node --expose-gc orvane_client.js --port N [--host 127.0.0.1]
//          [--mode query] [--query Q] [--repeat 3] [--params '["42","x","1.5"]']
//          [--clients 50] [--queries 1000] [--collect] [--loop-delay]
//          [--ingest data.arrows]

if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'off';

const fs = require('node:fs');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
// ORVANE_BENCH_MODULE: another build of the module (bench/run.js --baseline).
const { createOrvane } = require(process.env.ORVANE_BENCH_MODULE || '../..');
const { median } = require('./stats');

// The delay monitor's timer period, in ms: its histogram holds the time
// between two of its ticks, so an idle loop reads about this much.
const LOOP_RESOLUTION_MS = 1;

function status(field) {
  const match = new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return Number(match[1]) * 1024;
}

const nextTurn = () => new Promise((resolve) => { setImmediate(resolve); });

async function collect() {
  // A dropped Buffer's finalizer, which frees its block, runs in an
  // immediate after the second collection that finds it unreachable.
  for (let i = 0; i < 2; i += 1) {
    if (global.gc) global.gc();
    await nextTurn();
    await nextTurn();
  }
}

async function readCursor(client, sql) {
  const cursor = await client.feedQuery(sql);
  let bytes = 0;
  let batches = 0;
  for (let buffer = await cursor.next(); buffer !== null; buffer = await cursor.next()) {
    bytes += buffer.length;
    batches += 1;
  }
  return { bytes, batches };
}

const PARAMETER_NAMES = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];

// Each workload: set-up once (connections), then one run at a time.
const WORKLOADS = {
  async query(options) {
    const client = await connect(options);
    return {
      async run() {
        let result = await client.query(options.query);
        const { length } = result;
        result = null;
        return { bytes: length, batches: null };
      },
      between: options.collect ? collect : nextTurn,
    };
  },
  async cursor(options) {
    const client = await connect(options);
    return { run: () => readCursor(client, options.query), between: options.collect ? collect : nextTurn };
  },
  async prepared(options) {
    const client = await connect(options);
    const params = JSON.parse(options.params).map((value, i) => [PARAMETER_NAMES[i], String(value)]);
    return {
      async run() {
        const result = await client.preparedQuery(options.query, params);
        return { bytes: result.length, batches: null };
      },
      between: nextTurn,
    };
  },
  async statement(options) {
    const client = await connect(options);
    const params = JSON.parse(options.params).map((value, i) => [PARAMETER_NAMES[i], String(value)]);
    const statement = await client.prepare(options.query);
    return {
      async run() {
        const result = await statement.query(params);
        return { bytes: result.length, batches: null };
      },
      between: nextTurn,
    };
  },
  async ingest(options) {
    const client = await connect(options);
    const data = fs.readFileSync(options.ingest);
    return {
      async run() {
        const rows = await client.ingest('bench', data, { mode: 'replace' });
        return { bytes: data.length, rows, batches: null };
      },
      between: nextTurn,
    };
  },
  async concurrent(options) {
    const count = Number(options.clients);
    const queries = Number(options.queries);
    const clients = await Promise.all(Array.from({ length: count }, () => connect(options)));
    await Promise.all(clients.map((client) => client.query(options.query)));
    const shares = clients.map((_, i) => Math.floor(queries / count) + (i < queries % count ? 1 : 0));
    return {
      async run() {
        await Promise.all(clients.map(async (client, i) => {
          for (let k = 0; k < shares[i]; k += 1) await client.query(options.query);
        }));
        return { bytes: 0, batches: null, queries, clients: count };
      },
      between: nextTurn,
    };
  },
};

function connect(options) {
  return createOrvane({ headers: [], tls: false, host: options.host, port: Number(options.port) });
}

async function main() {
  const { values } = parseArgs({
    options: {
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string' },
      mode: { type: 'string', default: 'query' },
      query: { type: 'string', default: 'bench:256MiB' },
      repeat: { type: 'string', default: '3' },
      params: { type: 'string', default: '["42","x","1.5"]' },
      clients: { type: 'string', default: '50' },
      queries: { type: 'string', default: '1000' },
      ingest: { type: 'string' },
      collect: { type: 'boolean', default: false },
      'loop-delay': { type: 'boolean', default: false },
    },
  });
  const workload = WORKLOADS[values.mode];
  if (!workload) throw new Error(`--mode is one of ${Object.keys(WORKLOADS).join(', ')}`);
  const repeat = Number(values.repeat);
  const { run, between } = await workload(values);
  const baseline = status('VmRSS');
  // Only the runs themselves count, not the collection between them (the
  // benchmark's own doing): a monitor per run, since one enabled again would
  // count the time it was off as one long delay.
  const delays = values['loop-delay'] ? [] : null;
  const seconds = [];
  // With --collect: collecting the last result, and then collecting with
  // nothing of ours to free; the difference is the JavaScript thread
  // freeing the result's block in the Buffer's finalizer.
  const betweens = [];
  const baselines = [];
  let last;
  let peak = 0;
  for (let i = 0; i < repeat; i += 1) {
    const monitor = delays && i > 0 ? monitorEventLoopDelay({ resolution: LOOP_RESOLUTION_MS }) : null;
    if (monitor) monitor.enable();
    const started = process.hrtime.bigint();
    last = await run();
    seconds.push(Number(process.hrtime.bigint() - started) / 1e9);
    if (monitor) {
      monitor.disable();
      if (monitor.count > 0) delays.push({ p99: monitor.percentile(99) / 1e6, max: monitor.max / 1e6 });
    }
    if (i === 0) peak = status('VmHWM');
    const collecting = process.hrtime.bigint();
    await between();
    const collected = process.hrtime.bigint();
    if (values.collect) {
      // A second collection with nothing of ours left to free: what the
      // collection alone costs.
      await between();
      betweens.push(Number(collected - collecting) / 1e9);
      baselines.push(Number(process.hrtime.bigint() - collected) / 1e9);
    }
  }
  const delayed = delays && delays.length > 0;
  const best = Math.min(...seconds);
  const report = {
    ...last,
    seconds,
    best_seconds: best,
    mib_per_second: last.bytes / best / 2 ** 20,
    collect_seconds: betweens,
    collect_baseline_seconds: baselines,
    baseline_rss_bytes: baseline,
    peak_rss_first_bytes: peak,
    loop_delay_p99_ms: delayed ? median(delays.map((d) => d.p99)) : null,
    loop_delay_max_ms: delayed ? Math.max(...delays.map((d) => d.max)) : null,
    loop_resolution_ms: delays ? LOOP_RESOLUTION_MS : null,
  };
  process.stdout.write(`${JSON.stringify({
    peer: 'orvane', pid: process.pid, query: values.query, repeat, modes: { [values.mode]: report },
  })}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
