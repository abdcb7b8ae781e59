'use strict';

// The metadata commands beyond catalogs, schemas and tables: SqlInfo, the
// key commands, the cross reference and the type info. Each sends its
// command with exactly the fields given (an absent one unset, an empty one
// empty), gives the server's table back, fails with its own step, and
// refuses options that do not convert.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');

const { sqlInfo, SqlInfo } = require('..');
const { connect } = require('./support/client');
const { withTestServer } = require('./support/flight_server');
const { readResult } = require('./support/results');
const flight = require('./server');

const URL = 'type.googleapis.com/arrow.flight.protocol.sql.';

async function serverAndClient(t) {
  const server = await withTestServer(t);
  return { server, client: await connect(server) };
}

const lastCommand = (server) => server.last('GetFlightInfo').command;

describe('the request each command sends', () => {
  const cases = [
    ['getSqlInfo() asks for everything', (c) => c.getSqlInfo(), 'CommandGetSqlInfo', { info: [] }],
    ['getSqlInfo(ids) asks for those ids in their order', (c) => c.getSqlInfo([516, 0, 4294967295]),
      'CommandGetSqlInfo', { info: [516, 0, 4294967295] }],
    ['getPrimaryKeys with the table only leaves catalog and schema unset', (c) => c.getPrimaryKeys({ table: 'users' }),
      'CommandGetPrimaryKeys', { table: 'users' }],
    ['getPrimaryKeys sends empty strings as empty strings', (c) => c.getPrimaryKeys({ catalog: '', dbSchema: '', table: '' }),
      'CommandGetPrimaryKeys', { catalog: '', db_schema: '', table: '' }],
    ['getExportedKeys sends every field', (c) => c.getExportedKeys({ catalog: 'main', dbSchema: 'public', table: 'users' }),
      'CommandGetExportedKeys', { catalog: 'main', db_schema: 'public', table: 'users' }],
    ['getImportedKeys sends every field', (c) => c.getImportedKeys({ catalog: 'main', dbSchema: 'sales', table: 'orders' }),
      'CommandGetImportedKeys', { catalog: 'main', db_schema: 'sales', table: 'orders' }],
    ['getCrossReference with the two tables only', (c) => c.getCrossReference({ pkTable: 'users', fkTable: 'orders' }),
      'CommandGetCrossReference', { pk_table: 'users', fk_table: 'orders' }],
    ['getCrossReference sends every field', (c) => c.getCrossReference({
      pkCatalog: 'main', pkDbSchema: 'public', pkTable: 'users', fkCatalog: '', fkDbSchema: 'sales', fkTable: 'orders',
    }), 'CommandGetCrossReference', {
      pk_catalog: 'main', pk_db_schema: 'public', pk_table: 'users', fk_catalog: '', fk_db_schema: 'sales', fk_table: 'orders',
    }],
    ['getXdbcTypeInfo() leaves the data type unset', (c) => c.getXdbcTypeInfo(), 'CommandGetXdbcTypeInfo', {}],
    ['getXdbcTypeInfo({}) likewise', (c) => c.getXdbcTypeInfo({}), 'CommandGetXdbcTypeInfo', {}],
    ['getXdbcTypeInfo sends a negative data type as it is', (c) => c.getXdbcTypeInfo({ dataType: -5 }),
      'CommandGetXdbcTypeInfo', { data_type: -5 }],
  ];
  for (const [name, call, type, message] of cases) {
    test(name, async (t) => {
      const { server, client } = await serverAndClient(t);
      assert.ok(Buffer.isBuffer(await call(client)));
      const command = lastCommand(server);
      assert.equal(command.typeUrl, URL + type);
      assert.deepEqual(command.message, message);
    });
  }
});

