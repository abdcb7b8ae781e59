'use strict';

// Orvane against ADBC's Flight SQL test server, started with a token prefix
// so that every call is checked for its authorization header: tokens and
// credentials, the metadata answers, statements, the injected failures our
// surface can reach, and the headers the server saw (it logs each one).
// TLS has a file of its own (adbc_tls.test.js).

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { connect } = require('../support/client');
const { readResult, drain } = require('../support/results');
const { rejectsWith } = require('../support/errors');
const { peers, goPeersSkip, ipcStatus } = require('./e2e_support');

const TOKEN_PREFIX = 'orvane-';

describe('ADBC Flight SQL test server', { skip: goPeersSkip }, () => {
  let server;
  let client;
  let clientToken;
  let tokenCount = 0;
  const freshToken = () => `${TOKEN_PREFIX}${process.pid}-${++tokenCount}`;
  before(async () => {
    server = await peers.startAdbcTestServer({ tokenPrefix: TOKEN_PREFIX });
    clientToken = freshToken();
    client = await connect(server, { token: clientToken });
  });
  after(() => server?.stop());

  describe('authorization on every call', () => {
    const unauthenticated = (message) =>
      `failed to execute get catalogs: ${ipcStatus('Unauthenticated', message)}`;
    const cases = [
      ['no token', {}, unauthenticated('missing authorization header')],
      ['a token without the prefix', { token: 'guest-1' }, unauthenticated('invalid token')],
      ['a token with the prefix', { token: `${TOKEN_PREFIX}1` }, null],
      ['an authorization header instead of a token', { headers: [{ key: 'Authorization', value: `Bearer ${TOKEN_PREFIX}2` }] }, null],
      ['a token replaces an authorization header', { token: `${TOKEN_PREFIX}3`, headers: [{ key: 'authorization', value: 'Bearer guest' }] }, null],
      [
        'an authorization header of another scheme',
        { headers: [{ key: 'authorization', value: 'Token abc' }] },
        unauthenticated("invalid authorization format, expected 'Bearer <token>' or 'Basic <credentials>'"),
      ],
      // The handshake passes on the Basic header but hands out no token, so
      // the calls after it carry no authorization at all.
      ['the right credentials', { username: 'user', password: 'password' }, unauthenticated('missing authorization header')],
    ];
    for (const [what, options, failure] of cases) {
      test(`${what}: ${failure ? 'refused' : 'accepted'}`, async () => {
        const other = await connect(server, options);
        if (failure) await rejectsWith(other.getCatalogs(), failure);
        else assert.deepEqual(readResult(await other.getCatalogs()).rows, [{ catalog_name: 'catalog' }]);
      });
    }

    test('wrong credentials fail the handshake, so createOrvane rejects', async () => {
      await rejectsWith(connect(server, { username: 'user', password: 'wrong' }), 'Panic in async function');
    });
  });

  describe('metadata', () => {
    test('getCatalogs', async () => {
      const result = readResult(await client.getCatalogs());
      assert.deepEqual(result.fields, [['catalog_name', 'Utf8', false]]);
      assert.deepEqual(result.batchRows, [0, 1]);
      assert.deepEqual(result.rows, [{ catalog_name: 'catalog' }]);
    });

    const dbSchemaCases = [[{}, 1], [{ dbSchemaFilterPattern: '' }, 1], [{ dbSchemaFilterPattern: 'main' }, 1], [{ dbSchemaFilterPattern: 'other' }, 0]];
    for (const [options, count] of dbSchemaCases) {
      test(`getDbSchemas(${JSON.stringify(options)}) gives ${count} row(s)`, async () => {
        const result = readResult(await client.getDbSchemas(options));
        assert.deepEqual(result.fields, [['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', false]]);
        assert.deepEqual(result.rows, count ? [{ catalog_name: 'main', db_schema_name: '' }] : []);
      });
    }

    test('getTables answers no row, in the schema that includeSchema selects', async () => {
      const base = [['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', true], ['table_name', 'Utf8', false], ['table_type', 'Utf8', false]];
      for (const [options, fields] of [[{}, base], [{ includeSchema: true }, [...base, ['table_schema', 'Binary', false]]]]) {
        const result = readResult(await client.getTables(options));
        assert.deepEqual(result.fields, fields);
        assert.deepEqual(result.batchRows, [0]);
      }
    });
  });

  describe('statements', () => {
    test('query: whatever the text, one batch [5] behind the zero-row batch', async () => {
      const result = readResult(await client.query('SELECT anything'));
      assert.deepEqual(result.fields, [['ints', 'Int32', true]]);
      assert.deepEqual(result.batchRows, [0, 1]);
      assert.deepEqual(result.rows, [{ ints: 5 }]);
    });

    test('feedQuery: the batch [5], then null', async () => {
      const batches = await drain(await client.feedQuery('SELECT anything'));
      assert.deepEqual(batches.map((b) => [b.fields, b.rows]), [[[['ints', 'Int32', true]], [{ ints: 5 }]]]);
    });
  });

  // The prepared statements of this server declare no parameter schema: the
  // text pairs travel as Utf8 columns, and an empty list executes without a
  // DoPut. Each magic text acts at its own step.
  describe('injected failures of prepared statements', () => {
    test('error_create_prepared_statement: the server\'s status', async () => {
      await rejectsWith(
        client.preparedQuery('error_create_prepared_statement', [['p', '1']]),
        `failed to prepare statement: ${ipcStatus('InvalidArgument', 'expected error (DoAction)')}`,
      );
    });

    test('error_create_prepared_statement_detail: the status with its two details', async () => {
      await assert.rejects(client.preparedFeedQuery('error_create_prepared_statement_detail', [['p', '1']]), (error) => {
        assert.equal(error.code, 'GenericFailure');
        // The details (a serialized google.rpc.Status) show as a byte string
        // whose readable parts stay readable, once: not again as a trailer.
        assert.match(error.message, /^failed to prepare statement: IpcError\("Status \{ code: InvalidArgument, message: \\"expected error \(DoAction\)\\", details: b\\"\\\\x08\\\\x03\\\\x12\\\\x19expected error \(DoAction\)/);
        assert.match(error.message, /google\.protobuf\.StringValue.*detail1.*detail2.*\\", source: None \}"\)$/);
        assert.doesNotMatch(error.message, /grpc-status-details-bin/);
        return true;
      });
    });

    const failed = (step, code, message) => `${step}: ${ipcStatus(code, message)}`;
    const executeFailed = (code, message) => failed('failed to execute prepared statement', code, message);
    const cases = [
      ['error_do_put', [['p', '1']], executeFailed('Unknown', 'expected error (DoPut)')],
      ['error_do_put', [], null],
      // The handle DoPut gives back replaces the created one; without a
      // DoPut the created one is used, which this server refuses.
      ['stateless_prepared_statement', [['p', '1']], null],
      ['stateless_prepared_statement', [], failed('do_get_request', 'InvalidArgument', "client didn't use the updated handle")],
      ['error_get_flight_info', [], executeFailed('InvalidArgument', 'expected error (GetFlightInfo)')],
      ['error_get_flight_info', [['p', '1']], executeFailed('Unimplemented', 'DoPutPreparedStatementQuery not implemented: error_get_flight_info')],
      ['error_do_get', [], failed('do_get_request', 'InvalidArgument', 'expected error (DoGet)')],
      ['error_do_get_stream', [], 'collect data stream: Grpc(Status { code: InvalidArgument, message: "expected stream error (DoGet)", source: None })'],
    ];
    for (const [text, params, failure] of cases) {
      test(`${text} with ${params.length ? 'a parameter' : 'no parameter'}: ${failure ? 'the server\'s failure' : 'the batch [5]'}`, async () => {
        if (failure) {
          await rejectsWith(client.preparedQuery(text, params), failure);
        } else {
          assert.deepEqual(readResult(await client.preparedQuery(text, params)).rows, [{ ints: 5 }]);
        }
      });
    }

    test('recorded_headers without a parameter: the headers of its own calls, none of a DoPut', async () => {
      // The first read clears what earlier calls left recorded.
      await client.preparedQuery('recorded_headers', []);
      const rows = readResult(await client.preparedQuery('recorded_headers', [])).rows;
      const methods = new Set(rows.map((row) => row.method));
      assert.ok(methods.has('CreatePreparedStatement') && methods.has('GetFlightInfoPreparedStatement'), [...methods].join());
      assert.ok(!methods.has('DoPutPreparedStatementQuery'));
      assert.ok(rows.some((row) => row.method === 'GetFlightInfoPreparedStatement' && row.header === 'authorization'
        && row.value === `Bearer ${clientToken}`));
    });
  });

  // The server logs every header of every call it records, as
  // "Header: <Method>: <name> = <value>", names in lower case.
  test('every call carries the extra headers, lower-cased, the last of equal names, and the token', async () => {
    const token = freshToken();
    const trace = `trace-${process.pid}-${Date.now()}`;
    const traced = await connect(server, {
      token,
      headers: [
        { key: 'X-Orvane-Trace', value: trace },
        { key: 'x-orvane-pick', value: `first-${trace}` },
        { key: 'x-orvane-pick', value: `last-${trace}` },
      ],
    });
    await traced.getCatalogs();
    await traced.getTables({});
    await assert.rejects(traced.preparedQuery('SELECT 1', [['p', '1']]));
    for (const method of ['GetFlightInfoCatalogs', 'DoGetCatalogs', 'GetFlightInfoTables', 'DoGetTables', 'CreatePreparedStatement']) {
      await server.waitForOutput(new RegExp(`Header: ${method}: x-orvane-trace = ${trace}\n`));
      await server.waitForOutput(new RegExp(`Header: ${method}: x-orvane-pick = last-${trace}\n`));
      await server.waitForOutput(new RegExp(`Header: ${method}: authorization = Bearer ${token}\n`));
    }
    assert.doesNotMatch(server.output(), new RegExp(`first-${trace}`));
  });
});
