'use strict';

// Updates: executeUpdate of a client and of a prepared statement, as the
// server decodes their DoPut, and the count read from the first PutResult,
// whatever shape the server gives it.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const arrow = require('apache-arrow');

const { connect } = require('./support/client');
const { withTestServer, gate } = require('./support/flight_server');
const { rejectsWith } = require('./support/errors');
const flight = require('./server');

// The fields of the Schema message a DoPut started with.
function uploadedSchema(put) {
  return arrow.Message.decode(put.messages[0].data_header).header().fields.map((f) => [f.name, String(f.type), f.nullable]);
}

describe('client.executeUpdate', () => {
  test('sends one DoPut: the statement in CommandStatementUpdate, without transaction, with a schema of no fields', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server, { token: 'secret' });
    const sql = "  UPDATE t SET name = 'é' WHERE id = 1 -- trailing\n";
    assert.equal(await client.executeUpdate(sql), 0);
    assert.deepEqual(server.requests.map((r) => r.method), ['DoPut']);
    const put = server.last('DoPut');
    assert.equal(put.metadata.authorization, 'Bearer secret');
    assert.equal(put.command.type, 'CommandStatementUpdate');
    assert.deepEqual(put.command.message, { query: sql });
    assert.equal(put.messages.length, 1);
    assert.deepEqual(uploadedSchema(put), []);
    assert.equal(put.messages[0].data_body.length, 0);
  });

  // Most servers put the DoPutUpdateResult bare in app_metadata; it may
  // also come packed in an Any. A count of 0 is no bytes at all.
  const counts = [
    { what: 'a bare count', answer: flight.bareUpdatePutResult(42), count: 42 },
    { what: 'a count packed in an Any', answer: flight.updatePutResult(7), count: 7 },
    { what: 'zero, as empty app_metadata', answer: flight.putResult(Buffer.alloc(0)), count: 0 },
    { what: 'unknown', answer: flight.bareUpdatePutResult(-1), count: -1 },
    { what: '2^53, the largest exact number', answer: flight.bareUpdatePutResult('9007199254740992'), count: 2 ** 53 },
    { what: 'the first of several PutResults', answer: [flight.bareUpdatePutResult(3), flight.bareUpdatePutResult(4)], count: 3 },
  ];
  for (const { what, answer, count } of counts) {
    test(`resolves with ${what}`, async (t) => {
      const server = await withTestServer(t);
      server.script.doPut = Array.isArray(answer) ? answer : [answer];
      const client = await connect(server);
      assert.equal(await client.executeUpdate('DELETE FROM t'), count);
    });
  }

  test('DDL goes the same way', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    assert.equal(await client.executeUpdate('CREATE TABLE t (id BIGINT)'), 0);
    assert.equal(server.last('DoPut').command.message.query, 'CREATE TABLE t (id BIGINT)');
  });

  const failed = (cause) => `failed to execute update: IpcError(${JSON.stringify(cause)})`;
  const malformed = [
    { what: 'no PutResult at all', answer: [], message: failed('the server answered the update without a PutResult') },
    { what: 'a PutResult that does not decode', answer: [Buffer.from([0x0a, 0x05, 0x01])], message: failed('the PutResult of the update does not decode') },
    { what: 'a cut varint', answer: [flight.putResult(Buffer.from([0x08, 0xff]))], message: failed('the app_metadata of the PutResult is not a DoPutUpdateResult') },
    { what: 'record_count sent as bytes', answer: [flight.putResult(Buffer.from([0x0a, 0x01, 0x41]))], message: failed('the app_metadata of the PutResult is not a DoPutUpdateResult') },
    {
      what: 'an Any of another message',
      answer: [flight.preparedStatementPutResult('h')],
      message: failed('the PutResult of the update holds type.googleapis.com/arrow.flight.protocol.sql.DoPutPreparedStatementResult, '
        + 'not type.googleapis.com/arrow.flight.protocol.sql.DoPutUpdateResult'),
    },
    {
      what: 'an Any whose DoPutUpdateResult does not decode',
      answer: [flight.putResult(flight.packAnyBytes(`${flight.SQL_TYPE_URL_PREFIX}DoPutUpdateResult`, Buffer.from([0x08])))],
      message: failed('the DoPutUpdateResult does not decode'),
    },
    { what: 'a negative count other than -1', answer: [flight.bareUpdatePutResult(-2)], message: failed('the server reports -2 affected rows, which is neither a count up to 2^53 nor -1 for unknown') },
    { what: 'a count beyond 2^53', answer: [flight.bareUpdatePutResult('9007199254740993')], message: failed('the server reports 9007199254740993 affected rows, which is neither a count up to 2^53 nor -1 for unknown') },
  ];
  for (const { what, answer, message } of malformed) {
    test(`rejects ${what}, and the client goes on`, async (t) => {
      const server = await withTestServer(t);
      server.script.doPut = answer;
      const client = await connect(server);
      await rejectsWith(client.executeUpdate('DELETE FROM t'), message);
      assert.equal((await client.getCatalogs()).length > 0, true);
    });
  }

  test('reads the first PutResult only: a server that keeps the stream open after it is cancelled, the count kept', async (t) => {
    const server = await withTestServer(t);
    const never = gate();
    server.script.doPut = [flight.bareUpdatePutResult(5), { waitFor: never.promise }];
    const client = await connect(server);
    assert.equal(await client.executeUpdate('DELETE FROM t'), 5);
    const [put] = await server.waitFor('DoPut');
    await put.done;
    assert.equal(put.state, 'cancelled');
  });

  test('a failure the server ends with after the count fails the update', async (t) => {
    const server = await withTestServer(t);
    server.script.doPut = { steps: [flight.bareUpdatePutResult(3)], status: { code: 'ABORTED', details: 'commit failed' } };
    const client = await connect(server);
    await rejectsWith(client.executeUpdate('DELETE FROM t'),
      /^failed to execute update: IpcError\("Status \{ code: Aborted, message: \\"commit failed\\", /);
  });

  test('the server\'s status is the cause', async (t) => {
    const server = await withTestServer(t);
    server.script.doPut = flight.status('INVALID_ARGUMENT', 'no such table: t');
    const client = await connect(server);
    await rejectsWith(client.executeUpdate('DELETE FROM t'),
      /^failed to execute update: IpcError\("Status \{ code: InvalidArgument, message: \\"no such table: t\\", /);
  });

  test('takes the call options: an abort while the server holds the answer rejects as an AbortError', async (t) => {
    const server = await withTestServer(t);
    const hold = gate();
    server.script.doPut = { waitFor: hold.promise, steps: [flight.bareUpdatePutResult(1)] };
    const client = await connect(server);
    const controller = new AbortController();
    const update = client.executeUpdate('DELETE FROM t', { signal: controller.signal });
    await server.waitFor('DoPut');
    controller.abort();
    await assert.rejects(update, { name: 'AbortError' });
    hold.open();
  });

  test('arguments that do not convert throw at once, with nothing sent', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    assert.throws(() => client.executeUpdate(42), /^Error: Cannot convert number 42 to a string$/);
    assert.throws(() => client.executeUpdate('x', { timeoutMs: -1 }), /not a number of milliseconds/);
    assert.equal(server.requests.length, 0);
  });
});

describe('statement.executeUpdate', () => {
  test('sends CommandPreparedStatementUpdate with the handle and the bound row, and resolves with the count', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const statement = await client.prepare('UPDATE t SET name = ? WHERE id = ?');
    server.clear();
    assert.equal(await statement.executeUpdate({ name: 'x', id: 5 }), 1);
    assert.deepEqual(server.requests.map((r) => r.method), ['DoPut']);
    const put = server.last('DoPut');
    assert.equal(put.command.type, 'CommandPreparedStatementUpdate');
    assert.equal(put.command.message.prepared_statement_handle.toString(), 'prepared-1');
    // The declared parameters, in their order and types.
    assert.deepEqual(uploadedSchema(put), [['id', 'Int64', true], ['name', 'Utf8', true]]);
    assert.deepEqual(put.table.toArray().map((row) => row.toJSON()), [{ id: 5n, name: 'x' }]);
  });

  test('without parameters, on a statement that declares none, uploads a batch of no columns and no rows', async (t) => {
    const server = await withTestServer(t);
    server.defaults.parameterSchema = undefined;
    server.script.doPut = [flight.bareUpdatePutResult(-1)];
    const client = await connect(server);
    const statement = await client.prepare('DELETE FROM t');
    assert.equal(await statement.executeUpdate(), -1);
    const put = server.last('DoPut');
    assert.deepEqual(uploadedSchema(put), []);
    assert.equal(put.messages.length, 2);
    assert.equal(put.table.numRows, 0);
  });

  test('a failed update names its step and leaves the statement usable', async (t) => {
    const server = await withTestServer(t);
    server.script.doPut = [];
    const client = await connect(server);
    const statement = await client.prepare('DELETE FROM t WHERE id = ?');
    await rejectsWith(statement.executeUpdate([1, 'a']),
      'failed to execute prepared update: IpcError("the server answered the update without a PutResult")');
    server.resetScript();
    assert.equal(await statement.executeUpdate([1, 'a']), 1);
  });

  test('a closed statement rejects at once, with nothing sent', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const statement = await client.prepare('DELETE FROM t');
    await statement.close();
    server.clear();
    await rejectsWith(statement.executeUpdate([1, 'a']), 'prepared statement is closed');
    await client.getTableTypes();
    assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet']);
  });
});

