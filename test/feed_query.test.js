'use strict';

// The streaming cursor against the scriptable test server: order of
// endpoints and batches, end of results, failures of one stream, locking,
// what each buffer holds, back-pressure and release of the streams.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const arrow = require('apache-arrow');

const { connect } = require('./support/client');
const { FeedQuery } = require('..');
const { withTestServer, gate } = require('./support/flight_server');
const { toFlightData } = require('./server');
const results = require('./support/results');
const { settlesWithin } = require('./support/wait');
const { collectUntil } = require('./support/gc');
const { batchOf } = require('./support/arrow_types');

const SCHEMA = batchOf(0).schema;

const valuesOf = ({ table }) => Array.from(table.getChild('v').toArray());
const values = (buffer) => valuesOf(results.readResult(buffer));

// Reads the cursor to its end and gives each buffer's values.
const drain = (cursor) => results.drain(cursor, valuesOf);

async function cursorOver(t, content, options) {
  const server = await withTestServer(t, options);
  server.script.query = () => server.flightInfoFor(content);
  const client = await connect(server);
  const cursor = await client.feedQuery('SELECT v');
  return { server, client, cursor };
}

describe('order of batches', () => {
  test('endpoints are read from the first to the last, each to its end, batches in arrival order', async (t) => {
    const { server, cursor } = await cursorOver(t, {
      endpoints: [[batchOf(1, 2), batchOf(3)], [batchOf(4), batchOf(5, 6)], [batchOf(7)]],
    });
    assert.equal(server.counts.DoGet, 3, 'every stream is open before the first next()');
    assert.deepEqual(await drain(cursor), [[1, 2], [3], [4], [5, 6], [7]]);
  });

  const schemaOnly = () => toFlightData(batchOf(1)).filter((message) => message.kind === 'Schema');
  const ends = [
    ['a FlightInfo without endpoints', () => ({ endpoints: [], schema: SCHEMA })],
    ['an endpoint that sends only its schema', () => ({ endpoints: [schemaOnly()], schema: SCHEMA })],
    ['endpoints that send no message', () => ({ endpoints: [{ steps: [], headers: {} }, []], schema: SCHEMA })],
  ];
  for (const [name, content] of ends) {
    test(`${name}: the first next() gives null`, async (t) => {
      const { cursor } = await cursorOver(t, content());
      assert.equal(await cursor.next(), null);
    });
  }

  test('a zero-row batch the server sends comes out as a buffer of its own', async (t) => {
    const { cursor } = await cursorOver(t, [batchOf(1), batchOf(), batchOf(2)]);
    const buffers = [await cursor.next(), await cursor.next(), await cursor.next()];
    assert.deepEqual(buffers.map((b) => Buffer.isBuffer(b)), [true, true, true]);
    assert.deepEqual(buffers.map(values), [[1], [], [2]]);
    assert.equal(results.readResult(buffers[1]).schema.fields[0].name, 'v');
    assert.equal(await cursor.next(), null);
  });

  test('once exhausted, next() keeps giving null without contacting the server', async (t) => {
    const { server, cursor } = await cursorOver(t, [batchOf(1)]);
    assert.deepEqual(await drain(cursor), [[1]]);
    const calls = server.requests.length;
    await server.stop();
    for (let i = 0; i < 3; i++) assert.equal(await cursor.next(), null);
    assert.equal(server.requests.length, calls);
  });

  test('calls issued together get consecutive batches in call order, and null once none is left', async (t) => {
    const batches = Array.from({ length: 8 }, (_, i) => batchOf(i));
    const { cursor } = await cursorOver(t, { endpoints: [batches.slice(0, 5), batches.slice(5)] });
    const [first, second] = await Promise.all([cursor.next(), cursor.next()]);
    assert.deepEqual([values(first), values(second)], [[0], [1]]);
    const rest = await Promise.all(Array.from({ length: 8 }, () => cursor.next()));
    assert.deepEqual(rest.map((b) => (b === null ? null : values(b))), [[2], [3], [4], [5], [6], [7], null, null]);
  });
});

