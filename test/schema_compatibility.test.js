'use strict';

// Every stream must describe the data its result's schema does: a stream
// (or an endpoint) whose fields differ in type or nesting from the
// FlightInfo's schema, or from the first stream's when the FlightInfo has
// none, fails naming the endpoint and the field; one that differs in names,
// metadata or nullability only is read, and a query's file then carries the
// first stream's names.
if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'off';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const A = require('apache-arrow');

const { createOrvane } = require('..');
const { startTestServer } = require('./support/flight_server');

const table = (fields, columns) => {
  const schema = new A.Schema(fields.map(([name, type, nullable = true]) => new A.Field(name, type, nullable)));
  const batch = new A.RecordBatch(schema, A.makeData({
    type: new A.Struct(schema.fields),
    length: columns[0].length,
    nullCount: 0,
    children: columns.map((values, i) => A.vectorFromArray(values, schema.fields[i].type).data[0]),
  }));
  return new A.Table(schema, [batch]);
};
const schemaOf = (fields) => new A.Schema(fields.map(([name, type, nullable = true]) => new A.Field(name, type, nullable)));
const listOf = (type, name = 'item') => new A.List(new A.Field(name, type, true));
const structOf = (...fields) => new A.Struct(fields.map(([name, type]) => new A.Field(name, type, true)));

function rowsOf(buffer) {
  const result = A.tableFromIPC(buffer);
  return {
    names: result.schema.fields.map((f) => f.name),
    metadata: Object.fromEntries(result.schema.metadata),
    rows: JSON.parse(JSON.stringify(result.toArray().map((row) => row.toJSON()),
      (_, v) => (typeof v === 'bigint' ? Number(v) : v))),
  };
}

const schemaError = (text) => `Arrow(SchemaError(${JSON.stringify(text)}))`;

const idName = [['id', new A.Int32()], ['name', new A.Utf8()]];

// info: the FlightInfo's schema (null: none); endpoints: their tables.
// Mismatches give `failure`, and what a cursor's next() calls give in turn
// (rows, FAILS, null at the end); matches give the query's `names` and
// `rows`, and the rows of each cursor step.
const FAILS = 'fails';
const MISMATCHES = [
  {
    name: 'field types swapped',
    info: schemaOf(idName),
    endpoints: [table([['id', new A.Utf8()], ['name', new A.Int32()]], [['a', 'b'], [1, 2]])],
    failure: 'endpoint 1: field "id" is Utf8 in the stream and Int32 in the FlightInfo\'s schema',
  },
  {
    name: 'a struct with another child',
    info: schemaOf([['s', structOf(['a', new A.Int32()])]]),
    endpoints: [table([['s', structOf(['a', new A.Int32()], ['b', new A.Utf8()])]], [[{ a: 1, b: 'x' }]])],
    failure: 'endpoint 1: field "s" has 2 children in the stream and 1 in the FlightInfo\'s schema',
  },
  {
    name: 'a list nested one level deeper',
    info: schemaOf([['l', listOf(new A.Int32())]]),
    endpoints: [table([['l', listOf(listOf(new A.Int32()))]], [[[[1]]]])],
    failure: 'endpoint 1: field "l.item" is List in the stream and Int32 in the FlightInfo\'s schema',
  },
  {
    name: 'another time zone',
    info: schemaOf([['t', new A.TimestampMillisecond('UTC')]]),
    endpoints: [table([['t', new A.TimestampMillisecond('Europe/Paris')]], [[0]])],
    failure: 'endpoint 1: field "t" is Timestamp(Millisecond, Some("Europe/Paris")) in the stream and ' +
      'Timestamp(Millisecond, Some("UTC")) in the FlightInfo\'s schema',
  },
  {
    name: 'one more field',
    info: schemaOf([['id', new A.Int32()]]),
    endpoints: [table(idName, [[1], ['a']])],
    failure: 'endpoint 1: the stream has 2 fields and the FlightInfo\'s schema 1',
  },
  {
    name: 'the second endpoint of two with another type',
    info: schemaOf(idName),
    endpoints: [table(idName, [[1], ['a']]), table([['id', new A.Int64()], ['name', new A.Utf8()]], [[2n], ['b']])],
    failure: 'endpoint 2: field "id" is Int64 in the stream and Int32 in the FlightInfo\'s schema',
    cursor: [[{ id: 1, name: 'a' }], FAILS, null],
  },
  {
    name: 'no FlightInfo schema, the second endpoint with another type than the first',
    info: null,
    endpoints: [table(idName, [[1], ['a']]), table([['id', new A.Float64()], ['name', new A.Utf8()]], [[2.5], ['b']])],
    failure: 'endpoint 2: field "id" is Float64 in the stream and Int32 in endpoint 1\'s stream',
    // Each cursor step is a file of its own: only a FlightInfo schema binds.
    cursor: [[{ id: 1, name: 'a' }], [{ id: 2.5, name: 'b' }], null],
  },
];

