'use strict';

// Memory check of the cursor: reading a large result through next() must
// keep the process's resident set within a fixed bound of where it started,
// whatever the size of the result, because at most one message is read
// ahead and each buffer can be collected once the caller has dropped it.
//
// Usage: node bench/feed_query/memory.js [--size 1GiB] [--bound-mib 256] [--keep]
// Needs the pyarrow benchmark peer (bench/peers/setup). Exits 1 when the
// resident set grew beyond the bound, or when fewer bytes than asked for
// arrived. --keep holds on to every buffer, as a leaking reader would: the
// check must then fail, which shows that it can.
if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'warn';

const { parseArgs } = require('node:util');
const { createOrvane } = require('../..');
const { startBenchFlightServer, benchPeersInstalled } = require('../../test/support/peers');

const MiB = 2 ** 20;
const UNITS = { B: 1, KIB: 2 ** 10, MIB: MiB, GIB: 2 ** 30 };

function bytesOf(text) {
  const match = /^(\d+(?:\.\d+)?)\s*(B|KiB|MiB|GiB)$/i.exec(text);
  if (!match) throw new Error(`size ${JSON.stringify(text)}: use e.g. 1GiB or 512MiB`);
  return Number(match[1]) * UNITS[match[2].toUpperCase()];
}

async function main() {
  const { values: args } = parseArgs({
    options: {
      size: { type: 'string', default: '1GiB' },
      'bound-mib': { type: 'string', default: '256' },
      keep: { type: 'boolean', default: false },
    },
  });
  const size = bytesOf(args.size);
  const bound = Number(args['bound-mib']) * MiB;
  if (!benchPeersInstalled()) throw new Error('the benchmark peers are not installed: run bench/peers/setup');

  const server = await startBenchFlightServer();
  try {
    const client = await createOrvane({ host: server.host, port: server.port, headers: [], tls: false });
    // A small warm-up result, so the start value includes the connection,
    // the worker threads and the first-use allocations of both libraries.
    for await (const warm of await client.feedQuery('bench:8MiB')) void warm;

    const start = process.memoryUsage().rss;
    let peak = start;
    let received = 0;
    let batches = 0;
    const kept = [];
    const cursor = await client.feedQuery(`bench:${args.size}`);
    const began = process.hrtime.bigint();
    for (let buffer = await cursor.next(); buffer !== null; buffer = await cursor.next()) {
      received += buffer.length;
      batches += 1;
      if (args.keep) kept.push(buffer);
      const rss = process.memoryUsage().rss;
      if (rss > peak) peak = rss;
    }
    const seconds = Number(process.hrtime.bigint() - began) / 1e9;
    const growth = peak - start;
    console.log(`result           ${args.size}: ${batches} batches, ${(received / MiB).toFixed(1)} MiB in IPC files`);
    console.log(`rss at start     ${(start / MiB).toFixed(1)} MiB`);
    console.log(`rss peak         ${(peak / MiB).toFixed(1)} MiB (growth ${(growth / MiB).toFixed(1)} MiB, bound ${args['bound-mib']} MiB)`);
    console.log(`read             ${seconds.toFixed(2)} s, ${(received / MiB / seconds).toFixed(0)} MiB/s`);
    // The IPC framing adds a little to the column data; less than the asked
    // size means the result was cut short and the check proves nothing.
    if (received < size) {
      console.log(`FAIL: only ${received} bytes arrived of the ${size} asked for`);
      return 1;
    }
    if (growth > bound) {
      console.log('FAIL: the resident set grew beyond the bound');
      return 1;
    }
    console.log('ok: the resident set stayed within the bound');
    return 0;
  } finally {
    await server.stop();
  }
}

main().then((code) => { process.exitCode = code; }, (error) => {
  console.error(error);
  process.exitCode = 1;
});
