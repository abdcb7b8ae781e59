'use strict';

// maxConcurrentStreams: query reads several endpoints' streams at once and
// still gives their batches in endpoint order, reading an endpoint that is
// not yet being written no further than one batch (the server is then held
// by flow control); a cursor keeps that many streams open and opens the next
// when one ends; the first failure cancels the other streams.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const A = require('apache-arrow');

const { connect, roundTripElsewhere } = require('./support/client');
const { withTestServer, gate } = require('./support/flight_server');
const { readResult, drain } = require('./support/results');
const { batchOf } = require('./support/arrow_types');
const { settlesWithin, waitUntil } = require('./support/wait');
const flight = require('./server');

const values = (buffer) => readResult(buffer).rows.map((row) => row.v);
// DoGet records arrive in any order when streams are opened at once; their
// tickets ("ticket-N", issued in endpoint order) tell which is which.
const byEndpoint = (records) => [...records].sort((a, b) => Number(a.ticketText.slice(7)) - Number(b.ticketText.slice(7)));
const doneStates = (records) => Promise.all(records.map((record) => settlesWithin(record.done, 5000, `DoGet ${record.ticketText} ends`)))
  .then((ended) => ended.map((record) => record.state));

describe('query with maxConcurrentStreams', () => {
  for (const options of [{ maxConcurrentStreams: 4 }, { followLocations: true }]) {
    test(`endpoints are read at once and written in endpoint order while later ones finish first (${JSON.stringify(options)})`, async (t) => {
      const server = await withTestServer(t);
      const first = gate();
      t.after(() => first.open());
      server.script.query = () => server.flightInfoFor({
        endpoints: [[{ waitFor: first.promise }, batchOf(1), batchOf(2)], [batchOf(3)], [batchOf(4), batchOf(5)], [batchOf(6)]],
      });
      const client = await connect(server, options);
      const result = client.query('q');
      // The three later streams were all sent whole while the first still waits.
      const records = byEndpoint(await server.waitFor('DoGet', 4));
      assert.deepEqual(await doneStates(records.slice(1)), ['ok', 'ok', 'ok']);
      assert.equal(records[0].state, 'open');
      first.open();
      assert.deepEqual(values(await result), [1, 2, 3, 4, 5, 6]);
    });
  }

  test('a further endpoint starts only once an earlier one has been written whole', async (t) => {
    const server = await withTestServer(t);
    const first = gate();
    t.after(() => first.open());
    server.script.query = () => server.flightInfoFor({
      endpoints: [[{ waitFor: first.promise }, batchOf(0)], [batchOf(1)], [batchOf(2)], [batchOf(3)]],
    });
    const client = await connect(server, { maxConcurrentStreams: 2 });
    const result = client.query('q');
    const [, second] = byEndpoint(await server.waitFor('DoGet', 2));
    await settlesWithin(second.done, 5000, 'the second stream ends');
    // The second endpoint is read, not written: the first holds the line.
    await roundTripElsewhere(t);
    assert.equal(server.counts.DoGet, 2);
    first.open();
    assert.deepEqual(values(await result), [0, 1, 2, 3]);
  });

  test('an endpoint not yet written is read one batch ahead: its server waits in flow control', async (t) => {
    const server = await withTestServer(t);
    const first = gate();
    t.after(() => first.open());
    // Batches of 1 MiB, more of them than every buffer on the way holds.
    const rows = 1 << 18;
    const big = A.tableFromArrays({ v: new Int32Array(rows).fill(7) }).batches[0];
    const count = 64;
    server.script.query = () => server.flightInfoFor({
      endpoints: [[{ waitFor: first.promise }, batchOf(1)], Array.from({ length: count }, () => big)],
    });
    const client = await connect(server, { maxConcurrentStreams: 2 });
    const result = client.query('q');
    const [, later] = byEndpoint(await server.waitFor('DoGet', 2));
    // Held: messages handed to grpc-js that HTTP/2 does not take, and no
    // more written from one look to the next.
    let seen = -1;
    await waitUntil(() => {
      if (later.state !== 'open') return true;
      const held = later.written > later.flushed && later.written === seen;
      seen = later.written;
      return held;
    }, 10_000, 'the later stream held by flow control', { every: 50 });
    assert.equal(later.state, 'open', 'the later stream was not read to its end');
    // What grpc-js keeps (16 messages at most), one batch decoded and
    // waiting for the writer, and what the HTTP/2 window and the socket
    // buffers hold.
    assert.ok(later.written <= 24, `${later.written} of ${count + 1} messages written while the first endpoint waited`);
    first.open();
    const { batchRows, batches } = readResult(await result);
    assert.deepEqual(batchRows, [0, 1, ...Array(count).fill(rows)]);
    assert.equal(batches[1].getChild('v').get(0), 1);
    assert.equal(later.written, count + 1, 'the schema and every batch');
  });

  describe('the first failure rejects with its own text and cancels the other streams', () => {
    const cases = [
      {
        name: 'a DoGet refused',
        failing: (arrived) => [arrived, flight.status('NOT_FOUND', 'no such ticket')],
        message: /^do_get_request: IpcError\("Status \{ code: NotFound, message: \\"no such ticket\\"/,
      },
      {
        // A later stream is read one batch ahead: a failure after its first
        // batch would wait for the writer. This one comes after the schema.
        name: 'a stream broken after its schema',
        failing: (arrived) => [flight.toFlightData(batchOf(9))[0], arrived, flight.status('INTERNAL', 'disk gone')],
        message: /^collect data stream: Grpc\(Status \{ code: Internal, message: "disk gone"/,
      },
      {
        name: 'a stream whose schema differs from the FlightInfo\'s',
        failing: (arrived) => [arrived, A.tableFromArrays({ v: Float64Array.of(1.5) })],
        message: /^collect data stream: Arrow\(SchemaError\("endpoint 3: field \\"v\\" is Float64 in the stream and Int32 in the FlightInfo's schema"\)\)$/,
      },
    ];
    for (const { name, failing, message } of cases) {
      test(name, async (t) => {
        const server = await withTestServer(t);
        const held = gate();
        t.after(() => held.open());
        // The failure comes once every stream is open.
        const arrived = { run: () => server.waitFor('DoGet', 4) };
        server.script.query = () => server.flightInfoFor({
          endpoints: [[batchOf(1), { waitFor: held.promise }], [{ headers: {} }, { waitFor: held.promise }, batchOf(2)],
            failing(arrived), [batchOf(4), { waitFor: held.promise }]],
          schema: batchOf(0).schema,
        });
        const client = await connect(server, { maxConcurrentStreams: 4 });
        await assert.rejects(client.query('q'), (error) => {
          assert.match(error.message, message);
          return true;
        });
        const records = byEndpoint(server.requestsOf('DoGet'));
        assert.equal(records.length, 4);
        assert.deepEqual(await doneStates([records[0], records[1], records[3]]), ['cancelled', 'cancelled', 'cancelled']);
        server.script.query = () => server.flightInfoFor({ endpoints: [batchOf(5), batchOf(6)] });
        assert.deepEqual(values(await client.query('q')), [5, 6], 'the client stays usable');
      });
    }
  });

  test('an aborted query cancels every stream it has open', async (t) => {
    const server = await withTestServer(t);
    const held = gate();
    t.after(() => held.open());
    server.script.query = () => server.flightInfoFor({
      endpoints: [0, 1, 2].map((i) => [batchOf(i), { waitFor: held.promise }]),
    });
    const client = await connect(server, { maxConcurrentStreams: 3 });
    const controller = new AbortController();
    const result = client.query('q', { signal: controller.signal });
    const records = await server.waitFor('DoGet', 3);
    controller.abort();
    await assert.rejects(result, { name: 'AbortError' });
    assert.deepEqual(await doneStates(records), ['cancelled', 'cancelled', 'cancelled']);
  });

  test('the schema of a stream without a FlightInfo schema is checked against the first stream\'s, whichever arrives first', async (t) => {
    const server = await withTestServer(t);
    const first = gate();
    t.after(() => first.open());
    server.script.query = () => server.flightInfoFor({
      endpoints: [[{ waitFor: first.promise }, batchOf(1)], A.tableFromArrays({ v: Float64Array.of(2.5) })],
      schema: null,
    });
    const client = await connect(server, { maxConcurrentStreams: 2 });
    const result = client.query('q');
    const [, second] = byEndpoint(await server.waitFor('DoGet', 2));
    await settlesWithin(second.done, 5000, 'the second stream ends');
    first.open();
    await assert.rejects(result, {
      message: 'collect data stream: Arrow(SchemaError("endpoint 2: field \\"v\\" is Float64 in the stream and Int32 in endpoint 1\'s stream"))',
    });
  });
});

describe('a cursor with maxConcurrentStreams', () => {
  test('keeps that many streams open and opens the next endpoint\'s when one ends', async (t) => {
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({ endpoints: [0, 1, 2, 3, 4].map((i) => [batchOf(i * 10), batchOf(i * 10 + 1)]) });
    const client = await connect(server, { maxConcurrentStreams: 2 });
    const cursor = await client.feedQuery('q');
    assert.equal(server.counts.DoGet, 2, 'feedQuery opens the first two');
    const seen = [];
    for (let i = 0; i < 5; i += 1) {
      seen.push(values(await cursor.next()), values(await cursor.next()));
      // A stream's end, read by the next call, makes room for one more.
      const expected = Math.min(5, i + 2);
      await server.waitFor('DoGet', expected);
      assert.equal(server.counts.DoGet, expected);
    }
    assert.equal(await cursor.next(), null);
    assert.deepEqual(seen.flat(), [0, 1, 10, 11, 20, 21, 30, 31, 40, 41]);
  });

  test('a later endpoint refused rejects its next() with the DoGet\'s text and the cursor goes on', async (t) => {
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({
      endpoints: [[batchOf(1)], flight.status('NOT_FOUND', 'gone'), [batchOf(3)]],
    });
    const client = await connect(server, { maxConcurrentStreams: 1 });
    const cursor = await client.feedQuery('q');
    assert.equal(server.counts.DoGet, 1);
    assert.deepEqual(values(await cursor.next()), [1]);
    await assert.rejects(cursor.next(), /^Error: do_get_request: IpcError\("Status \{ code: NotFound, message: \\"gone\\"/);
    assert.deepEqual(values(await cursor.next()), [3]);
    assert.equal(await cursor.next(), null);
  });

  test('close() cancels the open streams and the one being opened', async (t) => {
    const server = await withTestServer(t);
    const held = gate();
    t.after(() => held.open());
    const heldWithHead = (value) => [{ headers: {} }, { waitFor: held.promise }, batchOf(value)];
    server.script.query = () => server.flightInfoFor({
      // The fourth answers nothing, not even its head, until the gate opens.
      endpoints: [[batchOf(1)], heldWithHead(2), heldWithHead(3), [{ waitFor: held.promise }, batchOf(4)]],
    });
    const client = await connect(server, { maxConcurrentStreams: 3 });
    const cursor = await client.feedQuery('q');
    assert.deepEqual(values(await cursor.next()), [1]);
    // Reads the first stream's end, which opens the fourth endpoint's, and
    // waits for the second stream.
    const waiting = cursor.next();
    const records = await server.waitFor('DoGet', 4);
    await cursor.close();
    assert.equal(await waiting, null);
    assert.deepEqual(await doneStates(records.slice(1)), ['cancelled', 'cancelled', 'cancelled']);
    assert.equal(await cursor.next(), null);
  });

  test('an aborted next() that waits for a stream being opened closes the cursor', async (t) => {
    const server = await withTestServer(t);
    const held = gate();
    t.after(() => held.open());
    // The second endpoint's answer never starts: its DoGet has no head.
    server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(1)], [{ waitFor: held.promise }, batchOf(2)]] });
    const client = await connect(server, { maxConcurrentStreams: 1 });
    const cursor = await client.feedQuery('q');
    assert.deepEqual(values(await cursor.next()), [1]);
    const controller = new AbortController();
    const waiting = cursor.next({ signal: controller.signal });
    const [, second] = await server.waitFor('DoGet', 2);
    controller.abort();
    await assert.rejects(waiting, { name: 'AbortError' });
    assert.equal((await settlesWithin(second.done, 5000, 'the second DoGet ends')).state, 'cancelled');
    assert.equal(await cursor.next(), null);
  });

  const defaults = [
    { name: 'without the option a cursor opens every stream at once, as before', options: {}, endpoints: 6, opened: 6 },
    { name: 'with followLocations a cursor opens four', options: { followLocations: true }, endpoints: 6, opened: 4 },
  ];
  for (const { name, options, endpoints, opened } of defaults) {
    test(name, async (t) => {
      const server = await withTestServer(t);
      server.script.query = () => server.flightInfoFor({ endpoints: Array.from({ length: endpoints }, (_, i) => [batchOf(i)]) });
      const client = await connect(server, options);
      const cursor = await client.feedQuery('q');
      assert.equal(server.counts.DoGet, opened);
      assert.deepEqual((await drain(cursor, (r) => r.rows.map((row) => row.v))).flat(), Array.from({ length: endpoints }, (_, i) => i));
    });
  }
});