// A one-answer exchange (DoPut of an update, DoAction of a statement's
// creation) is read to the server's status instead of being reset once the
// answer is in: a client resetting every stream it is done with trips
// HTTP/2 servers' rapid-reset defences (Node's refuses streams it has
// already handed to its application, which gRPC then sends again: an update
// applied twice). The servers here end each call a moment after its answer.
describe('one-answer calls end as the server ends them', () => {
  const afterAWhile = { run: () => new Promise((resolve) => setTimeout(resolve, 20)) };
  const cases = [
    {
      what: 'executeUpdate',
      script: { doPut: [flight.bareUpdatePutResult(1), afterAWhile] },
      call: async (client) => assert.equal(await client.executeUpdate('DELETE FROM t'), 1),
      method: 'DoPut',
    },
    {
      what: 'prepare',
      script: { createPreparedStatement: [flight.preparedStatementResult({ handle: 'kept' }), afterAWhile] },
      call: async (client) => assert.equal((await client.prepare('SELECT 1')).parameterSchema, null),
      method: 'DoAction',
    },
  ];
  for (const { what, script, call, method } of cases) {
    test(`${what}: each call reaches the server once and ends with its status, not a reset`, async (t) => {
      const server = await withTestServer(t);
      Object.assign(server.script, script);
      const client = await connect(server);
      for (let i = 0; i < 3; i++) await call(client);
      const records = server.requestsOf(method);
      assert.equal(records.length, 3);
      await Promise.all(records.map((r) => r.done));
      assert.deepEqual(records.map((r) => r.state), ['ok', 'ok', 'ok']);
    });
  }
});
