'use strict';

// Orvane against the Arrow Flight integration-test server (arrow-go), one
// server per scenario. `flight_sql` checks every field of every request and
// answers a mismatch with an error naming it, so a call that succeeds proves
// what was sent; the other scenarios give shapes of FlightInfo and failures
// that a real server produces.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const A = require('apache-arrow');
const { connect } = require('../support/client');
const { readResult, drain } = require('../support/results');
const { rejectsWith, escapeRegExp } = require('../support/errors');
const { settlesWithin } = require('../support/wait');
const { peers, goPeersSkip, ipcStatus } = require('./e2e_support');

const EXACT_DB_SCHEMAS = { catalog: 'catalog', dbSchemaFilterPattern: 'db_schema_filter_pattern' };
const EXACT_TABLES = {
  ...EXACT_DB_SCHEMAS,
  tableNameFilterPattern: 'table_filter_pattern',
  tableTypes: ['table', 'view'],
  includeSchema: true,
};
// A mismatch is a plain Go error: UNKNOWN with the two values printed by %s,
// which shows an optional string field as its pointer.
const mismatch = (expected, got) => ipcStatus('Unknown', `expected: '${expected}', got: '${got}'`);
function pointerMismatch(step, expected) {
  const [before, after] = `${step}: ${mismatch(expected, '\u0000')}`.split('\u0000');
  return new RegExp(`^${escapeRegExp(before)}%!s\\(\\*string=0x[0-9a-f]+\\)${escapeRegExp(after)}$`);
}

