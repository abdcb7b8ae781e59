'use strict';

// One process of the in-flight load test (bench/load/run.js): --clients
// clients of their own, --inflight calls kept in flight over them (each
// call that settles is replaced at once by the next, so every client always
// has its share waiting in its line), for --seconds. Prints one JSON object:
// calls settled and failed, the event loop's delay over the whole run (p50,
// p99, max; a 1 ms monitor), and every second the process's threads,
// resident memory and V8's heap, so that a level can be told from a growth
// and the JavaScript heap's own swings from the module's memory.
//
//   node client.js --port N [--clients 100] [--inflight 1000] [--seconds 60]
//        [--query rows=1] [--warmup 5]
//
// ORVANE_BENCH_MODULE loads another build of the module (a baseline tree).
if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'off';

const fs = require('node:fs');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { parseArgs } = require('node:util');
const { createOrvane } = require(process.env.ORVANE_BENCH_MODULE || '../..');

function residentBytes() {
  const match = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return Number(match[1]) * 1024;
}
const threads = () => fs.readdirSync('/proc/self/task').length;

async function main() {
  const { values } = parseArgs({
    options: {
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string' },
      clients: { type: 'string', default: '100' },
      inflight: { type: 'string', default: '1000' },
      seconds: { type: 'string', default: '60' },
      warmup: { type: 'string', default: '5' },
      query: { type: 'string', default: 'rows=1' },
    },
  });
  const clientCount = Number(values.clients);
  const inflight = Number(values.inflight);
  const clients = await Promise.all(Array.from({ length: clientCount }, () => createOrvane({
    host: values.host, port: Number(values.port), tls: false, headers: [],
  })));
  await Promise.all(clients.map((client) => client.query(values.query)));

  let settled = 0;
  let failed = 0;
  const failures = new Map();
  let running = true;
  const lane = async (client) => {
    while (running) {
      try {
        await client.query(values.query);
        settled += 1;
      } catch (error) {
        failed += 1;
        failures.set(error.message, (failures.get(error.message) || 0) + 1);
      }
    }
  };

  // The warm-up fills every line before anything is measured.
  const lanes = Array.from({ length: inflight }, (_, i) => lane(clients[i % clientCount]));
  await new Promise((resolve) => { setTimeout(resolve, Number(values.warmup) * 1000); });
  settled = 0;
  failed = 0;
  failures.clear();
  const monitor = monitorEventLoopDelay({ resolution: 1 });
  monitor.enable();
  const samples = [];
  const sample = () => {
    const { heapTotal, external } = process.memoryUsage();
    samples.push({ at: samples.length, threads: threads(), rss: residentBytes(), heap: heapTotal, external, settled });
  };
  sample();
  const sampler = setInterval(sample, 1000);
  const began = process.hrtime.bigint();
  await new Promise((resolve) => { setTimeout(resolve, Number(values.seconds) * 1000); });
  running = false;
  const elapsed = Number(process.hrtime.bigint() - began) / 1e9;
  clearInterval(sampler);
  monitor.disable();
  const measuredSettled = settled;
  const measuredFailed = failed;
  await Promise.all(lanes);
  process.stdout.write(`${JSON.stringify({
    clients: clientCount,
    inflight,
    seconds: elapsed,
    query: values.query,
    settled: measuredSettled,
    failed: measuredFailed,
    failures: Object.fromEntries(failures),
    rate: measuredSettled / elapsed,
    loop: {
      p50_ms: monitor.percentile(50) / 1e6,
      p99_ms: monitor.percentile(99) / 1e6,
      max_ms: monitor.max / 1e6,
    },
    samples,
  })}\n`);
  process.exit(0);
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
