'use strict';

// The client process of ab.js: query() against the given server, `repeat`
// times or (--serve) once for each line read on stdin, with the module of
// this checkout or of another one (--module DIR); prints the seconds and
// size of each query as JSON.
//
// Usage: node ab_client.js --port N [--host 127.0.0.1] [--query Q] [--repeat 3]
//        [--module DIR] [--serve]
//
// --module DIR uses another checkout's module (and its build) instead of
// this one's. --serve runs one query for each line read on stdin and prints
// one JSON object per query, so that a parent can take turns between
// clients that stay connected (ab.js).

if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'off';

const fs = require('node:fs');
const { parseArgs } = require('node:util');
const path = require('node:path');
const readline = require('node:readline');

function residentBytes() {
  return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) * 1024;
}

async function main() {
  const { values } = parseArgs({
    options: {
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string' },
      query: { type: 'string', default: 'bench:256MiB' },
      repeat: { type: 'string', default: '3' },
      module: { type: 'string', default: path.resolve(__dirname, '..', '..') },
      serve: { type: 'boolean', default: false },
    },
  });
  const { createOrvane } = require(path.resolve(values.module));
  const repeat = Number(values.repeat);
  const client = await createOrvane({ headers: [], tls: false, host: values.host, port: Number(values.port) });
  const baseline = residentBytes();
  if (values.serve) {
    for await (const line of readline.createInterface({ input: process.stdin })) {
      if (line.trim() === '') continue;
      const started = process.hrtime.bigint();
      let result = await client.query(values.query);
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      const bytes = result.length;
      result = null;
      if (global.gc) global.gc();
      await new Promise((resolve) => { setImmediate(resolve); });
      process.stdout.write(`${JSON.stringify({ seconds, bytes })}\n`);
    }
    return;
  }
  const seconds = [];
  let bytes = 0;
  for (let i = 0; i < repeat; i += 1) {
    const started = process.hrtime.bigint();
    let result = await client.query(values.query);
    seconds.push(Number(process.hrtime.bigint() - started) / 1e9);
    bytes = result.length;
    result = null;
    // Each run starts from the same state: the last result is released. A
    // collected Buffer's memory goes back in a finalizer after the GC.
    if (global.gc) global.gc();
    await new Promise((resolve) => { setImmediate(resolve); });
    await new Promise((resolve) => { setImmediate(resolve); });
  }
  const best = Math.min(...seconds);
  process.stdout.write(`${JSON.stringify({
    peer: 'orvane', query: values.query, bytes, seconds, best_seconds: best,
    mib_per_second: bytes / best / 2 ** 20,
    baseline_rss_bytes: baseline,
    peak_rss_bytes: process.resourceUsage().maxRSS * 1024,
  })}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack || error}\n`);
  process.exit(1);
});