describe('integration server, flight_sql scenario', { skip: goPeersSkip }, () => {
  let server;
  let client;
  before(async () => {
    server = await peers.startIntegrationServer('flight_sql');
    client = await connect(server);
  });
  after(() => server?.stop());

  test('query("SELECT STATEMENT") gives the schema with its column metadata and no rows', async () => {
    const result = readResult(await client.query('SELECT STATEMENT'));
    assert.deepEqual(result.fields, [['id', 'Int64', true]]);
    assert.deepEqual(result.batchRows, [0]);
    assert.deepEqual(Object.fromEntries(result.schema.fields[0].metadata), {
      'ARROW:FLIGHT:SQL:TABLE_NAME': 'test',
      'ARROW:FLIGHT:SQL:IS_AUTO_INCREMENT': '1',
      'ARROW:FLIGHT:SQL:IS_CASE_SENSITIVE': '0',
      'ARROW:FLIGHT:SQL:TYPE_NAME': 'type_test',
      'ARROW:FLIGHT:SQL:SCHEMA_NAME': 'schema_test',
      'ARROW:FLIGHT:SQL:IS_SEARCHABLE': '1',
      'ARROW:FLIGHT:SQL:CATALOG_NAME': 'catalog_test',
      'ARROW:FLIGHT:SQL:PRECISION': '100',
      'ARROW:FLIGHT:SQL:REMARKS': 'test column',
    });
  });

  test('the query text travels unchanged: any other text is refused by name', async () => {
    await rejectsWith(client.query('SELECT statement'), `failed to execute query: ${mismatch('SELECT STATEMENT', 'SELECT statement')}`);
    await rejectsWith(client.query(''), `failed to execute query: ${mismatch('SELECT STATEMENT', '')}`);
  });

  test('feedQuery("SELECT STATEMENT"): a stream of only the schema gives null at once', async () => {
    const cursor = await client.feedQuery('SELECT STATEMENT');
    assert.equal(await cursor.next(), null);
  });

  test('metadata commands with the exact fields it demands give the standard schemas, no rows', async () => {
    const catalogs = readResult(await client.getCatalogs());
    assert.deepEqual(catalogs.fields, [['catalog_name', 'Utf8', false]]);
    const dbSchemas = readResult(await client.getDbSchemas(EXACT_DB_SCHEMAS));
    assert.deepEqual(dbSchemas.fields, [['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', false]]);
    const tables = readResult(await client.getTables(EXACT_TABLES));
    assert.deepEqual(tables.fields, [
      ['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', true], ['table_name', 'Utf8', false],
      ['table_type', 'Utf8', false], ['table_schema', 'Binary', false],
    ]);
    for (const result of [catalogs, dbSchemas, tables]) {
      assert.deepEqual(result.batchRows, [0]);
      assert.deepEqual(result.rows, []);
    }
  });

  // Each case changes one field; the server names the field it checked, and
  // the value where it prints one, so these show that each option lands in
  // its own protocol field, in order.
  const tables = 'failed to execute get tables';
  const tableMismatches = [
    ['catalog', { catalog: 'other' }, pointerMismatch(tables, 'catalog')],
    ['db schema pattern', { dbSchemaFilterPattern: '%' }, pointerMismatch(tables, 'db_schema_filter_pattern')],
    ['table name pattern', { tableNameFilterPattern: 'tables%' }, pointerMismatch(tables, 'table_filter_pattern')],
    ['number of table types', { tableTypes: ['table'] }, `${tables}: ${mismatch('%!s(int=2)', '%!s(int=1)')}`],
    ['order of table types', { tableTypes: ['view', 'table'] }, `${tables}: ${mismatch('table', 'view')}`],
    ['include_schema', { includeSchema: false }, `${tables}: ${mismatch('%!s(bool=true)', '%!s(bool=false)')}`],
  ];
  for (const [what, change, expected] of tableMismatches) {
    test(`getTables with another ${what} is refused for that field`, async () => {
      await rejectsWith(client.getTables({ ...EXACT_TABLES, ...change }), expected);
    });
  }

  test('getDbSchemas with another catalog or pattern is refused for that field', async () => {
    const schemas = 'failed to execute get schemas';
    await rejectsWith(client.getDbSchemas({ ...EXACT_DB_SCHEMAS, catalog: '' }), pointerMismatch(schemas, 'catalog'));
    await rejectsWith(
      client.getDbSchemas({ ...EXACT_DB_SCHEMAS, dbSchemaFilterPattern: 'x' }),
      pointerMismatch(schemas, 'db_schema_filter_pattern'),
    );
  });

  // The key commands and the cross reference: the server demands these exact
  // fields, and answers with the standard schemas and no rows.
  const TABLE_REF = { catalog: 'catalog', dbSchema: 'db_schema', table: 'table' };
  const keyCases = [
    ['getPrimaryKeys', 'failed to execute get primary keys', ['catalog_name', 'db_schema_name', 'table_name', 'column_name', 'key_sequence', 'key_name']],
    ['getExportedKeys', 'failed to execute get exported keys', null],
    ['getImportedKeys', 'failed to execute get imported keys', null],
  ];
  const REFERENCE_COLUMNS = ['pk_catalog_name', 'pk_db_schema_name', 'pk_table_name', 'pk_column_name', 'fk_catalog_name',
    'fk_db_schema_name', 'fk_table_name', 'fk_column_name', 'key_sequence', 'fk_key_name', 'pk_key_name', 'update_rule',
    'delete_rule'];
  for (const [method, step, columns] of keyCases) {
    test(`${method} with the exact table gives the standard columns; another field is refused by name`, async () => {
      const result = readResult(await client[method](TABLE_REF));
      assert.deepEqual(result.fields.map(([name]) => name), columns ?? REFERENCE_COLUMNS);
      assert.deepEqual(result.rows, []);
      await rejectsWith(client[method]({ ...TABLE_REF, table: 'other' }), `${step}: ${mismatch('table', 'other')}`);
      await rejectsWith(client[method]({ ...TABLE_REF, dbSchema: 'x' }), pointerMismatch(step, 'db_schema'));
    });
  }

  // The server's FlightInfo for the cross reference announces the table
  // types schema, and its stream then carries the cross reference's: the
  // first stream's columns do not match what was announced, which the
  // client refuses. The request itself is what the server demands: another
  // field is refused by name before that.
  test('getCrossReference: the exact fields reach the stream, whose schema is not the announced one', async () => {
    const exact = { pkCatalog: 'pk_catalog', pkDbSchema: 'pk_db_schema', pkTable: 'pk_table',
      fkCatalog: 'fk_catalog', fkDbSchema: 'fk_db_schema', fkTable: 'fk_table' };
    await assert.rejects(client.getCrossReference(exact),
      { message: /^collect data stream: Arrow\(SchemaError\("endpoint 1: / });
    const step = 'failed to execute get cross reference';
    await rejectsWith(client.getCrossReference({ ...exact, fkTable: 'other' }), `${step}: ${mismatch('fk_table', 'other')}`);
    await rejectsWith(client.getCrossReference({ ...exact, pkCatalog: 'x' }), pointerMismatch(step, 'pk_catalog'));
  });

  test('getXdbcTypeInfo and getSqlInfo for the two ids it checks give the standard schemas', async () => {
    const types = readResult(await client.getXdbcTypeInfo());
    assert.equal(types.fields[0][0], 'type_name');
    assert.equal(types.fields[1][0], 'data_type');
    assert.deepEqual(types.rows, []);
    const { SqlInfo } = require('../..');
    const info = readResult(await client.getSqlInfo([SqlInfo.FLIGHT_SQL_SERVER_NAME, SqlInfo.FLIGHT_SQL_SERVER_READ_ONLY]));
    assert.deepEqual(info.fields.map(([name]) => name), ['info_name', 'value']);
    assert.deepEqual(info.rows, []);
  });

  test('prepared statements: another text is refused by name', async () => {
    await rejectsWith(
      client.preparedQuery('SELECT other', [['id', '1']]),
      `failed to prepare statement: ${ipcStatus('Unknown', 'invalid: unexpected query SELECT other')}`,
    );
  });

  // It checks the uploaded parameters against the `id` schema, field
  // metadata included, that it never declares: only a batch built with an
  // Arrow library carries that metadata; text pairs and typed values bind
  // as Utf8 and Int64 without it, and an empty list binds nothing at all.
  test('preparedQuery: text pairs are refused by the schema check, an empty list executes unbound', async () => {
    await rejectsWith(
      client.preparedQuery('SELECT PREPARED STATEMENT', [['id', '1']]),
      `failed to execute prepared statement: ${mismatch('%!s(bool=true)', '%!s(bool=false)')}`,
    );
    assert.deepEqual(readResult(await client.preparedQuery('SELECT PREPARED STATEMENT', [])).fields, [['id', 'Int64', true]]);
  });
});

// The metadata of the `id` column of the scenarios' query schema.
const QUERY_COLUMN_METADATA = {
  'ARROW:FLIGHT:SQL:TABLE_NAME': 'test',
  'ARROW:FLIGHT:SQL:IS_AUTO_INCREMENT': '1',
  'ARROW:FLIGHT:SQL:IS_CASE_SENSITIVE': '0',
  'ARROW:FLIGHT:SQL:TYPE_NAME': 'type_test',
  'ARROW:FLIGHT:SQL:SCHEMA_NAME': 'schema_test',
  'ARROW:FLIGHT:SQL:IS_SEARCHABLE': '1',
  'ARROW:FLIGHT:SQL:CATALOG_NAME': 'catalog_test',
  'ARROW:FLIGHT:SQL:PRECISION': '100',
  'ARROW:FLIGHT:SQL:REMARKS': 'test column',
};

// The parameter batch the scenarios' own client binds: id = [1] in the
// query schema, as an Arrow IPC stream.
function scenarioParameters() {
  const schema = new A.Schema([new A.Field('id', new A.Int64(), true, new Map(Object.entries(QUERY_COLUMN_METADATA)))]);
  const ids = A.vectorFromArray([1n], new A.Int64());
  const batch = new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length: 1, nullCount: 0, children: [ids.data[0]] }));
  return Buffer.from(A.tableToIPC(new A.Table([batch]), 'stream'));
}

// This client's side of the scenarios' statement, prepared-statement and
// transaction steps (its savepoints, Substrait plans, GetSchema and
// CancelQuery steps have no call here). The server checks every field of
// every request and answers a mismatch with an error, so each step that
// succeeds proves what was sent.
for (const scenario of ['flight_sql', 'flight_sql:extension']) {
  describe(`integration server, ${scenario} scenario, as its client`, { skip: goPeersSkip }, () => {
    let server;
    let client;
    before(async () => {
      server = await peers.startIntegrationServer(scenario);
      client = await connect(server);
    });
    after(() => server?.stop());

    test('ExecuteUpdate("UPDATE STATEMENT") answers 10000 rows; another text is refused by name', async () => {
      assert.equal(await client.executeUpdate('UPDATE STATEMENT'), 10000);
      await rejectsWith(client.executeUpdate('UPDATE other'), `failed to execute update: ${mismatch('UPDATE STATEMENT', 'UPDATE other')}`);
    });

    test('a prepared SELECT bound with the scenario\'s batch, and a prepared UPDATE without parameters', async () => {
      const select = await client.prepare('SELECT PREPARED STATEMENT');
      assert.deepEqual(readResult(await select.query(scenarioParameters())).fields, [['id', 'Int64', true]]);
      // The same values without the column metadata fail its check.
      await rejectsWith(select.query({ id: 1n }), `failed to execute prepared statement: ${mismatch('%!s(bool=true)', '%!s(bool=false)')}`);
      await select.close();
      const update = await client.prepare('UPDATE PREPARED STATEMENT');
      assert.equal(await update.executeUpdate(), 20000);
      await update.close();
    });

    if (scenario !== 'flight_sql:extension') return;

    test('ValidateTransactions: statements, updates and prepared statements inside, commit, then a rollback', async () => {
      const transaction = await client.beginTransaction();
      assert.equal(transaction.transactionId.toString(), 'transaction_id');
      assert.deepEqual(readResult(await transaction.query('SELECT STATEMENT')).fields, [['pkey', 'Int32', true]]);
      assert.deepEqual((await drain(await transaction.feedQuery('SELECT STATEMENT'))), []);
      assert.equal(await transaction.executeUpdate('UPDATE STATEMENT'), 15000);
      const select = await transaction.prepare('SELECT PREPARED STATEMENT');
      assert.deepEqual(readResult(await select.query(scenarioParameters())).fields, [['pkey', 'Int32', true]]);
      await select.close();
      const update = await transaction.prepare('UPDATE PREPARED STATEMENT');
      assert.equal(await update.executeUpdate(), 25000);
      await update.close();
      await transaction.commit();

      const second = await client.beginTransaction();
      assert.equal(second.transactionId.toString(), 'transaction_id');
      await second.rollback();
    });
  });
}

describe('integration server, flight_sql scenario, killed by a request', { skip: goPeersSkip }, () => {
  // An unset optional field makes its handler dereference nil: the process
  // dies mid-call. The client must report that and stay usable.
  test('getDbSchemas({}) crashes the server; the call and the next one fail cleanly', async (t) => {
    const server = await peers.startIntegrationServer('flight_sql', { t });
    const client = await connect(server);
    await rejectsWith(client.getDbSchemas({}), /^failed to execute get schemas: IpcError\("Status \{ code: Unavailable, message: /);
    // The handle does not keep the event loop alive; the timer here does.
    assert.deepEqual(await settlesWithin(server.exited, 5000, 'the server\'s exit'), { code: 2, signal: null });
    await rejectsWith(client.getCatalogs(), /^failed to execute get catalogs: IpcError\("Status \{ code: Unavailable, message: /);
  });
});

describe('integration server, ordered scenario', { skip: goPeersSkip }, () => {
  let server;
  let client;
  before(async () => {
    server = await peers.startIntegrationServer('ordered');
    client = await connect(server);
  });
  after(() => server?.stop());

  test('query reads the three endpoints in order behind the zero-row batch', async () => {
    const result = readResult(await client.query('SELECT ordered'));
    assert.deepEqual(result.fields, [['number', 'Int32', false]]);
    assert.deepEqual(result.batchRows, [0, 3, 3, 3]);
    assert.deepEqual(result.rows.map((row) => row.number), [1, 2, 3, 10, 20, 30, 100, 200, 300]);
  });

  test('a cursor yields one batch per endpoint, first endpoint first', async () => {
    const batches = await drain(await client.feedQuery('SELECT ordered'));
    assert.deepEqual(batches.map((b) => b.rows.map((row) => row.number)), [[1, 2, 3], [10, 20, 30], [100, 200, 300]]);
    for (const batch of batches) assert.deepEqual(batch.fields, [['number', 'Int32', false]]);
  });

  test('with the endpoints read at once, or one stream open at a time, the order stays', async () => {
    for (const maxConcurrentStreams of [3, 1]) {
      const reading = await connect(server, { maxConcurrentStreams });
      const result = readResult(await reading.query('SELECT ordered'));
      assert.deepEqual(result.rows.map((row) => row.number), [1, 2, 3, 10, 20, 30, 100, 200, 300]);
      const batches = await drain(await reading.feedQuery('SELECT ordered'));
      assert.deepEqual(batches.map((b) => b.rows[0].number), [1, 10, 100]);
      await reading.close();
    }
  });
});

describe('integration server, other scenarios', { skip: goPeersSkip }, () => {
  const cases = [
    {
      scenario: 'expiration_time:do_get',
      check: async (client) => {
        // Each ticket can be read only so often per GetFlightInfo: a second
        // query works because each query asks anew and reads each ticket once.
        for (let round = 0; round < 2; round++) {
          const result = readResult(await client.query('SELECT expiring'));
          assert.deepEqual(result.fields, [['number', 'Uint32', false]]);
          assert.deepEqual(result.rows.map((row) => row.number), [0, 1, 2]);
        }
        const batches = await drain(await client.feedQuery('SELECT expiring'));
        assert.deepEqual(batches.map((b) => b.rows[0].number), [0, 1, 2]);
      },
    },
    {
      scenario: 'app_metadata_flight_info_endpoint',
      check: async (client) => {
        await rejectsWith(client.query('SELECT x'), 'did not get ticket');
        await rejectsWith(client.feedQuery('SELECT x'), 'did not get ticket');
      },
    },
    {
      scenario: 'location:reuse_connection',
      check: async (client, server) => {
        const status = ipcStatus('Unimplemented', 'method DoGet not implemented');
        await rejectsWith(client.query('SELECT x'), `do_get_request: ${status}`);
        await rejectsWith(client.feedQuery('SELECT x'), `do_get_request: ${status}`);
        // Followed, its one location means this client's own connection: the
        // same server answers the DoGet (a location of its own would fail as
        // one that does not read).
        const following = await connect(server, { followLocations: true });
        await rejectsWith(following.query('SELECT x'), `do_get_request: ${status}`);
        await rejectsWith(following.feedQuery('SELECT x'), `do_get_request: ${status}`);
      },
    },
    {
      scenario: 'middleware',
      check: async (client) => {
        await rejectsWith(client.query('SELECT x'), `failed to execute query: ${ipcStatus('Unknown', 'unknown')}`);
      },
    },
    {
      scenario: 'poll_flight_info',
      check: async (client) => {
        const status = ipcStatus('Unimplemented', 'method GetFlightInfo not implemented');
        await rejectsWith(client.getCatalogs(), `failed to execute get catalogs: ${status}`);
      },
    },
    {
      scenario: 'auth:basic_proto',
      check: async (client, server) => {
        await rejectsWith(
          client.query('SELECT x'),
          `failed to execute query: ${ipcStatus('PermissionDenied', 'auth-error: rpc error: code = Unauthenticated desc = invalid token')}`,
        );
        // It wants its credentials in the handshake payload; ours travel as
        // a Basic header, so the handshake fails.
        await rejectsWith(connect(server, { username: 'arrow', password: 'flight' }), 'Panic in async function');
      },
    },
  ];
  for (const { scenario, check } of cases) {
    test(scenario, async (t) => {
      const server = await peers.startIntegrationServer(scenario, { t });
      await check(await connect(server), server);
    });
  }
});