const MATCHES = [
  {
    name: 'other field names (internal names announced, aliases streamed)',
    info: schemaOf([['count(Int64(1))', new A.Int64()], ['max(t.v)', new A.Utf8()]]),
    endpoints: [table([['n', new A.Int64()], ['top', new A.Utf8()]], [[3n], ['z']])],
    names: ['n', 'top'],
    rows: [{ n: 3, top: 'z' }],
  },
  {
    name: 'other nested names and nullability',
    info: schemaOf([['l', listOf(new A.Int32(), 'element'), false], ['s', structOf(['x', new A.Utf8()])]]),
    endpoints: [table([['l', listOf(new A.Int32())], ['s', structOf(['y', new A.Utf8()])]], [[[1, 2]], [{ y: 'q' }]])],
    names: ['l', 's'],
    rows: [{ l: [1, 2], s: { y: 'q' } }],
  },
  {
    name: 'other schema metadata',
    info: new A.Schema(schemaOf(idName).fields, new Map([['origin', 'plan']])),
    endpoints: [new A.Table(new A.Schema(schemaOf(idName).fields, new Map([['origin', 'stream']])),
      table(idName, [[1], ['a']]).batches.map((b) => new A.RecordBatch(
        new A.Schema(schemaOf(idName).fields, new Map([['origin', 'stream']])), b.data)))],
    names: ['id', 'name'],
    metadata: { origin: 'stream' },
    rows: [{ id: 1, name: 'a' }],
  },
  {
    name: 'two endpoints with other names, the file takes the first one\'s',
    info: schemaOf([['a', new A.Int32()]]),
    endpoints: [table([['b', new A.Int32()]], [[1]]), table([['c', new A.Int32()]], [[2]])],
    names: ['b'],
    rows: [{ b: 1 }, { b: 2 }],
    cursorRows: [[{ b: 1 }], [{ c: 2 }]],
  },
  {
    name: 'no FlightInfo schema, endpoints with other names and dictionary ids',
    info: null,
    endpoints: [
      table([['d', new A.Dictionary(new A.Utf8(), new A.Int32(), 0)]], [['x', 'y']]),
      table([['e', new A.Dictionary(new A.Utf8(), new A.Int32(), 7)]], [['x', 'y', 'x']]),
    ],
    names: ['d'],
    rows: [{ d: 'x' }, { d: 'y' }, { d: 'x' }, { d: 'y' }, { d: 'x' }],
    cursorRows: [[{ d: 'x' }, { d: 'y' }], [{ e: 'x' }, { e: 'y' }, { e: 'x' }]],
  },
];

// Endpoints read one after another; several at once (the result is then
// assembled from streams that arrive in any order); and a cursor that opens
// each later stream only once the one before has ended.
const READINGS = [
  { name: 'one endpoint after another', options: {} },
  { name: 'with maxConcurrentStreams 2', options: { maxConcurrentStreams: 2 } },
  { name: 'with maxConcurrentStreams 1', options: { maxConcurrentStreams: 1 } },
];

for (const reading of READINGS) describe(`stream schemas against the result's, ${reading.name}`, () => {
  let server;
  let client;
  before(async () => {
    server = await startTestServer();
    client = await createOrvane({ headers: [], tls: false, host: '127.0.0.1', port: server.port, ...reading.options });
  });
  after(() => server.stop());

  const answer = (c) => {
    server.script.query = () => server.flightInfoFor({ endpoints: c.endpoints, schema: c.info });
  };
  const assertStillServes = async () => {
    server.script.query = () => server.flightInfoFor(table([['ok', new A.Int32()]], [[7]]));
    assert.deepEqual(rowsOf(await client.query('ok')).rows, [{ ok: 7 }]);
  };
  const rejectsWith = (promise, message) => assert.rejects(promise, (error) => {
    assert.equal(error.message, message);
    return true;
  });

  for (const c of MISMATCHES) {
    test(`query(): ${c.name} fails`, async () => {
      answer(c);
      await rejectsWith(client.query('q'), `collect data stream: ${schemaError(c.failure)}`);
      await assertStillServes();
    });

    test(`next(): ${c.name}`, async () => {
      answer(c);
      const cursor = await client.feedQuery('q');
      for (const step of c.cursor ?? [FAILS, null]) {
        if (step === FAILS) {
          await rejectsWith(cursor.next(), `failed to read next batch from server: ${schemaError(c.failure)}`);
        } else if (step === null) {
          assert.equal(await cursor.next(), null);
        } else {
          assert.deepEqual(rowsOf(await cursor.next()).rows, step);
        }
      }
      await assertStillServes();
    });
  }

  for (const c of MATCHES) {
    test(`query(): ${c.name} is read`, async () => {
      answer(c);
      const result = rowsOf(await client.query('q'));
      assert.deepEqual(result.names, c.names);
      assert.deepEqual(result.rows, c.rows);
      if (c.metadata) assert.deepEqual(result.metadata, c.metadata);
    });

    test(`next(): ${c.name} is read`, async () => {
      answer(c);
      const cursor = await client.feedQuery('q');
      for (const rows of c.cursorRows ?? [c.rows]) assert.deepEqual(rowsOf(await cursor.next()).rows, rows);
      assert.equal(await cursor.next(), null);
    });
  }
});
