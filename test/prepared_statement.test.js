'use strict';

// client.prepare(): a PreparedStatement that keeps its server handle, runs
// many times with different parameters, and is closed on the server when
// it is closed (or its client is).
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const A = require('apache-arrow');

const { PreparedStatement } = require('..');
const { connect } = require('./support/client');
const { withTestServer } = require('./support/flight_server');
const { readResult, drain } = require('./support/results');
const flight = require('./server');

const handleOf = (record) => Buffer.from(record.command.message.prepared_statement_handle).toString('latin1');
const closedHandles = (server) => server.requestsOf('DoAction')
  .filter((r) => r.action.type === 'ClosePreparedStatement').map(handleOf);

async function prepared(t, sql = 'SELECT * FROM t WHERE id = ?') {
  const server = await withTestServer(t);
  const client = await connect(server);
  const statement = await client.prepare(sql);
  return { server, client, statement };
}

describe('prepare()', () => {
  test('creates the statement once and gives its schemas as IPC streams of the schema alone', async (t) => {
    const { server, statement } = await prepared(t);
    assert.ok(statement instanceof PreparedStatement);
    assert.equal(server.counts.DoAction, 1);
    assert.equal(server.last('DoAction').command.message.query, 'SELECT * FROM t WHERE id = ?');
    const parameters = A.tableFromIPC(statement.parameterSchema);
    assert.equal(parameters.numRows, 0);
    assert.deepEqual(parameters.schema.fields.map((f) => [f.name, String(f.type)]), [['id', 'Int64'], ['name', 'Utf8']]);
    const dataset = A.tableFromIPC(statement.datasetSchema);
    assert.deepEqual(dataset.schema.fields.map((f) => [f.name, String(f.type)]), [['id', 'Int64'], ['name', 'Utf8']]);
    assert.notEqual(statement.parameterSchema, statement.parameterSchema, 'each read is a Buffer of its own');
  });

  test('a schema the server sent no bytes for is null', async (t) => {
    const server = await withTestServer(t);
    server.script.createPreparedStatement = [flight.preparedStatementResult({ handle: 'h' })];
    const client = await connect(server);
    const statement = await client.prepare('DELETE FROM t');
    assert.equal(statement.parameterSchema, null);
    assert.equal(statement.datasetSchema, null);
  });

  test('fails with "failed to prepare statement" and the server\'s status', async (t) => {
    const server = await withTestServer(t);
    server.script.createPreparedStatement = flight.status('INVALID_ARGUMENT', 'no such table');
    const client = await connect(server);
    await assert.rejects(client.prepare('SELECT * FROM nowhere'),
      { message: /^failed to prepare statement: IpcError\("Status \{ code: InvalidArgument, message: \\"no such table\\"/ });
  });
});

describe('a statement run many times', () => {
  test('binds each run\'s parameters and executes the same handle; nothing is created again', async (t) => {
    const { server, statement } = await prepared(t);
    for (const id of ['1', '2', '3']) {
      assert.equal(readResult(await statement.query([['id', id]])).rows.length, 3);
    }
    assert.deepEqual(server.requests.map((r) => r.method),
      ['DoAction', 'DoPut', 'GetFlightInfo', 'DoGet', 'DoPut', 'GetFlightInfo', 'DoGet', 'DoPut', 'GetFlightInfo', 'DoGet']);
    assert.deepEqual(server.requestsOf('DoPut').map((r) => r.table.getChild('id').get(0)), [1n, 2n, 3n]);
    assert.deepEqual(server.requestsOf('GetFlightInfo').map(handleOf), ['prepared-1', 'prepared-1', 'prepared-1']);
    assert.deepEqual(closedHandles(server), [], 'still open');
  });

  test('feedQuery() gives a cursor over the run\'s result', async (t) => {
    const { statement } = await prepared(t);
    const batches = await drain(await statement.feedQuery([['name', 'x']]));
    assert.deepEqual(batches.map((b) => b.rows.length), [3]);
  });

  test('a handle the server gives back with DoPut is the one executed, bound next and closed', async (t) => {
    const { server, statement } = await prepared(t);
    let rebind = 0;
    server.script.doPut = (record) => {
      rebind += 1;
      const handle = `rebound-${rebind}`;
      server.preparedStatements.set(handle, { query: '', parameters: record.table, bindings: 1, executions: 0 });
      return [flight.preparedStatementPutResult(handle)];
    };
    await statement.query([['id', '1']]);
    await statement.query([['id', '2']]);
    assert.deepEqual(server.requestsOf('DoPut').map(handleOf), ['prepared-1', 'rebound-1']);
    assert.deepEqual(server.requestsOf('GetFlightInfo').map(handleOf), ['rebound-1', 'rebound-2']);
    await statement.close();
    assert.deepEqual(closedHandles(server), ['rebound-2']);
  });

  test('runs in the client\'s line, in call order with the client\'s own calls', async (t) => {
    const { server, client, statement } = await prepared(t);
    server.clear();
    await Promise.all([statement.query([['id', '1']]), client.getCatalogs(), statement.query([['id', '2']])]);
    assert.deepEqual(server.requests.map((r) => r.method),
      ['DoPut', 'GetFlightInfo', 'DoGet', 'GetFlightInfo', 'DoGet', 'DoPut', 'GetFlightInfo', 'DoGet']);
  });

  test('a failed run leaves the statement open for the next one', async (t) => {
    const { server, statement } = await prepared(t);
    await assert.rejects(statement.query([['nope', '1']]), /^Error: failed to find field name in parameter schemas: /);
    server.script.doPut = flight.status('UNAVAILABLE', 'busy');
    await assert.rejects(statement.query([['id', '1']]), /^Error: failed to execute prepared statement: .*busy/);
    server.resetScript();
    assert.equal(readResult(await statement.query([['id', '1']])).rows.length, 3);
    assert.deepEqual(closedHandles(server), []);
  });
});

describe('closing a statement', () => {
  test('close() sends ClosePreparedStatement once; later runs reject without a request', async (t) => {
    const { server, statement } = await prepared(t);
    await statement.close();
    await statement.close();
    await statement[Symbol.asyncDispose]();
    assert.deepEqual(closedHandles(server), ['prepared-1']);
    server.clear();
    for (const run of [() => statement.query([['id', '1']]), () => statement.feedQuery([['id', '1']])]) {
      await assert.rejects(run(), { message: 'prepared statement is closed', code: 'GenericFailure' });
    }
    assert.equal(server.requests.length, 0);
  });

  test('a failing ClosePreparedStatement is logged, not reported', async (t) => {
    const { server, statement } = await prepared(t);
    server.script.closePreparedStatement = flight.status('INTERNAL', 'cannot close');
    assert.equal(await statement.close(), undefined);
    assert.deepEqual(closedHandles(server), ['prepared-1']);
  });

  test('a statement is closed with its client', async (t) => {
    const { server, client, statement } = await prepared(t);
    await client.close();
    assert.deepEqual(closedHandles(server), ['prepared-1']);
    await assert.rejects(statement.query([['id', '1']]), { message: 'prepared statement is closed' });
    assert.equal(await statement.close(), undefined);
    assert.deepEqual(closedHandles(server), ['prepared-1']);
  });

  test('new PreparedStatement() is refused, and its methods refuse foreign receivers', () => {
    assert.throws(() => new PreparedStatement(), /^Error: Class contains no `constructor`, can not new it!$/);
    assert.throws(() => PreparedStatement.prototype.query.call({}, []),
      { message: 'Failed to unwrap exclusive reference of `PreparedStatement` type from napi value' });
    const getter = Object.getOwnPropertyDescriptor(PreparedStatement.prototype, 'parameterSchema').get;
    assert.throws(() => getter.call({}),
      { message: 'Failed to unwrap exclusive reference of `PreparedStatement` type from napi value' });
  });
});
