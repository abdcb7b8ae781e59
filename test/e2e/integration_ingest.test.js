'use strict';

// Orvane as the client side of the Arrow Flight integration server's
// `flight_sql:ingestion` scenario (arrow-go). Its DoPut handler compares
// every field of the CommandStatementIngest with the one it expects and
// every batch's schema with its own, and answers the rows it read; a
// difference is a plain Go error naming both values. So an ingest that
// counts 3 proves the command and the data as sent, and each changed field
// is refused by name.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const A = require('apache-arrow');
const { connect } = require('../support/client');
const { rejectsWith } = require('../support/errors');
const { peers, goPeersSkip, ipcStatus } = require('./e2e_support');
const { SqlInfo, sqlInfo } = require('../..');

const EXPECTED = {
  mode: 'replace',
  catalog: 'test_catalog',
  dbSchema: 'test_schema',
  temporary: true,
  transaction: Buffer.from('123'),
  options: { key1: 'val1', key2: 'val2' },
};

// Three null Int64 rows of the nullable column `test_field`, its schema
// without metadata: what the scenario's handler compares with.
function records(type = new A.Int64()) {
  const schema = new A.Schema([new A.Field('test_field', type, true)]);
  const [data] = A.vectorFromArray([null, null, null], type).data;
  const column = A.makeData({ type: new A.Struct(schema.fields), length: 3, nullCount: 0, children: [data] });
  return new A.Table([new A.RecordBatch(schema, column)]);
}
const stream = (table = records()) => Buffer.from(A.tableToIPC(table, 'stream'));

function piecesOf(bytes, size) {
  const pieces = [];
  for (let at = 0; at < bytes.length; at += size) pieces.push(bytes.subarray(at, at + size));
  return pieces;
}

const refused = (expected, got) => `failed to execute ingest: ${ipcStatus('Unknown', `expected: '${expected}', got: '${got}'`)}`;

describe('integration server, flight_sql:ingestion scenario, as its client', { skip: goPeersSkip }, () => {
  let server;
  let client;
  before(async () => {
    server = await peers.startIntegrationServer('flight_sql:ingestion');
    client = await connect(server);
  });
  after(() => server?.stop());

  const forms = [
    { what: 'a stream Buffer', data: () => stream() },
    { what: 'a file Buffer', data: () => Buffer.from(A.tableToIPC(records(), 'file')) },
    { what: 'an iterable of 5-byte pieces', data: () => piecesOf(stream(), 5) },
  ];
  for (const { what, data } of forms) {
    test(`the scenario's ingest from ${what} counts its 3 rows`, async () => {
      assert.equal(await client.ingest('test_table', data(), EXPECTED), 3);
    });
  }

  // Checked in this order by the server: the first difference is the one
  // it names.
  const changes = [
    { what: 'mode append', change: { mode: 'append' }, message: refused('TABLE_EXISTS_OPTION_REPLACE', 'TABLE_EXISTS_OPTION_APPEND') },
    { what: 'mode createOrAppend', change: { mode: 'createOrAppend' }, message: refused('TABLE_EXISTS_OPTION_REPLACE', 'TABLE_EXISTS_OPTION_APPEND') },
    { what: 'no mode (create)', change: { mode: undefined }, message: refused('TABLE_EXISTS_OPTION_REPLACE', 'TABLE_EXISTS_OPTION_FAIL') },
    { what: 'another table', table: 'test_table ', message: refused('test_table', 'test_table ') },
    { what: 'no dbSchema', change: { dbSchema: undefined }, message: refused('test_schema', '') },
    { what: 'another catalog', change: { catalog: 'test_catalogue' }, message: refused('test_catalog', 'test_catalogue') },
    { what: 'not temporary', change: { temporary: false }, message: refused('%!s(bool=true)', '%!s(bool=false)') },
    { what: 'another transaction id', change: { transaction: Buffer.from('1234') }, message: refused('123', '1234') },
    { what: 'one option short', change: { options: { key1: 'val1' } }, message: refused('map[key1:val1 key2:val2]', 'map[key1:val1]') },
    { what: 'data of another type', data: () => stream(records(new A.Int32())), message: refused('%!s(bool=true)', '%!s(bool=false)') },
  ];
  for (const { what, table = 'test_table', change = {}, data = stream, message } of changes) {
    test(`${what} is refused by name`, async () => {
      await rejectsWith(client.ingest(table, data(), { ...EXPECTED, ...change }), message);
    });
  }

  test('the client goes on after a refusal, and the server says it takes ingests, in transactions too', async () => {
    await rejectsWith(client.ingest('other', stream(), EXPECTED), refused('test_table', 'other'));
    assert.equal(await client.ingest('test_table', stream(), EXPECTED), 3);
    const info = sqlInfo(A.tableFromIPC(await client.getSqlInfo([
      SqlInfo.FLIGHT_SQL_SERVER_BULK_INGESTION, SqlInfo.FLIGHT_SQL_SERVER_INGEST_TRANSACTIONS_SUPPORTED,
    ])));
    assert.deepEqual(info, { FLIGHT_SQL_SERVER_BULK_INGESTION: true, FLIGHT_SQL_SERVER_INGEST_TRANSACTIONS_SUPPORTED: true });
  });
});
