'use strict';

// Transactions as the server sees them: the SqlInfo check, BeginTransaction,
// the transaction id in every command made inside, EndTransaction for
// commit, rollback and disposal, and what becomes of calls once it ended.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');

const { connect, roundTripElsewhere } = require('./support/client');
const { withTestServer, gate } = require('./support/flight_server');
const { rejectsWith } = require('./support/errors');
const { drain } = require('./support/results');
const { collectUntil } = require('./support/gc');
const flight = require('./server');

const FLIGHT_SQL_SERVER_TRANSACTION = 8;

const text = (bytes) => Buffer.from(bytes).toString('latin1');
const actions = (server, type) => server.requestsOf('DoAction').filter((r) => r.action.type === type);
const ends = (server) => actions(server, 'EndTransaction').map((r) => [text(r.command.message.transaction_id), r.command.message.action]);

async function begun(t) {
  const server = await withTestServer(t);
  const client = await connect(server);
  const transaction = await client.beginTransaction();
  server.clear();
  return { server, client, transaction };
}

describe('beginTransaction', () => {
  test('asks the SqlInfo for transactions once per client, then sends BeginTransaction and keeps its id', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const transaction = await client.beginTransaction();
    assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet', 'DoAction']);
    const [info] = server.requestsOf('GetFlightInfo');
    assert.equal(info.command.type, 'CommandGetSqlInfo');
    assert.deepEqual(info.command.message.info, [FLIGHT_SQL_SERVER_TRANSACTION]);
    const [begin] = actions(server, 'BeginTransaction');
    assert.equal(begin.command.type, 'ActionBeginTransactionRequest');
    assert.deepEqual(begin.command.message, {});
    assert.ok(Buffer.isBuffer(transaction.transactionId));
    assert.equal(text(transaction.transactionId), 'transaction-1');

    const second = await client.beginTransaction();
    assert.deepEqual(server.requests.slice(3).map((r) => r.method), ['DoAction']);
    assert.equal(text(second.transactionId), 'transaction-2');
    assert.equal(server.transactions.get('transaction-2').state, 'open');
  });

  // The server's SqlInfo decides only when it says "none" as an integer;
  // whatever else it answers, the server is asked to begin.
  const sqlInfo = [
    { what: 'says none', info: new Map([[8, 0]]), refused: true },
    { what: 'says none as a bigint', info: new Map([[8, 0n]]), refused: true },
    { what: 'says transactions', info: new Map([[8, 1]]), refused: false },
    { what: 'says savepoints', info: new Map([[8, 2]]), refused: false },
    { what: 'leaves the code out', info: new Map([[0, 'x']]), refused: false },
    { what: 'gives another kind of value', info: new Map([[8, 'yes']]), refused: false },
  ];
  for (const { what, info, refused } of sqlInfo) {
    test(`a server whose SqlInfo ${what}: ${refused ? 'refused without BeginTransaction, every time' : 'asked to begin'}`, async (t) => {
      const server = await withTestServer(t);
      server.defaults.sqlInfo = info;
      const client = await connect(server);
      if (refused) {
        await rejectsWith(client.beginTransaction(), 'transactions not supported by the server');
        await rejectsWith(client.beginTransaction(), 'transactions not supported by the server');
        assert.equal(actions(server, 'BeginTransaction').length, 0);
        assert.equal(server.counts.GetFlightInfo, 1);
      } else {
        await client.beginTransaction();
        assert.equal(actions(server, 'BeginTransaction').length, 1);
      }
    });
  }

  const unreadable = [
    { what: 'refuses GetSqlInfo', script: (server) => { server.script.getSqlInfo = flight.status('UNIMPLEMENTED', 'no SqlInfo'); } },
    {
      what: 'answers SqlInfo in another shape',
      script: (server) => { server.script.getSqlInfo = () => server.flightInfoFor(server.defaults.table); },
    },
  ];
  for (const { what, script } of unreadable) {
    test(`a server that ${what} is asked to begin all the same`, async (t) => {
      const server = await withTestServer(t);
      script(server);
      const client = await connect(server);
      await client.beginTransaction();
      assert.equal(actions(server, 'BeginTransaction').length, 1);
    });
  }

  const failed = (cause) => `failed to begin transaction: IpcError(${JSON.stringify(cause)})`;
  const failures = [
    { what: 'no Result', answer: [], message: failed('the server answered BeginTransaction without a result') },
    { what: 'an empty id', answer: [flight.actionResult('ActionBeginTransactionResult', {})], message: failed('the server began a transaction without an id') },
    {
      what: 'a Result of another type',
      answer: [flight.actionResult('ActionCreatePreparedStatementResult', {})],
      message: failed('the result of BeginTransaction holds type.googleapis.com/arrow.flight.protocol.sql.ActionCreatePreparedStatementResult, '
        + 'not type.googleapis.com/arrow.flight.protocol.sql.ActionBeginTransactionResult'),
    },
    { what: 'a status', answer: flight.status('UNAVAILABLE', 'busy'), message: /^failed to begin transaction: IpcError\("Status \{ code: Unavailable, message: \\"busy\\", / },
  ];
  for (const { what, answer, message } of failures) {
    test(`a BeginTransaction answered with ${what} rejects`, async (t) => {
      const server = await withTestServer(t);
      server.script.beginTransaction = answer;
      const client = await connect(server);
      await rejectsWith(client.beginTransaction(), message);
    });
  }
});

describe('inside a transaction', () => {
  // Each call and the request that must carry the transaction's id.
  const calls = [
    ['query', (tx) => tx.query('SELECT 1'), 'GetFlightInfo', 'CommandStatementQuery', { query: 'SELECT 1' }],
    ['feedQuery', async (tx) => drain(await tx.feedQuery('SELECT 2')), 'GetFlightInfo', 'CommandStatementQuery', { query: 'SELECT 2' }],
    ['executeUpdate', (tx) => tx.executeUpdate('DELETE FROM t'), 'DoPut', 'CommandStatementUpdate', { query: 'DELETE FROM t' }],
    ['prepare', (tx) => tx.prepare('SELECT ?'), 'DoAction', 'ActionCreatePreparedStatementRequest', { query: 'SELECT ?' }],
  ];
  for (const [name, call, method, type, fields] of calls) {
    test(`${name} carries the transaction id; the client's own ${name} none`, async (t) => {
      const { server, client, transaction } = await begun(t);
      await call(transaction);
      const inside = server.requestsOf(method)[0];
      assert.equal(inside.command.type, type);
      assert.deepEqual({ ...inside.command.message, transaction_id: text(inside.command.message.transaction_id) },
        { ...fields, transaction_id: 'transaction-1' });
      server.clear();
      await call(client);
      const outside = server.requestsOf(method)[0];
      assert.equal(outside.command.type, type);
      assert.equal('transaction_id' in outside.command.message, false);
    });
  }

  test('a statement prepared inside executes by its handle, which is the server\'s to tie to the transaction', async (t) => {
    const { server, transaction } = await begun(t);
    const statement = await transaction.prepare('UPDATE t SET name = ? WHERE id = ?');
    assert.equal(await statement.executeUpdate({ id: 1, name: 'x' }), 1);
    const put = server.last('DoPut');
    assert.equal(put.command.type, 'CommandPreparedStatementUpdate');
    assert.equal(text(put.command.message.prepared_statement_handle), 'prepared-1');
  });

  test('the calls take call options: one aborted before it is made sends nothing and leaves the transaction open', async (t) => {
    const { server, transaction } = await begun(t);
    const controller = new AbortController();
    controller.abort();
    for (const call of [() => transaction.query('SELECT 1', { signal: controller.signal }),
      () => transaction.commit({ signal: controller.signal }), () => transaction.rollback({ signal: controller.signal })]) {
      await assert.rejects(call(), { name: 'AbortError' });
    }
    await roundTripElsewhere(t);
    assert.equal(server.requests.length, 0);
    await transaction.commit();
    assert.deepEqual(ends(server), [['transaction-1', 'END_TRANSACTION_COMMIT']]);
  });
});

describe('ending a transaction', () => {
  const endings = [
    ['commit', (tx) => tx.commit(), 'END_TRANSACTION_COMMIT', 'committed', 'transaction is committed'],
    ['rollback', (tx) => tx.rollback(), 'END_TRANSACTION_ROLLBACK', 'rolled back', 'transaction is rolled back'],
    ['[Symbol.asyncDispose]', (tx) => tx[Symbol.asyncDispose](), 'END_TRANSACTION_ROLLBACK', 'rolled back', 'transaction is rolled back'],
  ];
  for (const [name, end, action, state, refusal] of endings) {
    test(`${name} sends EndTransaction ${action}; later calls reject at once with "${refusal}", nothing sent`, async (t) => {
      const { server, client, transaction } = await begun(t);
      assert.equal(await end(transaction), undefined);
      assert.deepEqual(ends(server), [['transaction-1', action]]);
      assert.equal(server.transactions.get('transaction-1').state, state);
      server.clear();
      const later = [
        transaction.query('SELECT 1'), transaction.feedQuery('SELECT 1'), transaction.executeUpdate('DELETE FROM t'),
        transaction.prepare('SELECT 1'), transaction.commit(), transaction.rollback(),
      ];
      for (const call of later) await rejectsWith(call, refusal);
      // Disposing an ended transaction does nothing at all.
      assert.equal(await transaction[Symbol.asyncDispose](), undefined);
      await client.getTableTypes();
      assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet']);
    });
  }

  test('calls made before the end run first, in order; calls made after it reject without waiting for it', async (t) => {
    const { server, transaction } = await begun(t);
    const hold = gate();
    server.script.query = () => ({ waitFor: hold.promise, reply: server.flightInfoFor(server.defaults.table) });
    const before = transaction.query('SELECT before');
    const commit = transaction.commit();
    // Rejected while the query still holds the line.
    await rejectsWith(transaction.query('SELECT after'), 'transaction is committed');
    hold.open();
    await before;
    await commit;
    assert.deepEqual(server.requests.map((r) => r.command?.message?.query ?? r.action?.type ?? r.method),
      ['SELECT before', 'DoGet', 'EndTransaction']);
  });

  test('a failed end rejects naming the step, and the transaction stays ended', async (t) => {
    const { server, transaction } = await begun(t);
    server.script.endTransaction = flight.status('ABORTED', 'conflict');
    await rejectsWith(transaction.commit(), /^failed to commit transaction: IpcError\("Status \{ code: Aborted, message: \\"conflict\\", /);
    await rejectsWith(transaction.rollback(), 'transaction is committed');
    assert.equal(ends(server).length, 1);
  });

  test('a rollback given up while it waits in line still reaches the server, after the call ends', async (t) => {
    const { server, transaction } = await begun(t);
    const hold = gate();
    server.script.query = () => ({ waitFor: hold.promise, reply: server.flightInfoFor(server.defaults.table) });
    const before = transaction.query('SELECT before');
    await server.waitFor('GetFlightInfo');
    const controller = new AbortController();
    const rollback = transaction.rollback({ signal: controller.signal });
    controller.abort();
    await assert.rejects(rollback, { name: 'AbortError' });
    await rejectsWith(transaction.query('SELECT 1'), 'transaction is rolled back');
    hold.open();
    await before;
    await server.waitFor('DoAction');
    assert.deepEqual(ends(server), [['transaction-1', 'END_TRANSACTION_ROLLBACK']]);
  });

  test('a commit given up while it waits in line is never sent: the transaction is rolled back instead', async (t) => {
    const { server, transaction } = await begun(t);
    const hold = gate();
    server.script.query = () => ({ waitFor: hold.promise, reply: server.flightInfoFor(server.defaults.table) });
    const before = transaction.query('SELECT before');
    await server.waitFor('GetFlightInfo');
    const commit = transaction.commit({ timeoutMs: 1 });
    await assert.rejects(commit, { name: 'TimeoutError' });
    hold.open();
    await before;
    await server.waitFor('DoAction');
    assert.deepEqual(ends(server), [['transaction-1', 'END_TRANSACTION_ROLLBACK']]);
  });

  test('closing the client rolls back a transaction still open, before close resolves', async (t) => {
    const { server, client, transaction } = await begun(t);
    const committed = await client.beginTransaction();
    await committed.commit();
    server.clear();
    await client.close();
    assert.deepEqual(ends(server), [['transaction-1', 'END_TRANSACTION_ROLLBACK']]);
    await rejectsWith(transaction.query('SELECT 1'), 'transaction is rolled back');
  });

  test('a transaction collected while open is rolled back on the server', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    await (async () => { await client.beginTransaction(); })();
    const [, end] = await collectUntil(server.waitFor('DoAction', 2, { timeout: 10_000 }),
      'the rollback of the collected transaction');
    assert.equal(end.action.type, 'EndTransaction');
    assert.equal(end.command.message.action, 'END_TRANSACTION_ROLLBACK');
    assert.equal(text(end.command.message.transaction_id), 'transaction-1');
  });
});