describe('a failing stream', () => {
  test('rejects the call that meets the failure; the next call goes on with the remaining streams', async (t) => {
    const { cursor } = await cursorOver(t, {
      endpoints: [
        [batchOf(1), batchOf(2), { status: { code: 'UNAVAILABLE', details: 'endpoint gone' } }],
        [batchOf(3)],
      ],
    });
    assert.deepEqual(values(await cursor.next()), [1]);
    assert.deepEqual(values(await cursor.next()), [2]);
    await assert.rejects(cursor.next(), (error) => {
      assert.match(error.message, /^failed to read next batch from server: .*endpoint gone/);
      assert.equal(error.code, 'GenericFailure');
      return true;
    });
    assert.deepEqual(values(await cursor.next()), [3]);
    assert.equal(await cursor.next(), null);
  });

  test('a failure of the last stream is followed by null', async (t) => {
    const { cursor } = await cursorOver(t, [batchOf(1), { status: { code: 'INTERNAL', details: 'broke' } }]);
    assert.deepEqual(values(await cursor.next()), [1]);
    await assert.rejects(cursor.next(), /^Error: failed to read next batch from server: .*broke/);
    assert.equal(await cursor.next(), null);
  });

  test('a malformed message fails its stream with the decoder\'s reason', async (t) => {
    const { cursor } = await cursorOver(t, {
      endpoints: [[Buffer.from([0x0a, 0x05, 0x01])], [batchOf(9)]],
      schema: SCHEMA,
    });
    await assert.rejects(cursor.next(), /^Error: failed to read next batch from server: /);
    assert.deepEqual(values(await cursor.next()), [9]);
    assert.equal(await cursor.next(), null);
  });

  test('a DoGet refused while the cursor is made rejects feedQuery and leaves the client usable', async (t) => {
    const server = await withTestServer(t);
    const never = gate();
    t.after(() => never.open());
    server.script.query = () => server.flightInfoFor({
      endpoints: [[batchOf(1), { waitFor: never.promise }], { status: { code: 'NOT_FOUND', details: 'no such ticket' } }],
    });
    const client = await connect(server);
    await assert.rejects(client.feedQuery('SELECT v'), /^Error: do_get_request: .*no such ticket/);
    const first = server.requestsOf('DoGet')[0];
    await settlesWithin(first.done, 5000, 'closing the first stream');
    assert.equal(first.state, 'cancelled', 'the stream opened before the failure is closed');
    server.script.query = () => server.flightInfoFor([batchOf(5)]);
    assert.deepEqual(await drain(await client.feedQuery('SELECT v')), [[5]]);
  });

  test('a refused statement rejects feedQuery with the query error', async (t) => {
    const server = await withTestServer(t);
    server.script.query = { status: { code: 'INVALID_ARGUMENT', details: 'syntax error' } };
    const client = await connect(server);
    await assert.rejects(client.feedQuery('SELEC'), /^Error: failed to execute query: .*syntax error/);
    assert.equal(server.counts.DoGet, 0);
  });
});

describe('locks', () => {
  test('an open, unread cursor leaves the client free for a query', async (t) => {
    const { server, client, cursor } = await cursorOver(t, [batchOf(1), batchOf(2)]);
    server.script.query = () => server.flightInfoFor([batchOf(8)]);
    const result = await settlesWithin(client.query('SELECT 8'), 5000, 'query beside an open cursor');
    assert.deepEqual(values(result), [8]);
    assert.deepEqual(await drain(cursor), [[1], [2]]);
  });

  test('cursors of one client are read at the same time: a waiting stream holds up only its own cursor', async (t) => {
    const server = await withTestServer(t);
    const held = gate();
    const client = await connect(server);
    server.script.query = () => server.flightInfoFor([batchOf(1), { waitFor: held.promise }, batchOf(2)]);
    const slow = await client.feedQuery('slow');
    server.script.query = () => server.flightInfoFor([batchOf(10), batchOf(20)]);
    const fast = await client.feedQuery('fast');

    assert.deepEqual(values(await slow.next()), [1]);
    const slowStream = server.requestsOf('DoGet')[0];
    let settled = false;
    const waiting = slow.next();
    waiting.then(() => { settled = true; }, () => { settled = true; });
    assert.deepEqual(await settlesWithin(drain(fast), 5000, 'the other cursor'), [[10], [20]]);
    assert.equal(slowStream.written, 2, 'the held stream has sent its schema and first batch only');
    assert.equal(settled, false, 'the held cursor gave nothing while its stream sent nothing');
    held.open();
    assert.deepEqual(values(await waiting), [2]);
    assert.equal(await slow.next(), null);
  });
});

