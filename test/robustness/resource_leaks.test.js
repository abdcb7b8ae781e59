'use strict';

// Round after round of a client's whole life in one process: connect, a
// query of a few MiB, a cursor read to its end, a cursor dropped after its
// first batch, an update, a statement run with two rows of parameters and
// dropped, a transaction dropped while open, the client dropped, garbage
// collected. What the rounds keep
// must level off: resident memory and open file descriptors after the
// warm-up rounds may not keep growing with the rounds. The rounds run in a
// process of their own, so that the test server's memory is not counted.
//
// glibc gives each thread that allocates an arena of its own (up to eight
// per core) and keeps what is freed there, so with the pool's threads taking
// turns the resident size creeps up for a long while without any leak. The
// child runs with two arenas, which levels that off within the warm-up, as
// does the cache of result blocks (at most 64 MiB).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { withTestServer } = require('../support/flight_server');
const { runScript } = require('../support/child');
const { float64Table } = require('../support/arrow_types');

const SUPPORT = path.join(__dirname, '..', 'support');

const MiB = 1024 * 1024;
const ROWS = 512 * 1024;  // 4 MiB of Float64 per result, in four batches
const WARM_UP = 24;
const MEASURED = 30;

const ROUNDS = `
  const fs = require('node:fs');
  const support = require(${JSON.stringify(path.join(SUPPORT, 'client'))});
  const { collectRounds } = require(${JSON.stringify(path.join(SUPPORT, 'gc'))});
  const { parameterRows } = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
  const connect = () => support.connect({ port: Number(process.env.PORT) });
  const collect = () => collectRounds(6);
  async function round() {
    const client = await connect();
    const result = await client.query('SELECT x');
    if (result.length < ${ROWS * 8}) throw new Error('short result');
    const cursor = await client.feedQuery('SELECT x');
    let batches = 0;
    while (await cursor.next() !== null) batches++;
    if (batches !== 4) throw new Error(batches + ' cursor batches');
    const dropped = await client.feedQuery('SELECT x');
    await dropped.next();
    await client.executeUpdate('UPDATE x');
    const statement = await client.prepare('INSERT x');
    await statement.executeUpdate(parameterRows([[1, 'a'], [2n, null]]));
    await client.beginTransaction();
  }
  (async () => {
    for (let i = 0; i < ${WARM_UP + MEASURED}; i++) {
      await round();
      await collect();
      const fds = fs.readdirSync('/proc/self/fd').length;
      console.log(JSON.stringify({ rss: process.memoryUsage.rss(), fds }));
    }
  })().catch((error) => { console.error(error); process.exit(1); });
`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

test('clients, queries and cursors made and dropped round after round leave memory and descriptors level', async (t) => {
  const server = await withTestServer(t);
  const info = server.flightInfoFor(float64Table(ROWS, ROWS / 4));
  server.script.query = () => info;
  const run = await runScript(ROUNDS, {
    env: { PORT: server.port, MALLOC_ARENA_MAX: '2', LOG_FILTER: 'off' }, timeoutMs: 120_000,
  });
  assert.equal(run.code, 0, `the rounds failed: ${run.stderr}`);
  const samples = run.lines.map((line) => JSON.parse(line));
  assert.equal(samples.length, WARM_UP + MEASURED);

  const measured = samples.slice(WARM_UP);
  // Every dropped client closes its connection: descriptors do not pile up.
  // A sample now and then catches a connection or two still closing (one
  // in a loaded suite saw three more), so medians, as below: a
  // connection kept per round would add 25 between them.
  const fdsEarly = median(measured.slice(0, 5).map((s) => s.fds));
  const fdsLate = median(measured.slice(-5).map((s) => s.fds));
  assert.ok(fdsLate <= fdsEarly + 2, `open descriptors went from ${fdsEarly} to ${fdsLate}`);

  // The sanitizers' allocators keep freed memory back (AddressSanitizer's
  // quarantine holds 256 MiB) to catch uses after free, so the resident
  // size says nothing under scripts/sanitize; the leak checker covers it.
  if (/lib[at]san/.test(process.env.LD_PRELOAD ?? '')) return;
  // Medians of five rounds at the start and at the end of the measured
  // rounds: one leaked result per round would add ~4 MiB a round, about
  // 100 MiB between the two; what is left of the allocator's and V8's
  // swings stays far below the bound.
  const early = median(measured.slice(0, 5).map((s) => s.rss));
  const late = median(measured.slice(-5).map((s) => s.rss));
  const grown = (late - early) / MiB;
  assert.ok(grown < 16, `resident memory grew by ${grown.toFixed(1)} MiB over ${MEASURED - 5} rounds`);
});