describe('the answers', () => {
  test('getSqlInfo gives the dense-union table; sqlInfo() reads it into names and plain values', async (t) => {
    const { client } = await serverAndClient(t);
    const result = readResult(await client.getSqlInfo([0, 3, 8, 77]));
    assert.deepEqual(result.fields.map(([name]) => name), ['info_name', 'value']);
    assert.deepEqual(result.rows.map((r) => [r.info_name, r.value]), [[0, 'orvane test server'], [3, false], [8, 1]]);
    assert.deepEqual(sqlInfo(result.table), {
      FLIGHT_SQL_SERVER_NAME: 'orvane test server',
      FLIGHT_SQL_SERVER_READ_ONLY: false,
      FLIGHT_SQL_SERVER_TRANSACTION: 1,
    });
    assert.equal(SqlInfo.FLIGHT_SQL_SERVER_TRANSACTION, 8);
    assert.equal(SqlInfo.SQL_NULL_PLUS_NULL_IS_NULL, 516);
  });

  test('sqlInfo() keeps ids it has no name for, and lists as arrays', async (t) => {
    const { server, client } = await serverAndClient(t);
    server.defaults.sqlInfo = new Map([[4, true], [9999, ['a', 'b']], [2, 'v21']]);
    const info = sqlInfo(readResult(await client.getSqlInfo()).table);
    assert.deepEqual(info, { FLIGHT_SQL_SERVER_SQL: true, 9999: ['a', 'b'], FLIGHT_SQL_SERVER_ARROW_VERSION: 'v21' });
  });

  test('the key commands give the keys of the table asked for, in the standard columns', async (t) => {
    const { client } = await serverAndClient(t);
    const primary = readResult(await client.getPrimaryKeys({ catalog: 'main', dbSchema: 'public', table: 'users' }));
    assert.deepEqual(primary.fields.map(([name, type, nullable]) => [name, type, nullable]), [
      ['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', true], ['table_name', 'Utf8', false],
      ['column_name', 'Utf8', false], ['key_name', 'Utf8', true], ['key_sequence', 'Int32', false],
    ]);
    assert.deepEqual(primary.rows.map((r) => [r.column_name, r.key_name, r.key_sequence]), [['id', 'users_pk', 1]]);
    const exported = readResult(await client.getExportedKeys({ table: 'users' }));
    assert.deepEqual(exported.rows.map((r) => [r.pk_table_name, r.fk_table_name, r.fk_column_name]), [['users', 'orders', 'user_id']]);
    const imported = readResult(await client.getImportedKeys({ table: 'orders' }));
    assert.deepEqual(imported.rows.map((r) => [r.pk_table_name, r.pk_column_name]), [['users', 'id']]);
    const cross = readResult(await client.getCrossReference({ pkTable: 'users', fkTable: 'orders' }));
    assert.equal(cross.rows.length, 1);
    assert.equal(readResult(await client.getCrossReference({ pkTable: 'orders', fkTable: 'users' })).rows.length, 0);
  });

  test('getXdbcTypeInfo gives the types, of one data type when asked', async (t) => {
    const { client } = await serverAndClient(t);
    assert.deepEqual(readResult(await client.getXdbcTypeInfo()).rows.map((r) => r.type_name), ['INTEGER', 'VARCHAR', 'BIGINT']);
    assert.deepEqual(readResult(await client.getXdbcTypeInfo({ dataType: 12 })).rows, [{ type_name: 'VARCHAR', data_type: 12 }]);
  });
});

describe('failures', () => {
  const refusals = [
    ['getSqlInfo', (c) => c.getSqlInfo(), 'get sql info'],
    ['getPrimaryKeys', (c) => c.getPrimaryKeys({ table: 't' }), 'get primary keys'],
    ['getExportedKeys', (c) => c.getExportedKeys({ table: 't' }), 'get exported keys'],
    ['getImportedKeys', (c) => c.getImportedKeys({ table: 't' }), 'get imported keys'],
    ['getCrossReference', (c) => c.getCrossReference({ pkTable: 'a', fkTable: 'b' }), 'get cross reference'],
    ['getXdbcTypeInfo', (c) => c.getXdbcTypeInfo(), 'get xdbc type info'],
  ];
  for (const [entry, call, step] of refusals) {
    test(`${entry}: a server status becomes "failed to execute ${step}: …"; the client stays usable`, async (t) => {
      const { server, client } = await serverAndClient(t);
      server.script[entry] = flight.status('PERMISSION_DENIED', 'not for you');
      await assert.rejects(call(client), {
        message: new RegExp(`^failed to execute ${step}: IpcError\\("Status \\{ code: PermissionDenied, message: \\\\"not for you\\\\"`),
        code: 'GenericFailure',
      });
      server.resetScript();
      assert.ok(Buffer.isBuffer(await call(client)));
    });
  }

  const conversions = [
    ['a SqlInfo id that is not a whole number', (c) => c.getSqlInfo([1.5]), /^The number 1\.5 is not a whole number from 0 to 4294967295$/],
    ['a negative SqlInfo id', (c) => c.getSqlInfo([-1]), /^The number -1 is not a whole number from 0 to 4294967295$/],
    ['ids that are no array', (c) => c.getSqlInfo(5), /^Given napi value is not an array$/],
    ['a key command without its table', (c) => c.getPrimaryKeys({ catalog: 'main' }), /^Missing field `table`$/],
    ['a table that is no string', (c) => c.getExportedKeys({ table: 5 }), /^Cannot convert number 5 to a string on TableRef\.table$/],
    ['a null schema', (c) => c.getImportedKeys({ dbSchema: null, table: 't' }), /^Cannot convert null to a string on TableRef\.dbSchema$/],
    ['a cross reference without its foreign table', (c) => c.getCrossReference({ pkTable: 'a' }), /^Missing field `fkTable`$/],
    ['a data type out of range', (c) => c.getXdbcTypeInfo({ dataType: 2 ** 31 }),
      /^The number 2147483648 is not a whole number from -2147483648 to 2147483647 on XdbcTypeInfoOptions\.dataType$/],
  ];
  for (const [name, call, message] of conversions) {
    test(`${name} throws at once and sends nothing`, async (t) => {
      const { server, client } = await serverAndClient(t);
      assert.throws(() => call(client), { message });
      assert.equal(server.requests.length, 0);
    });
  }
});