describe('buffers', () => {
  test('each buffer is a whole IPC file with its batch\'s schema and the dictionary it needs', async (t) => {
    const dictionaryType = new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32());
    const first = new arrow.Table({
      d: arrow.vectorFromArray(['x', 'y', 'x'], dictionaryType),
      n: arrow.vectorFromArray([1.5, null, 3], new arrow.Float64()),
    });
    const secondColumns = new arrow.Table({
      d: arrow.vectorFromArray(['p', 'q'], dictionaryType),
      n: arrow.vectorFromArray([null, 4], new arrow.Float64()),
    });
    // One stream, two batches, the second with a replacement dictionary.
    const second = new arrow.RecordBatch(first.schema, secondColumns.batches[0].data);
    const { cursor } = await cursorOver(t, new arrow.Table([first.batches[0], second]));

    const expected = [
      { d: ['x', 'y', 'x'], n: [1.5, null, 3] },
      { d: ['p', 'q'], n: [null, 4] },
    ];
    for (const want of expected) {
      const buffer = await cursor.next();
      assert.equal(buffer.subarray(0, 6).toString('latin1'), 'ARROW1');
      assert.equal(buffer.subarray(buffer.length - 6).toString('latin1'), 'ARROW1');
      const { table } = results.readResult(buffer);
      assert.equal(table.batches.length, 1);
      assert.ok(arrow.DataType.isDictionary(table.schema.fields[0].type));
      assert.deepEqual(table.schema.fields.map((f) => f.name), ['d', 'n']);
      assert.deepEqual({ d: [...table.getChild('d')], n: [...table.getChild('n')] }, want);
    }
    assert.equal(await cursor.next(), null);
  });

  test('a batch keeps its own field names when they differ from the FlightInfo\'s', async (t) => {
    const other = arrow.tableFromArrays({ w: Int32Array.from([5]) });
    const { cursor } = await cursorOver(t, { endpoints: [other], schema: SCHEMA });
    const { table } = results.readResult(await cursor.next());
    assert.deepEqual(table.schema.fields.map((f) => [f.name, String(f.type)]), [['w', 'Int32']]);
    assert.deepEqual(Array.from(table.getChild('w').toArray()), [5]);
    assert.equal(await cursor.next(), null);
  });
});

describe('reading on demand', () => {
  test('nothing is read ahead: an unread stream stays held back by flow control', async (t) => {
    // 8 MiB a message, far beyond what the transport takes in unread.
    const big = arrow.tableFromArrays({ v: new Int32Array(2 * 1024 * 1024).fill(7) }).batches[0];
    const messages = 10;
    const { server, cursor } = await cursorOver(t, new arrow.Table(Array(messages).fill(big)));
    const record = server.last('DoGet');
    // Meanwhile the module reads a stream of the same size to its end for a
    // client of its own: whatever it might read ahead for the unread cursor,
    // it has had every chance to.
    const readAnotherStream = async () => {
      const other = await (await connect(server)).feedQuery('SELECT v');
      let count = 0;
      while (await other.next() !== null) count += 1;
      assert.equal(count, messages);
    };
    await readAnotherStream();
    assert.ok(record.flushed <= 4, `unread cursor let ${record.flushed} of ${record.written} messages through`);
    const buffer = await cursor.next();
    assert.equal(results.readResult(buffer).table.numRows, big.numRows);
    await readAnotherStream();
    assert.ok(record.flushed < messages, `one next() pulled ${record.flushed} messages`);
    let count = 1;
    while (await cursor.next() !== null) count += 1;
    assert.equal(count, messages);
    assert.equal(record.flushed, record.written);
  });

  test('next() gives what has arrived without waiting for later messages', async (t) => {
    const held = gate();
    const { cursor } = await cursorOver(t, [batchOf(1), { waitFor: held.promise }, batchOf(2)]);
    assert.deepEqual(values(await settlesWithin(cursor.next(), 5000, 'the first batch')), [1]);
    held.open();
    assert.deepEqual(values(await cursor.next()), [2]);
    assert.equal(await cursor.next(), null);
  });

  test('small batches come out in order and none is left behind, wherever the server pauses', async (t) => {
    // A cursor reads small messages several ahead and next() starts reading
    // again only once some are taken: pauses before, at and after those
    // bounds must neither stall a next() nor lose or repeat a batch.
    const server = await withTestServer(t);
    const client = await connect(server);
    const count = 60;
    for (const pause of [1, 15, 16, 17, 24, 25, 26, 32, 33, 59]) {
      const held = gate();
      const batches = Array.from({ length: count }, (_, i) => batchOf(i));
      server.script.query = () => server.flightInfoFor([...batches.slice(0, pause), { waitFor: held.promise },
        ...batches.slice(pause)]);
      const cursor = await client.feedQuery('SELECT v');
      const got = [];
      for (let i = 0; i < pause; i += 1) got.push(...values(await settlesWithin(cursor.next(), 5000, `batch ${i}`)));
      const waiting = cursor.next();
      held.open();
      got.push(...values(await settlesWithin(waiting, 5000, `the batch after the pause at ${pause}`)));
      for (let i = pause + 1; i < count; i += 1) got.push(...values(await settlesWithin(cursor.next(), 5000, `batch ${i}`)));
      assert.equal(await cursor.next(), null);
      assert.deepEqual(got, batches.map((_, i) => i), `pause after ${pause} batches`);
    }
  });
});

