'use strict';

// A real distributed engine end to end: Apache DataFusion Ballista 55's
// scheduler (Flight SQL) and two executors on 127.0.0.1. A table of
// 1,000,000 rows in four Parquet files is registered over Flight SQL; its
// SELECT * answers with one endpoint per partition (16), all redeemable on
// the scheduler, which fetches each from the executors. Every way of
// reading it gives what pyarrow.flight's own client reads from the same
// engine.
//
// Runs where scripts/peers/install --cluster has built Ballista (npm run
// test:cluster does, and sets ORVANE_REQUIRE_CLUSTER=1 so that a missing
// piece fails instead of skipping).
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const A = require('apache-arrow');

const { connect } = require('../support/client');
const { readResult, drain } = require('../support/results');
const { clusterMissing, startBallistaCluster, writeParquetTable, pyarrowRead } = require('../support/cluster');

const missing = clusterMissing();
const skip = missing && process.env.ORVANE_REQUIRE_CLUSTER !== '1' ? `Ballista cluster: ${missing}` : false;

const ROWS = 1_000_000;
const SELECT_ALL = 'SELECT * FROM t';

// Columns of two results as plain arrays (typed arrays where Arrow has
// them), so that a million rows compare at once.
function columns(table) {
  return Object.fromEntries(table.schema.fields.map((field) => [field.name, table.getChild(field.name).toArray()]));
}

// The same rows in whatever order: with fewer partitions than row groups the
// engine deals batches out to its partitions as they come, so two runs of
// one query need not put the rows in the same endpoints.
function assertSameRowsAnyOrder(actual, expected, what) {
  assert.deepEqual(actual.schema.fields.map(String), expected.schema.fields.map(String), `${what}: fields`);
  assert.equal(actual.numRows, expected.numRows, `${what}: rows`);
  const byId = (table) => {
    const ids = table.getChild('id').toArray();
    return Array.from(ids.keys()).sort((x, y) => (ids[x] < ids[y] ? -1 : ids[x] > ids[y] ? 1 : 0));
  };
  const [mine, theirs] = [columns(actual), columns(expected)];
  const [myOrder, theirOrder] = [byId(actual), byId(expected)];
  for (const name of Object.keys(theirs)) {
    const a = myOrder.map((i) => mine[name][i]);
    const b = theirOrder.map((i) => theirs[name][i]);
    assert.deepEqual(a, b, `${what}: column ${name}`);
  }
}

function assertSameRows(actual, expected, what) {
  assert.deepEqual(actual.schema.fields.map(String), expected.schema.fields.map(String), `${what}: fields`);
  assert.equal(actual.numRows, expected.numRows, `${what}: rows`);
  const mine = columns(actual);
  const theirs = columns(expected);
  for (const name of Object.keys(theirs)) {
    const [a, b] = [mine[name], theirs[name]];
    if (ArrayBuffer.isView(a)) {
      assert.ok(Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength)),
        `${what}: column ${name}`);
    } else {
      assert.deepEqual(a, b, `${what}: column ${name}`);
    }
  }
}

describe('Ballista: a scheduler and two executors', { skip, timeout: 240_000 }, () => {
  let cluster;
  let client;
  let scratch;
  // What pyarrow reads, by statement.
  const reference = (sql) => {
    const out = path.join(scratch, `reference-${Math.random().toString(16).slice(2)}.arrow`);
    const report = pyarrowRead(cluster, sql, out);
    return { ...report, table: A.tableFromIPC(fs.readFileSync(out)) };
  };

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-cluster-'));
    cluster = await startBallistaCluster();
    const location = writeParquetTable({ rows: ROWS, files: 4 });
    fs.renameSync(location, path.join(scratch, 'table'));
    client = await connect(cluster);
    const registered = readResult(await client.query(`CREATE EXTERNAL TABLE t STORED AS PARQUET LOCATION '${path.join(scratch, 'table')}/'`));
    assert.deepEqual(registered.rows, [], 'a DDL statement answers no rows');
  });
  after(async () => {
    await client?.close();
    await cluster?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('SELECT * answers with 16 endpoints and no locations; query() reads what pyarrow reads, however it fetches', async () => {
    const expected = reference(SELECT_ALL);
    assert.equal(expected.endpoints, 16);
    assert.deepEqual(expected.locations, Array(16).fill([]), 'Ballista 55 names no location: every ticket is redeemed on the scheduler');
    assert.equal(expected.rows, ROWS);
    for (const options of [{}, { maxConcurrentStreams: 4 }, { followLocations: true }]) {
      const reader = await connect(cluster, options);
      const result = readResult(await reader.query(SELECT_ALL));
      assertSameRows(result.table, expected.table, `query() with ${JSON.stringify(options)}`);
      await reader.close();
    }
  });

  test('a cursor with four streams open at once gives the same batches in the same order', async () => {
    const expected = reference(SELECT_ALL);
    const reader = await connect(cluster, { maxConcurrentStreams: 4 });
    const batches = await drain(await reader.feedQuery(SELECT_ALL), (result) => result.batches[0]);
    assertSameRows(new A.Table(batches), expected.table, 'the cursor');
    await reader.close();
  });

  test('datafusion.execution.target_partitions sets the number of endpoints', async () => {
    try {
      await client.query("SET datafusion.execution.target_partitions = '5'");
      const expected = reference(SELECT_ALL);
      assert.equal(expected.endpoints, 5);
      const result = readResult(await client.query(SELECT_ALL));
      assertSameRowsAnyOrder(result.table, expected.table, 'five partitions');
    } finally {
      // Clients without credentials share one session on the scheduler.
      await client.query("SET datafusion.execution.target_partitions = '16'");
    }
  });

  test('an aggregate whose FlightInfo may announce internal names: the result takes the stream\'s', async () => {
    // Without ORDER BY it answers with one endpoint per partition. Whether
    // the FlightInfo carries the internal names (`t.id % Int64(10)`) depends
    // on the plan the scheduler happens to make; the result takes the
    // stream's either way, and the test server shows the names-only
    // difference every time (test/schema_compatibility.test.js).
    const sql = 'SELECT id % 10 AS k, sum(score) AS total FROM t GROUP BY id % 10';
    const expected = reference(sql);
    assert.deepEqual(expected.streamFields.map(([name]) => name), ['k', 'total']);
    const byKey = (rows) => [...rows].sort((a, b) => Number(a.k - b.k));
    const expectedRows = byKey(expected.table.toArray().map((row) => row.toJSON()));
    assert.equal(expectedRows.length, 10);
    for (const options of [{}, { maxConcurrentStreams: 4 }]) {
      const reader = await connect(cluster, options);
      const result = readResult(await reader.query(sql));
      assert.deepEqual(result.fields.map(([name]) => name), ['k', 'total'], JSON.stringify(options));
      assert.deepEqual(byKey(result.rows), expectedRows, JSON.stringify(options));
      await reader.close();
    }
  });
});
