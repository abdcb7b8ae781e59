'use strict';

// query(sql) end to end against the scripted test server: what the result
// file holds for each shape of FlightInfo, what is sent, how each failure
// reads, and that a client stays usable afterwards.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const A = require('apache-arrow');

const { connect, roundTripElsewhere } = require('./support/client');
const { withTestServer, gate } = require('./support/flight_server');
const { readResult, drain } = require('./support/results');
const { rejectsWith, escapeRegExp } = require('./support/errors');
const flight = require('./server');

const ints = (name, values) => new A.Table({ [name]: A.vectorFromArray(values, new A.Int32()) });
const twoBatches = (name, first, second) => new A.Table([...ints(name, first).batches, ...ints(name, second).batches]);
const fieldNames = (schema) => schema.fields.map((f) => f.name);

// After a failure the same client must answer a plain query normally.
async function assertStillServes(server, client) {
  server.script.query = () => server.flightInfoFor(ints('ok', [7]));
  const { rows } = readResult(await client.query('SELECT 7'));
  assert.deepEqual(rows, [{ ok: 7 }]);
}

describe('result shape', () => {
  test('no endpoint gives the schema and one zero-row batch, and no DoGet is sent', async (t) => {
    const server = await withTestServer(t);
    const schema = new A.Schema([new A.Field('id', new A.Int64(), false), new A.Field('name', new A.Utf8(), true)]);
    server.script.query = () => server.flightInfoFor({ endpoints: [], schema });
    const client = await connect(server);
    const result = readResult(await client.query('SELECT nothing'));
    assert.deepEqual(fieldNames(result.schema), ['id', 'name']);
    assert.deepEqual(result.schema.fields.map((f) => [String(f.type), f.nullable]), [['Int64', false], ['Utf8', true]]);
    assert.deepEqual(result.batches.map((b) => b.numRows), [0]);
    assert.equal(server.counts.DoGet, 0);
  });

  test('a zero-row batch comes first, then every endpoint in order, each in arrival order', async (t) => {
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({
      endpoints: [twoBatches('v', [1, 2], [3]), ints('v', [4, 5])],
    });
    const client = await connect(server);
    const result = readResult(await client.query('SELECT v'));
    assert.deepEqual(result.batches.map((b) => b.numRows), [0, 2, 1, 2]);
    assert.deepEqual(result.rows.map((r) => r.v), [1, 2, 3, 4, 5]);
    const tickets = server.requestsOf('DoGet').map((r) => r.ticketText);
    const advertised = server.requestsOf('GetFlightInfo');
    assert.equal(advertised.length, 1);
    assert.deepEqual(tickets, ['ticket-1', 'ticket-2']);
  });

  test('an endpoint whose stream carries only a schema adds no batch', async (t) => {
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({
      endpoints: [ints('v', [1]), new A.Table(ints('v', []).schema), ints('v', [2])],
    });
    const client = await connect(server);
    const result = readResult(await client.query('SELECT v'));
    assert.deepEqual(result.batches.map((b) => b.numRows), [0, 1, 1]);
    assert.deepEqual(result.rows.map((r) => r.v), [1, 2]);
    assert.equal(server.counts.DoGet, 3);
  });

  test('an endpoint location is never contacted: DoGet goes to the connected server', async (t) => {
    const server = await withTestServer(t);
    const elsewhere = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({
      endpoints: [{ answer: ints('v', [9]), locations: [elsewhere.url, `grpc+tcp://${elsewhere.address}`] }],
    });
    const client = await connect(server);
    const result = readResult(await client.query('SELECT v'));
    assert.deepEqual(result.rows, [{ v: 9 }]);
    assert.equal(server.counts.DoGet, 1);
    assert.equal(elsewhere.requests.length, 0);
  });

  test("a stream whose field names differ from the FlightInfo's gives the file its names", async (t) => {
    const server = await withTestServer(t);
    const advertised = new A.Schema([new A.Field('declared', new A.Int32(), true)]);
    server.script.query = () => server.flightInfoFor({ endpoints: [ints('streamed', [5, 6])], schema: advertised });
    const client = await connect(server);
    const result = readResult(await client.query('SELECT v'));
    assert.deepEqual(fieldNames(result.schema), ['streamed']);
    assert.deepEqual(result.batches.map((b) => b.numRows), [0, 2]);
    assert.deepEqual(result.rows, [{ streamed: 5 }, { streamed: 6 }]);
  });

  // As the Go Flight SQL servers answer statements.
  test("an empty schema field takes the first stream's schema, even one that carries only the schema", async (t) => {
    const server = await withTestServer(t);
    const schemaOnly = new A.Table(twoBatches('w', [1], [2]).schema);
    const CASES = [
      [[twoBatches('w', [1, 2], [3]), ints('w', [4])], [0, 2, 1, 1], [1, 2, 3, 4]],
      [[schemaOnly, ints('w', [5])], [0, 1], [5]],
      [[schemaOnly], [0], []],
    ];
    const client = await connect(server);
    for (const [endpoints, batchRows, values] of CASES) {
      server.script.query = () => server.flightInfoFor({ endpoints, schema: null });
      const result = readResult(await client.query('SELECT w'));
      assert.deepEqual(fieldNames(result.schema), ['w']);
      assert.equal(String(result.schema.fields[0].type), 'Int32');
      assert.deepEqual(result.batches.map((b) => b.numRows), batchRows);
      assert.deepEqual(result.rows.map((r) => r.w), values);
    }
  });

  test('the SQL text is sent unchanged as CommandStatementQuery, the empty text included', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    for (const sql of ['', 'SELECT "quoted", \'x\'\n-- grüß 🎉']) {
      readResult(await client.query(sql));
      const record = server.last('GetFlightInfo');
      assert.equal(record.descriptor.type, 'CMD');
      assert.deepEqual(record.descriptor.path, []);
      assert.equal(record.command.typeUrl, 'type.googleapis.com/arrow.flight.protocol.sql.CommandStatementQuery');
      assert.equal(record.command.message.query, sql);
      assert.ok(!('transaction_id' in record.command.message), 'no transaction id is sent');
    }
  });
});