describe('lifetime', () => {
  test('collecting an unfinished cursor cancels its DoGet calls', async (t) => {
    const server = await withTestServer(t);
    const held = gate();
    t.after(() => held.open());
    server.script.query = () => server.flightInfoFor({
      endpoints: [[batchOf(1), { waitFor: held.promise }, batchOf(2)], [batchOf(3), { waitFor: held.promise }]],
    });
    const client = await connect(server);
    // The cursor lives only inside this function, so nothing refers to it
    // once it returns.
    await (async () => {
      const cursor = await client.feedQuery('SELECT v');
      assert.deepEqual(values(await cursor.next()), [1]);
    })();
    const streams = server.requestsOf('DoGet');
    assert.equal(streams.length, 2);
    assert.deepEqual(streams.map((r) => r.state), ['open', 'open']);
    await collectUntil(Promise.all(streams.map((r) => r.done)), 'the collected cursor\'s streams to end');
    assert.deepEqual(streams.map((r) => r.state), ['cancelled', 'cancelled']);
    // The client is unaffected.
    server.script.query = () => server.flightInfoFor([batchOf(4)]);
    assert.deepEqual(await drain(await client.feedQuery('SELECT v')), [[4]]);
  });
  test('a cursor whose next() is pending is not collected under it', async (t) => {
    const server = await withTestServer(t);
    const held = gate();
    t.after(() => held.open());
    server.script.query = () => server.flightInfoFor([batchOf(1), { waitFor: held.promise }, batchOf(2)]);
    const client = await connect(server);
    // Only the pending Promise leaves this function, not the cursor (a
    // WeakRef does not keep it).
    const pending = await (async () => {
      const cursor = await client.feedQuery('SELECT v');
      assert.deepEqual(values(await cursor.next()), [1]);
      return { next: cursor.next(), cursor: new WeakRef(cursor) };
    })();
    // A cursor of the same client left with nothing pending: its stream ends
    // once it is collected, which shows that a collection has run.
    await (async () => {
      const cursor = await client.feedQuery('SELECT v');
      assert.deepEqual(values(await cursor.next()), [1]);
    })();
    const [stream, dropped] = server.requestsOf('DoGet');
    await collectUntil(dropped.done, 'the dropped cursor\'s stream to end');
    // A call sent after the collection: whatever the collection did to the
    // other stream reached the server before it, on the same connection.
    await client.getCatalogs();
    assert.equal(dropped.state, 'cancelled');
    assert.equal(stream.state, 'open', 'the stream behind the pending call is still open');
    held.open();
    assert.deepEqual(values(await pending.next), [2]);
    // Its stream ends here rather than with the process, unless a collection
    // has ended it meanwhile.
    const cursor = pending.cursor.deref();
    if (cursor) assert.equal(await cursor.next(), null);
  });
});

