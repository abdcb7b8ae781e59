'use strict';

// close() of clients and cursors, and what `await using` and leaving a
// for-await loop early do with them: calls made before close() run to their
// end, calls made after it are refused without a request, and open streams
// are cancelled so that the server sees them end.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');

const { connect } = require('./support/client');
const { withTestServer, gate, holdAnswers } = require('./support/flight_server');
const { readResult } = require('./support/results');
const { batchOf } = require('./support/arrow_types');
const { settlesWithin } = require('./support/wait');

const CLOSED = { message: 'client is closed', code: 'GenericFailure' };

// A server whose statement answers with `endpoints` (each a list of steps
// or batches) and a client of it.
async function serverAndClient(t, endpoints) {
  const server = await withTestServer(t);
  if (endpoints) server.script.query = () => server.flightInfoFor({ endpoints });
  return { server, client: await connect(server) };
}

// Every method of a client that sends a request, called after close().
const CALLS = [
  ['query', (c) => c.query('SELECT 1')],
  ['feedQuery', (c) => c.feedQuery('SELECT 1')],
  ['preparedQuery', (c) => c.preparedQuery('SELECT ?', [['id', '1']])],
  ['preparedFeedQuery', (c) => c.preparedFeedQuery('SELECT ?', [['id', '1']])],
  ['prepare', (c) => c.prepare('SELECT 1')],
  ['getCatalogs', (c) => c.getCatalogs()],
  ['getDbSchemas', (c) => c.getDbSchemas({})],
  ['getTables', (c) => c.getTables({})],
  ['getTableTypes', (c) => c.getTableTypes()],
];

describe('client.close()', () => {
  test('calls made before it run to their end in their turn; it resolves after them', async (t) => {
    const { server, client } = await serverAndClient(t);
    const slow = holdAnswers(server, 'query');
    const order = [];
    const first = client.query('SELECT 1').then((b) => { order.push('query'); return b; });
    const second = client.getCatalogs().then((b) => { order.push('getCatalogs'); return b; });
    const closing = client.close().then(() => order.push('close'));
    await server.waitFor('GetFlightInfo');
    slow.open();
    assert.equal(readResult(await first).rows.length, 3);
    assert.deepEqual(readResult(await second).rows.map((r) => r.catalog_name), ['main', 'archive']);
    await closing;
    assert.deepEqual(order, ['query', 'getCatalogs', 'close']);
  });

  for (const [name, call] of CALLS) {
    test(`${name} after close() rejects at once with "client is closed" and sends nothing`, async (t) => {
      const { server, client } = await serverAndClient(t);
      const closing = client.close();
      await assert.rejects(call(client), CLOSED);
      await closing;
      await assert.rejects(call(client), CLOSED);
      assert.equal(server.requests.length, 0);
    });
  }

  test('a second close() resolves at once, and so does [Symbol.asyncDispose]', async (t) => {
    const { server, client } = await serverAndClient(t);
    const slow = holdAnswers(server, 'query');
    const pending = client.query('SELECT 1');
    const first = client.close();
    let firstDone = false;
    first.then(() => { firstDone = true; });
    await server.waitFor('GetFlightInfo');
    // The first close still waits for the query; the second does not.
    assert.equal(await client.close(), undefined);
    assert.equal(await client[Symbol.asyncDispose](), undefined);
    assert.equal(firstDone, false);
    slow.open();
    await pending;
    await first;
  });

  test('closes the client\'s open cursors: their streams are cancelled and next() resolves null', async (t) => {
    const never = gate();
    const { server, client } = await serverAndClient(t, [[batchOf(1), { waitFor: never.promise }],
      [batchOf(2), { waitFor: never.promise }]]);
    const cursor = await client.feedQuery('SELECT 1');
    assert.deepEqual(readResult(await cursor.next()).rows, [{ v: 1 }]);
    const waiting = cursor.next();
    await client.close();
    assert.equal(await waiting, null, 'the pending next() settled before close() resolved');
    assert.equal(await cursor.next(), null);
    for (const stream of server.requestsOf('DoGet')) {
      assert.equal((await settlesWithin(stream.done, 2000, 'the DoGet stream')).state, 'cancelled');
    }
  });

  test('closes the client\'s prepared statements on the server', async (t) => {
    const { server, client } = await serverAndClient(t);
    const statement = await client.prepare('SELECT ?');
    assert.equal(server.preparedStatements.size, 1);
    await client.close();
    assert.equal(server.preparedStatements.size, 0);
    const closes = server.requestsOf('DoAction').filter((r) => r.action.type === 'ClosePreparedStatement');
    assert.equal(closes.length, 1);
    await assert.rejects(statement.query([['id', '1']]), { message: 'prepared statement is closed' });
  });

  test('a cursor opened before close() and read after it resolves null without a request', async (t) => {
    const { server, client } = await serverAndClient(t, [[batchOf(1)]]);
    const cursor = await client.feedQuery('SELECT 1');
    await client.close();
    assert.equal(await cursor.next(), null);
    assert.equal(server.counts.DoGet, 1);
  });
});

describe('cursor.close()', () => {
  test('cancels the open streams at once; a pending next() settles first, later ones resolve null', async (t) => {
    const never = gate();
    const { server, client } = await serverAndClient(t, [[batchOf(1), { waitFor: never.promise }],
      [batchOf(2), { waitFor: never.promise }]]);
    const cursor = await client.feedQuery('SELECT 1');
    assert.deepEqual(readResult(await cursor.next()).rows, [{ v: 1 }]);
    const pending = cursor.next();
    let pendingSettled = false;
    pending.then(() => { pendingSettled = true; });
    await cursor.close();
    assert.equal(pendingSettled, true, 'the pending next() settled before close() resolved');
    assert.equal(await pending, null);
    assert.equal(await cursor.next(), null);
    const states = await Promise.all(server.requestsOf('DoGet').map((r) => settlesWithin(r.done, 2000, 'a DoGet')));
    assert.deepEqual(states.map((r) => r.state), ['cancelled', 'cancelled']);
    // The client itself is untouched.
    assert.equal(readResult(await client.getCatalogs()).rows.length, 2);
  });

  test('twice, and through [Symbol.asyncDispose], is harmless', async (t) => {
    const { client } = await serverAndClient(t, [[batchOf(1)]]);
    const cursor = await client.feedQuery('SELECT 1');
    await Promise.all([cursor.close(), cursor.close(), cursor[Symbol.asyncDispose]()]);
    assert.equal(await cursor.next(), null);
  });
});

describe('leaving for await early', () => {
  const exits = [
    ['break', async (cursor) => { for await (const b of cursor) { assert.ok(b); break; } }],
    ['return', async (cursor) => {
      await (async () => { for await (const b of cursor) { assert.ok(b); return; } })();
    }],
    ['a throw in the body', async (cursor) => {
      await assert.rejects(async () => { for await (const b of cursor) { assert.ok(b); throw new Error('stop'); } },
        /stop/);
    }],
  ];
  for (const [how, leave] of exits) {
    test(`by ${how} cancels the streams at once, with the cursor still referenced`, async (t) => {
      const never = gate();
      const { server, client } = await serverAndClient(t, [[batchOf(1), batchOf(2), { waitFor: never.promise }]]);
      const cursor = await client.feedQuery('SELECT 1');
      await leave(cursor);
      const stream = server.last('DoGet');
      assert.equal((await settlesWithin(stream.done, 2000, 'the cancellation of the DoGet')).state, 'cancelled');
      assert.equal(await cursor.next(), null);
    });
  }
});