describe('failures', () => {
  const quotedDetails = 'bad "name" at \\ line\n\ttab';
  // The details as the status rendering quotes them, and then as the
  // IpcError text quotes that rendering once more.
  const onceQuoted = '"bad \\"name\\" at \\\\ line\\n\\ttab"';
  const twiceQuoted = JSON.stringify(onceQuoted).slice(1, -1);

  const CASES = [
    {
      name: 'GetFlightInfo refused with InvalidArgument',
      query: (server) => flight.status('INVALID_ARGUMENT', quotedDetails),
      expected: new RegExp(`^failed to execute query: IpcError\\("Status \\{ code: InvalidArgument, message: ${
        escapeRegExp(twiceQuoted)}, .*source: None \\}"\\)$`),
      sent: { GetFlightInfo: 1, DoGet: 0 },
    },
    {
      name: 'GetFlightInfo refused with an empty status message',
      query: () => flight.status('PERMISSION_DENIED', ''),
      expected: /^failed to execute query: IpcError\("Status \{ code: PermissionDenied, (?!message)/,
      sent: { GetFlightInfo: 1, DoGet: 0 },
    },
    {
      name: 'a FlightInfo that does not decode',
      query: () => Buffer.from([0x0a, 0xff]),
      expected: /^failed to execute query: IpcError\(/,
      sent: { GetFlightInfo: 1, DoGet: 0 },
    },
    {
      name: 'the first endpoint without a ticket',
      query: (server) => server.flightInfoFor({ endpoints: [{ answer: ints('v', [1]), ticket: null }] }),
      expected: 'did not get ticket',
      sent: { DoGet: 0 },
    },
    {
      name: 'the second endpoint without a ticket',
      query: (server) => server.flightInfoFor({ endpoints: [ints('v', [1]), { answer: ints('v', [2]), ticket: null }] }),
      expected: 'did not get ticket',
      sent: { DoGet: 1 },
    },
    {
      name: 'an empty schema field and no endpoint',
      query: (server) => server.flightInfoFor({ endpoints: [], schema: null }),
      expected: 'creating schema from flight info: IpcError("IPC message is empty")',
      sent: { DoGet: 0 },
    },
    {
      name: 'an empty schema field and streams without any message',
      query: (server) => server.flightInfoFor({ endpoints: [[], []], schema: null }),
      expected: 'creating schema from flight info: IpcError("IPC message is empty")',
      sent: { DoGet: 2 },
    },
    {
      name: 'an empty schema field and a first DoGet refused',
      query: (server) => server.flightInfoFor({ endpoints: [flight.status('NOT_FOUND', 'x'), ints('v', [1])], schema: null }),
      expected: /^do_get_request: IpcError\("Status \{ code: NotFound, /,
      sent: { DoGet: 1 },
    },
    {
      name: 'a schema field that is not an IPC schema message',
      query: (server) => server.flightInfoFor({ endpoints: [ints('v', [1])], schema: Buffer.from([0xff, 0xff, 0xff, 0xff, 9, 0, 0, 0, 1]) }),
      expected: /^creating schema from flight info: /,
      sent: { DoGet: 0 },
    },
    {
      name: 'DoGet refused at once',
      query: (server) => server.flightInfoFor(flight.status('NOT_FOUND', 'no "such" ticket')),
      expected: /^do_get_request: IpcError\("Status \{ code: NotFound, message: \\"no \\\\\\"such\\\\\\" ticket\\", .*source: None \}"\)$/,
      sent: { DoGet: 1 },
    },
    {
      name: 'DoGet refused on the second endpoint after the first delivered rows',
      query: (server) => server.flightInfoFor({ endpoints: [ints('v', [1, 2]), flight.status('UNAVAILABLE', 'busy')] }),
      expected: /^do_get_request: IpcError\("Status \{ code: Unavailable, message: \\"busy\\"/,
      sent: { DoGet: 2 },
    },
    {
      name: 'a status in the middle of a stream',
      query: (server) => server.flightInfoFor({ endpoints: [ints('v', [1]), [ints('v', [2]), flight.status('INTERNAL', 'disk "gone"')]] }),
      expected: /^collect data stream: Grpc\(Status \{ code: Internal, message: "disk \\"gone\\"", .*source: None \}\)$/,
      sent: { DoGet: 2 },
    },
    {
      name: 'a second Schema message in a stream',
      query: (server) => {
        const data = flight.toFlightData(ints('v', [1]));
        return server.flightInfoFor({ endpoints: [[...data, data[0]]], schema: ints('v', [1]).schema });
      },
      expected: 'collect data stream: ProtocolError("Unexpectedly saw multiple Schema messages in FlightData stream")',
      sent: { DoGet: 1 },
    },
    {
      name: 'a RecordBatch before the Schema',
      query: (server) => server.flightInfoFor(flight.toFlightData(ints('v', [1])).slice(1)),
      expected: 'collect data stream: ProtocolError("Received RecordBatch prior to Schema")',
      sent: { DoGet: 1 },
    },
    {
      name: 'a FlightData that is not protobuf',
      query: (server) => server.flightInfoFor([Buffer.from([0x12, 0x7f, 0x01])]),
      expected: /^collect data stream: DecodeError\("/,
      sent: { DoGet: 1 },
    },
    {
      name: 'a record batch whose body is shorter than its metadata says',
      query: (server) => {
        const [schema, batch] = flight.toFlightData(ints('v', [1, 2, 3, 4]));
        return server.flightInfoFor([schema, { ...batch, data_body: batch.data_body.subarray(0, 8) }]);
      },
      expected: /^collect data stream: Arrow\(/,
      sent: { DoGet: 1 },
    },
  ];

  for (const { name, query, expected, sent } of CASES) {
    test(`${name} rejects as expected and leaves the client usable`, async (t) => {
      const server = await withTestServer(t);
      server.script.query = () => query(server);
      const client = await connect(server);
      await rejectsWith(client.query('SELECT v'), expected);
      for (const [method, count] of Object.entries(sent)) assert.equal(server.counts[method], count, method);
      await assertStillServes(server, client);
    });
  }
});

describe('one client, one operation at a time', () => {
  test("the second query's GetFlightInfo is sent only after the first result is encoded", async (t) => {
    const server = await withTestServer(t);
    const hold = gate();
    let calls = 0;
    server.script.query = () => {
      calls += 1;
      const content = calls === 1 ? [{ waitFor: hold.promise }, ints('first', [1])] : ints('second', [2]);
      return server.flightInfoFor(content);
    };
    const client = await connect(server);
    const first = client.query('first');
    const second = client.query('second');
    const [heldDoGet] = await server.waitFor('DoGet', 1);
    // Every chance for the second routine to overtake while the first is
    // held in its DoGet.
    await roundTripElsewhere(t);
    assert.equal(server.counts.GetFlightInfo, 1);
    hold.open();
    const [a, b] = await Promise.all([first, second]);
    assert.deepEqual(readResult(a).rows, [{ first: 1 }]);
    assert.deepEqual(readResult(b).rows, [{ second: 2 }]);
    const secondInfo = server.requestsOf('GetFlightInfo')[1];
    assert.equal(heldDoGet.state, 'ok');
    assert.ok(secondInfo.seq > heldDoGet.seq);
    assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet', 'GetFlightInfo', 'DoGet']);
  });

  test('a query runs while a cursor of the same client is only partly read', async (t) => {
    const server = await withTestServer(t);
    const hold = gate();
    server.script.query = () => server.flightInfoFor([ints('c', [1]), { waitFor: hold.promise }, ints('c', [2])]);
    const client = await connect(server);
    const cursor = await client.feedQuery('cursor');
    assert.deepEqual(readResult(await cursor.next()).rows, [{ c: 1 }]);
    server.script.query = () => server.flightInfoFor(ints('q', [3]));
    assert.deepEqual(readResult(await client.query('plain')).rows, [{ q: 3 }]);
    hold.open();
    // The cursor goes on where it was, and its stream ends with the test.
    assert.deepEqual(await drain(cursor, (result) => result.rows), [[{ c: 2 }]]);
  });

  test('failed and successful queries issued together all settle, in order, each on its own', async (t) => {
    const server = await withTestServer(t);
    server.script.query = (record) => {
      const n = Number(record.command.message.query);
      return n % 2 ? flight.status('INVALID_ARGUMENT', `odd ${n}`) : server.flightInfoFor(ints('n', [n]));
    };
    const client = await connect(server);
    const outcomes = await Promise.allSettled([0, 1, 2, 3, 4].map((n) => client.query(String(n))));
    outcomes.forEach((outcome, n) => {
      if (n % 2) {
        assert.equal(outcome.status, 'rejected');
        assert.equal(outcome.reason.code, 'GenericFailure');
        assert.match(outcome.reason.message, new RegExp(`^failed to execute query: .*odd ${n}`));
      } else {
        assert.deepEqual(readResult(outcome.value).rows, [{ n }]);
      }
    });
    assert.deepEqual(server.requestsOf('GetFlightInfo').map((r) => r.command.message.query), ['0', '1', '2', '3', '4']);
  });
});
