'use strict';

// Orvane against a distributed engine: Apache DataFusion Ballista's
// scheduler (with its Flight SQL service) and two executors, started on
// 127.0.0.1. A table of 1,000,000 rows written as four Parquet files is
// registered over Flight SQL with CREATE EXTERNAL TABLE; SELECT * then
// answers with one endpoint per partition (16; SET
// datafusion.execution.target_partitions changes that), all redeemed on the
// scheduler, which fetches each from the executor that holds it. The client
// reads four endpoints at once and writes them in endpoint order. The rows
// are then read again with pyarrow.flight's own client and compared.
//
//   npm run demo:cluster            installs and builds what is missing first
//   node scripts/demo_cluster.js    once scripts/bootstrap --cluster has run

process.env.LOG_FILTER ??= 'warn';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { tableFromIPC } = require('apache-arrow');

const { createOrvane } = require('..');
const { formatTable } = require('../examples/console_table');
const { clusterMissing, startBallistaCluster, writeParquetTable, pyarrowRead } = require('../test/support/cluster');

const ROWS = 1_000_000;

function sameColumns(a, b) {
  if (a.numRows !== b.numRows || a.schema.fields.map(String).join() !== b.schema.fields.map(String).join()) return false;
  return a.schema.fields.every(({ name }) => {
    const [x, y] = [a.getChild(name).toArray(), b.getChild(name).toArray()];
    if (ArrayBuffer.isView(x)) return Buffer.from(x.buffer, x.byteOffset, x.byteLength).equals(Buffer.from(y.buffer, y.byteOffset, y.byteLength));
    return x.length === y.length && x.every((value, i) => value === y[i]);
  });
}

async function main() {
  const missing = clusterMissing();
  if (missing) throw new Error(`${missing}; npm run demo:cluster installs what is missing`);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-demo-cluster-'));
  const table = writeParquetTable({ rows: ROWS, files: 4 });
  const cluster = await startBallistaCluster();
  try {
    console.log(`Started a Ballista scheduler on ${cluster.address} and executors on ${cluster.executors.map((e) => e.address).join(', ')}`);
    console.log(`Wrote ${ROWS.toLocaleString('en')} rows as four Parquet files into ${table}`);

    const client = await createOrvane({
      host: cluster.host, port: cluster.port, tls: false, headers: [], followLocations: true, maxConcurrentStreams: 4,
    });
    const ddl = `CREATE EXTERNAL TABLE t STORED AS PARQUET LOCATION '${table}'`;
    console.log(`\nquery(${JSON.stringify(ddl)})`);
    await client.query(ddl);

    const sql = 'SELECT * FROM t';
    console.log(`\nquery(${JSON.stringify(sql)})   four endpoints at a time`);
    const started = process.hrtime.bigint();
    const buffer = await client.query(sql);
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    const result = tableFromIPC(buffer);
    console.log(`  ${result.numRows.toLocaleString('en')} rows in ${result.batches.length} batches, `
      + `${(buffer.length / 2 ** 20).toFixed(1)} MiB of Arrow IPC file, in ${ms.toFixed(0)} ms`);
    console.log('  the first rows:');
    console.log(formatTable(result.slice(0, 5)).replace(/^/gm, '    '));
    console.log('  the last rows:');
    console.log(formatTable(result.slice(result.numRows - 3)).replace(/^/gm, '    '));

    const aggregate = 'SELECT even, count(*) AS n, sum(score) AS total FROM t GROUP BY even ORDER BY even';
    console.log(`\nquery(${JSON.stringify(aggregate)})`);
    console.log(formatTable(tableFromIPC(await client.query(aggregate))).replace(/^/gm, '    '));

    const out = path.join(scratch, 'pyarrow.arrow');
    const report = pyarrowRead(cluster, sql, out);
    const reference = tableFromIPC(fs.readFileSync(out));
    console.log(`\npyarrow.flight read ${report.rows.toLocaleString('en')} rows from ${report.endpoints} endpoints `
      + `(locations: ${report.locations.every((l) => l.length === 0) ? 'none, every ticket is redeemed on the scheduler' : JSON.stringify(report.locations)})`);
    console.log(`  the same rows, in the same order: ${sameColumns(result, reference) ? 'yes' : 'NO'}`);
    await client.close();
  } finally {
    await cluster.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
    fs.rmSync(table, { recursive: true, force: true });
  }
  console.log('\nStopped the cluster. Done.');
}

main().catch((error) => {
  console.error(`\ndemo failed: ${error.message}`);
  process.exitCode = 1;
});
