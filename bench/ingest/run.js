'use strict';

// Bulk ingest throughput against the other clients of the same
// pyarrow.flight benchmark server in one run: one Arrow IPC stream file
// (--size MiB of four numeric columns, --batch rows a record batch), each
// client's process reading it into memory once and then ingesting it
// --repeat times; the server decodes every batch and drops it.
//
//   orvane   client.ingest('bench', buffer): every message checked, bodies
//            sent from the Buffer
//   pyarrow  a stream reader over the bytes, DoPut with
//            CommandStatementIngest built by hand, write_batch() for each
//            batch, the DoPutUpdateResult read
//   adbc     cursor.adbc_ingest('bench', reader, mode='replace') over a
//            stream reader of the bytes (the Go driver's DoPut)
//
// Each round runs every side in a process of its own, in an order that
// changes from round to round; each process's first run is its warm-up and
// is left out of the steady figures. MiB/s are of the file's size.
//
// Usage: node bench/ingest/run.js [--rounds 5] [--repeat 4] [--size 256] [--batch 65536]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');
const A = require('apache-arrow');

const { startBenchFlightServer } = require('../../test/support/peers');
const { ensurePeers, runSide, alternate } = require('../support/sides');
const { summary } = require('../support/stats');

const MiB = 2 ** 20;
// int64, float64, int32, float32: 24 bytes a row.
const ROW_BYTES = 24;

const SIDES = [
  { name: 'orvane ingest(table, buffer)', key: 'orvane', program: 'orvane', args: ['--mode', 'ingest'] },
  { name: 'pyarrow DoPut, write_batch', key: 'pyarrow', program: 'pyarrow', args: ['--mode', 'ingest'] },
  { name: 'ADBC adbc_ingest(reader)', key: 'adbc', program: 'adbc', args: ['--mode', 'ingest'] },
];

function writeStream(file, sizeMiB, batchRows) {
  const rows = Math.ceil((sizeMiB * MiB) / ROW_BYTES);
  const batches = [];
  for (let start = 0; start < rows; start += batchRows) {
    const n = Math.min(batchRows, rows - start);
    const i64 = new BigInt64Array(n);
    const f64 = new Float64Array(n);
    const i32 = new Int32Array(n);
    const f32 = new Float32Array(n);
    for (let i = 0; i < n; i += 1) {
      i64[i] = BigInt(start + i);
      f64[i] = (start + i) * 0.5;
      i32[i] = start + i;
      f32[i] = i * 0.25;
    }
    batches.push(...new A.Table({
      a: A.makeVector(i64), b: A.makeVector(f64), c: A.makeVector(i32), d: A.makeVector(f32),
    }).batches);
  }
  fs.writeFileSync(file, A.tableToIPC(new A.Table(batches), 'stream'));
  return { rows, batches: batches.length, bytes: fs.statSync(file).size };
}

async function measure({ rounds = 5, repeat = 4, size = 256, batch = 65536, progress } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-ingest-'));
  const file = path.join(dir, 'data.arrows');
  const server = await startBenchFlightServer();
  try {
    const data = writeStream(file, size, batch);
    const reports = await alternate(SIDES, {
      rounds,
      progress,
      run: (side) => runSide({ ...side, args: [...side.args, '--ingest', file] }, { port: server.port, query: 'ingest', repeat }),
    });
    const results = {};
    for (const side of SIDES) {
      const list = reports.get(side);
      for (const report of list) {
        if (report.rows !== data.rows) throw new Error(`${side.name} ingested ${report.rows} rows, not ${data.rows}`);
      }
      results[side.key] = {
        name: side.name,
        rate: summary(list.flatMap((r) => r.seconds.slice(1).map((s) => data.bytes / s / MiB))),
        first: summary(list.map((r) => data.bytes / r.seconds[0] / MiB)),
      };
    }
    return { rounds, repeat, size, batch, data, results };
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toFixed(digits) : '-');
const range = (s) => `${fmt(s.median)} (${fmt(s.min)}..${fmt(s.max)})`;

function printReport(m) {
  console.log(`ingest of a ${fmt(m.data.bytes / MiB, 1)} MiB IPC stream (${m.data.rows} rows, ${m.data.batches} batches), ` +
    `${m.rounds} rounds of ${m.repeat} runs a process (the first dropped); MiB/s, median (spread)`);
  for (const r of Object.values(m.results)) {
    console.log(`  ${r.name.padEnd(30)} ${range(r.rate)} MiB/s   first run ${range(r.first)}`);
  }
  const { orvane, pyarrow, adbc } = m.results;
  console.log(`  orvane's throughput over the peer's: ${fmt(orvane.rate.median / pyarrow.rate.median, 2)}x pyarrow, ` +
    `${fmt(orvane.rate.median / adbc.rate.median, 2)}x ADBC (above 1.0 we are faster)`);
}

async function main() {
  const { values } = parseArgs({
    options: {
      rounds: { type: 'string', default: '5' },
      repeat: { type: 'string', default: '4' },
      size: { type: 'string', default: '256' },
      batch: { type: 'string', default: '65536' },
    },
  });
  ensurePeers();
  const m = await measure({
    rounds: Number(values.rounds), repeat: Number(values.repeat), size: Number(values.size), batch: Number(values.batch),
    progress: (line) => process.stderr.write(`${line}\n`),
  });
  printReport(m);
}

if (require.main === module) {
  main().catch((error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exit(1);
  });
}

module.exports = { measure, printReport };
