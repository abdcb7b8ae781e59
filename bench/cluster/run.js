'use strict';

// maxConcurrentStreams on a real distributed engine: Apache DataFusion
// Ballista's scheduler and two executors on this machine (started here, as
// the cluster suite does), a table of --rows rows in four Parquet files, and
// SELECT * over it, which answers with one endpoint per partition (16 by
// default). Two clients of this process take turns query by query, the
// order changing from round to round: one reads one endpoint after another
// (maxConcurrentStreams 1, the default), the other four at once. The first
// query of each is a warm-up and is left out; the medians of the rest are
// compared, with their spread beside them. The ratio is the one-stream
// median over the four-stream median: above 1.0 four streams are faster.
//
// Usage: node bench/cluster/run.js [--rounds 21] [--rows 1000000]
//          [--partitions 16] [--streams 4]
// Needs scripts/bootstrap --cluster (Ballista and pyarrow).

process.env.LOG_FILTER ??= 'warn';

const { parseArgs } = require('node:util');

const { createOrvane } = require('../..');
const { clusterMissing, startBallistaCluster, writeParquetTable } = require('../../test/support/cluster');
const { summary } = require('../support/stats');

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '21' },
    rows: { type: 'string', default: '1000000' },
    partitions: { type: 'string', default: '16' },
    streams: { type: 'string', default: '4' },
  },
});
const rounds = Number(options.rounds);
const streams = Number(options.streams);

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const shown = ({ median, min, max }) => `${median.toFixed(1)} ms (${min.toFixed(1)}–${max.toFixed(1)})`;

async function main() {
  const missing = clusterMissing();
  if (missing) throw new Error(`${missing}; scripts/bootstrap --cluster installs what is missing`);
  const table = writeParquetTable({ rows: Number(options.rows), files: 4 });
  const cluster = await startBallistaCluster();
  try {
    const connect = (extra) => createOrvane({ host: cluster.host, port: cluster.port, tls: false, headers: [], ...extra });
    const sides = [
      { name: 'maxConcurrentStreams 1', client: await connect({}), times: [] },
      { name: `maxConcurrentStreams ${streams}`, client: await connect({ maxConcurrentStreams: streams }), times: [] },
    ];
    await sides[0].client.query(`CREATE EXTERNAL TABLE t STORED AS PARQUET LOCATION '${table}'`);
    // Clients without credentials share one session on the scheduler.
    await sides[0].client.query(`SET datafusion.execution.target_partitions = '${Number(options.partitions)}'`);
    const sql = 'SELECT * FROM t';
    let bytes = 0;
    for (const side of sides) bytes = (await side.client.query(sql)).length;  // warm-up
    for (let round = 0; round < rounds; round += 1) {
      for (const side of round % 2 ? [...sides].reverse() : sides) {
        const start = process.hrtime.bigint();
        await side.client.query(sql);
        side.times.push(ms(start));
      }
    }
    const [one, many] = sides.map((side) => ({ ...side, summary: summary(side.times) }));
    console.log(`Ballista 55 (scheduler + 2 executors), ${sql} over ${Number(options.rows).toLocaleString('en')} rows, `
      + `${options.partitions} endpoints, ${(bytes / 2 ** 20).toFixed(1)} MiB result; ${rounds} rounds, turns alternating`);
    for (const side of [one, many]) console.log(`  ${side.name.padEnd(24)} ${shown(side.summary)}`);
    console.log(`  ratio (1 stream / ${streams} streams, medians): ${(one.summary.median / many.summary.median).toFixed(2)}`);
    for (const side of sides) await side.client.close();
  } finally {
    await cluster.stop();
    require('node:fs').rmSync(table, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`bench failed: ${error.message}`);
  process.exitCode = 1;
});