describe('async iteration', () => {
  test('for await yields every batch in order and ends where next() gives null', async (t) => {
    const { cursor } = await cursorOver(t, { endpoints: [[batchOf(1), batchOf(2)], [batchOf(3)]] });
    const seen = [];
    for await (const buffer of cursor) {
      assert.ok(Buffer.isBuffer(buffer));
      seen.push(values(buffer));
    }
    assert.deepEqual(seen, [[1], [2], [3]]);
    assert.equal(await cursor.next(), null);
  });

  test('an empty result runs the loop body never', async (t) => {
    const { cursor } = await cursorOver(t, { endpoints: [], schema: SCHEMA });
    let bodies = 0;
    for await (const buffer of cursor) bodies += buffer.length;
    assert.equal(bodies, 0);
  });

  test('breaking out early closes the cursor: later next() calls resolve null', async (t) => {
    const { cursor } = await cursorOver(t, [batchOf(1), batchOf(2), batchOf(3)]);
    for await (const buffer of cursor) {
      assert.deepEqual(values(buffer), [1]);
      break;
    }
    assert.equal(await cursor.next(), null);
    const rest = [];
    for await (const buffer of cursor) rest.push(values(buffer));
    assert.deepEqual(rest, []);
  });

  test('a failing stream throws out of the loop; a new loop goes on with the other streams', async (t) => {
    const { cursor } = await cursorOver(t, {
      endpoints: [[batchOf(1), { status: { code: 'ABORTED', details: 'cut off' } }], [batchOf(2)]],
    });
    const seen = [];
    await assert.rejects(async () => {
      for await (const buffer of cursor) seen.push(values(buffer));
    }, /^Error: failed to read next batch from server: .*cut off/);
    assert.deepEqual(seen, [[1]]);
    for await (const buffer of cursor) seen.push(values(buffer));
    assert.deepEqual(seen, [[1], [2]]);
  });

  test('the iterator is a non-enumerable symbol-keyed method of the prototype', () => {
    const descriptor = Object.getOwnPropertyDescriptor(FeedQuery.prototype, Symbol.asyncIterator);
    assert.equal(typeof descriptor.value, 'function');
    assert.equal(descriptor.enumerable, false);
    assert.deepEqual(Object.keys(FeedQuery.prototype), ['close', 'next']);
  });
});

describe('surface', () => {
  test('feedQuery with a non-string sql throws synchronously and sends nothing', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    for (const sql of [42, undefined, null, { toString: () => 'SELECT 1' }]) {
      let result;
      assert.throws(() => { result = client.feedQuery(sql); }, /to a string$/);
      assert.equal(result, undefined);
    }
    assert.equal(server.counts.GetFlightInfo, 0);
  });

  test('FeedQuery cannot be constructed, and next() refuses a foreign receiver', () => {
    assert.throws(() => new FeedQuery(), /^Error: Class contains no `constructor`, can not new it!$/);
    for (const receiver of [{}, Object.create(FeedQuery.prototype), null]) {
      assert.throws(() => FeedQuery.prototype.next.call(receiver),
        { message: 'Failed to unwrap exclusive reference of `FeedQuery` type from napi value' });
    }
  });

  test('next() takes options or nothing (undefined, null) and ignores further arguments', async (t) => {
    const { cursor } = await cursorOver(t, [batchOf(1), batchOf(2)]);
    assert.deepEqual(values(await cursor.next({}, 'extra', 2)), [1]);
    assert.deepEqual(values(await cursor.next(undefined)), [2]);
    assert.equal(await cursor.next(null), null);
  });

  test('preparedFeedQuery binds the parameters and gives a cursor over the result', async (t) => {
    const server = await withTestServer(t);
    server.script.preparedQuery = () => server.flightInfoFor({ endpoints: [[batchOf(1), batchOf(2)], [batchOf(3)]] });
    const client = await connect(server);
    const cursor = await client.preparedFeedQuery('SELECT v WHERE id = ? AND name = ?', [['id', '7'], ['name', 'seven']]);
    assert.equal(server.last('GetFlightInfo').command.type, 'CommandPreparedStatementQuery');
    assert.equal(server.requestsOf('DoAction')[0].command.message.query, 'SELECT v WHERE id = ? AND name = ?');
    assert.deepEqual(await drain(cursor), [[1], [2], [3]]);
  });
});
