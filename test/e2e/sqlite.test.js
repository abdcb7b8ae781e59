'use strict';

// Orvane against Apache Arrow Go's SQLite example server: statements over
// its sample tables, the metadata commands and their filters, cursors, and
// the prepared-statement path as far as a server without parameter schemas
// lets it go. One server serves the whole file; the test that changes data
// has one of its own.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { connect } = require('../support/client');
const { readResult, drain, fieldsOf, plainRows } = require('../support/results');
const { rejectsWith } = require('../support/errors');
const { settlesWithin } = require('../support/wait');
const { peers, goPeersSkip, ipcStatus, schemaFromMessage } = require('./e2e_support');
const { FlightProbe, commands } = require('../../scripts/peers/flight_probe');
const { parameterRows } = require('../..');

// The server's FlightInfo carries no schema; query() then takes the schema of
// the first stream.
const INT_TABLE_FIELDS = [['id', 'Int64', true], ['keyName', 'Utf8', true], ['value', 'Int64', true], ['foreignId', 'Int64', true]];
const INT_TABLE_ROWS = [
  { id: 1n, keyName: 'one', value: 1n, foreignId: 1n },
  { id: 2n, keyName: 'zero', value: 0n, foreignId: 1n },
  { id: 3n, keyName: 'negative one', value: -1n, foreignId: 1n },
  { id: 4n, keyName: null, value: null, foreignId: null },
];
const TABLE_NAMES = ['foreignTable', 'intTable', 'sqlite_sequence'];
const COUNT_TO_3000 = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) SELECT i FROM n';
const SYNTAX_ERROR = ipcStatus('Unknown', 'SQL logic error: near "SELEC": syntax error (1)', {
  metadata: { 'afsql-sqlite-query': 'SELEC x' },
});

describe('SQLite example server', { skip: goPeersSkip }, () => {
  let server;
  let client;
  before(async () => {
    server = await peers.startSqliteServer();
    client = await connect(server);
  });
  after(() => server?.stop());

  // Its Handshake answers OK at once, without reading the request: writing
  // the request may find the call already over, which must not fail it.
  test('credentials it ignores: every one of 20 handshakes in a row succeeds', async () => {
    for (let i = 0; i < 20; i++) {
      const other = await connect(server, { username: 'user', password: `password-${i}` });
      assert.deepEqual(readResult(await other.getCatalogs()).rows, [{ catalog_name: 'main' }]);
    }
  });

  describe('query', () => {
    const cases = [
      {
        name: 'a whole table, zero-row batch first, then the one batch the server sent',
        sql: 'SELECT * FROM intTable ORDER BY id',
        fields: INT_TABLE_FIELDS,
        batchRows: [0, 4],
        rows: INT_TABLE_ROWS,
      },
      {
        name: 'a join',
        sql: 'SELECT i.keyName, f.foreignName FROM intTable i JOIN foreignTable f ON f.id = i.foreignId ORDER BY i.id',
        fields: [['keyName', 'Utf8', true], ['foreignName', 'Utf8', true]],
        batchRows: [0, 3],
        rows: [
          { keyName: 'one', foreignName: 'keyOne' },
          { keyName: 'zero', foreignName: 'keyOne' },
          { keyName: 'negative one', foreignName: 'keyOne' },
        ],
      },
      {
        name: 'untyped expressions in the driver\'s scan types',
        sql: "SELECT 42 AS n, 'x' AS s, 1.5 AS f",
        fields: [['n', 'Int64', true], ['s', 'Utf8', true], ['f', 'Float64', true]],
        batchRows: [0, 1],
        rows: [{ n: 42n, s: 'x', f: 1.5 }],
      },
      {
        name: 'a result without rows: the stream\'s schema and the zero-row batch only',
        sql: 'SELECT * FROM intTable WHERE id < 0',
        fields: INT_TABLE_FIELDS,
        batchRows: [0],
        rows: [],
      },
      {
        name: 'the empty text: a schema without fields',
        sql: '',
        fields: [],
        batchRows: [0],
        rows: [],
      },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const result = readResult(await client.query(c.sql));
        assert.deepEqual(result.fields, c.fields);
        assert.deepEqual(result.batchRows, c.batchRows);
        assert.deepEqual(result.rows, c.rows);
      });
    }

    test('3000 rows arrive as the server cut them, 1024 a batch, every value in order', async () => {
      const result = readResult(await client.query(COUNT_TO_3000));
      assert.deepEqual(result.batchRows, [0, 1024, 1024, 952]);
      assert.deepEqual(result.rows.map((row) => row.i), Array.from({ length: 3000 }, (_, k) => BigInt(k + 1)));
    });

    test('an SQL error comes with the DoGet answer, and the client goes on serving', async () => {
      await rejectsWith(client.query('SELEC x'), `do_get_request: ${SYNTAX_ERROR}`);
      await rejectsWith(
        client.query('SELECT * FROM missing'),
        `do_get_request: ${ipcStatus('Unknown', 'SQL logic error: no such table: missing (1)', {
          metadata: { 'afsql-sqlite-query': 'SELECT * FROM missing' },
        })}`,
      );
      assert.deepEqual(readResult(await client.query('SELECT 1 AS one')).rows, [{ one: 1n }]);
    });

    test('a stream that fails after its schema is a collect data stream failure', async () => {
      await rejectsWith(
        client.query("SELECT x'DEADBEEF' AS b"),
        /^collect data stream: Grpc\(Status \{ code: Unknown, message: "sql: Scan error on column index 0, name \\"b\\": destination not a pointer", /,
      );
    });
  });

  describe('metadata', () => {
    test('getCatalogs: the one catalog, in the standard schema', async () => {
      const result = readResult(await client.getCatalogs());
      assert.deepEqual(result.fields, [['catalog_name', 'Utf8', false]]);
      assert.deepEqual(result.batchRows, [0, 1]);
      assert.deepEqual(result.rows, [{ catalog_name: 'main' }]);
    });

    // The example server lists the one type its own getTables reports.
    test('getTableTypes: the table_type column', async () => {
      const result = readResult(await client.getTableTypes());
      assert.deepEqual(result.fields, [['table_type', 'Utf8', false]]);
      assert.deepEqual(result.rows, [{ table_type: 'table' }]);
    });

    // The server compares only the pattern, and only an empty one matches
    // its one unnamed schema; so a row or none shows what was sent.
    const dbSchemaCases = [
      [{}, 1],
      [{ dbSchemaFilterPattern: '' }, 1],
      [{ dbSchemaFilterPattern: '%' }, 0],
      [{ dbSchemaFilterPattern: 'main' }, 0],
      [{ catalog: 'anything' }, 1],
    ];
    for (const [options, count] of dbSchemaCases) {
      test(`getDbSchemas(${JSON.stringify(options)}) gives ${count} row(s)`, async () => {
        const result = readResult(await client.getDbSchemas(options));
        assert.deepEqual(result.fields, [['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', false]]);
        assert.deepEqual(result.rows, count ? [{ catalog_name: 'main', db_schema_name: '' }] : []);
      });
    }

    const tableCases = [
      [{}, TABLE_NAMES],
      [{ catalog: 'main' }, TABLE_NAMES],
      [{ catalog: 'other' }, []],
      [{ dbSchemaFilterPattern: '%' }, TABLE_NAMES],
      [{ dbSchemaFilterPattern: 'x%' }, []],
      [{ tableNameFilterPattern: 'int%' }, ['intTable']],
      [{ tableNameFilterPattern: '%Table' }, ['foreignTable', 'intTable']],
      [{ tableTypes: ['table'] }, TABLE_NAMES],
      [{ tableTypes: ['view'] }, []],
      [{ tableTypes: ['view', 'table'] }, TABLE_NAMES],
      [{ catalog: 'main', tableNameFilterPattern: 'foreign%', tableTypes: ['table'] }, ['foreignTable']],
    ];
    for (const [options, names] of tableCases) {
      test(`getTables(${JSON.stringify(options)}) lists ${JSON.stringify(names)}`, async () => {
        const result = readResult(await client.getTables(options));
        assert.deepEqual(result.fields, [
          ['catalog_name', 'Utf8', true], ['db_schema_name', 'Utf8', true],
          ['table_name', 'Utf8', false], ['table_type', 'Utf8', false],
        ]);
        assert.deepEqual(result.rows, names.map((name) => ({
          catalog_name: 'main', db_schema_name: '', table_name: name, table_type: 'table',
        })));
      });
    }

    test('includeSchema: each table_schema decodes as the IPC schema of its table', async () => {
      const result = readResult(await client.getTables({ includeSchema: true }));
      assert.deepEqual(result.fields.at(-1), ['table_schema', 'Binary', false]);
      const schemas = Object.fromEntries(result.rows.map((row) => [row.table_name, schemaFromMessage(row.table_schema)]));
      assert.deepEqual(Object.keys(schemas), TABLE_NAMES);
      assert.deepEqual(fieldsOf(schemas.foreignTable), [['id', 'Int64', false], ['foreignName', 'Utf8', true], ['value', 'Int64', true]]);
      assert.deepEqual(fieldsOf(schemas.intTable), [['id', 'Int64', false], ...INT_TABLE_FIELDS.slice(1)]);
      assert.deepEqual(fieldsOf(schemas.sqlite_sequence), [['name', 'Null', true], ['seq', 'Null', true]]);
      assert.deepEqual(Object.fromEntries(schemas.intTable.fields[0].metadata), {
        'ARROW:FLIGHT:SQL:TABLE_NAME': 'intTable',
        'ARROW:FLIGHT:SQL:PRECISION': '10',
        'ARROW:FLIGHT:SQL:SCALE': '15',
        'ARROW:FLIGHT:SQL:IS_AUTO_INCREMENT': '0',
        'ARROW:FLIGHT:SQL:IS_READ_ONLY': '0',
      });
    });

    // A quote breaks the SQL the server pastes the filter into; it answers
    // the DoGet with a status and no message at all.
    test('a filter the server cannot run fails at DoGet instead of hanging', async () => {
      await rejectsWith(
        settlesWithin(client.getTables({ catalog: "x'" }), 5000, 'getTables'),
        `do_get_request: ${ipcStatus('Unknown', 'SQL logic error: unrecognized token: "\'x\'\' order by table_name" (1)')}`,
      );
    });
  });

  describe('cursor', () => {
    test('next() yields the server\'s batches one by one, then null, and null again', async () => {
      const cursor = await client.feedQuery(COUNT_TO_3000);
      const batches = await drain(cursor);
      assert.deepEqual(batches.map((b) => b.batchRows[0]), [1024, 1024, 952]);
      for (const batch of batches) assert.deepEqual(batch.fields, [['i', 'Int64', true]]);
      const values = batches.flatMap((b) => b.rows.map((row) => row.i));
      assert.deepEqual(values, Array.from({ length: 3000 }, (_, k) => BigInt(k + 1)));
      assert.equal(await cursor.next(), null);
    });

    // Some 2 MB in all, well beyond HTTP/2's flow-control windows, read
    // while the client decodes batch by batch.
    test('100 000 rows with text: every row once, in order, across 98 batches', async () => {
      const sql = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) '
        + "SELECT i, printf('row %d', i) AS label FROM n";
      const batches = await drain(await client.feedQuery(sql));
      assert.equal(batches.length, 98);
      let expected = 1n;
      for (const row of batches.flatMap((b) => b.rows)) {
        assert.deepEqual(row, { i: expected, label: `row ${expected}` });
        expected += 1n;
      }
      assert.equal(expected, 100001n);
    });

    test('for await reads the same batches as next()', async () => {
      const cursor = await client.feedQuery('SELECT * FROM intTable ORDER BY id');
      const rows = [];
      for await (const buffer of cursor) rows.push(...readResult(buffer).rows);
      assert.deepEqual(rows, INT_TABLE_ROWS);
      assert.equal(await cursor.next(), null);
    });

    test('an empty result gives null at once', async () => {
      const cursor = await client.feedQuery('SELECT * FROM intTable WHERE id < 0');
      assert.equal(await cursor.next(), null);
    });

    test('an open cursor leaves the client free, and two cursors read side by side', async () => {
      const first = await client.feedQuery(COUNT_TO_3000);
      const second = await client.feedQuery(COUNT_TO_3000);
      assert.deepEqual(readResult(await first.next()).batchRows, [1024]);
      assert.deepEqual(readResult(await client.getCatalogs()).rows, [{ catalog_name: 'main' }]);
      assert.deepEqual(readResult(await second.next()).rows[0], { i: 1n });
      assert.deepEqual(readResult(await first.next()).rows[0], { i: 1025n });
      assert.deepEqual((await drain(second)).map((b) => b.batchRows[0]), [1024, 952]);
      assert.deepEqual((await drain(first)).map((b) => b.batchRows[0]), [952]);
    });

    test('an SQL error rejects feedQuery itself instead of hanging', async () => {
      await rejectsWith(settlesWithin(client.feedQuery('SELEC x'), 5000, 'feedQuery'), `do_get_request: ${SYNTAX_ERROR}`);
    });

    test('a stream that fails after its schema fails next(), and the cursor then ends', async () => {
      const cursor = await client.feedQuery("SELECT x'DEADBEEF' AS b");
      await rejectsWith(
        cursor.next(),
        /^failed to read next batch from server: Grpc\(Status \{ code: Unknown, message: "sql: Scan error on column index 0, name \\"b\\": destination not a pointer", /,
      );
      assert.equal(await cursor.next(), null);
    });
  });

  // The server declares no parameter schema for any statement (docs/peers.md):
  // text pairs travel as Utf8 columns and bind by position, and SQLite
  // compares the text "2" like the integer 2.
  describe('prepared statements', () => {
    const sql = 'SELECT keyName FROM intTable WHERE id = ?';
    test('preparedQuery and preparedFeedQuery bind their text pairs', async () => {
      assert.deepEqual(readResult(await client.preparedQuery(sql, [['id', '2']])).rows, [{ keyName: 'zero' }]);
      const batches = await drain(await client.preparedFeedQuery(sql, [['id', '3']]));
      assert.deepEqual(batches.flatMap((b) => b.rows), [{ keyName: 'negative one' }]);
    });

    test('an empty list executes without binding: a statement without "?" runs, one with "?" misses its argument', async () => {
      assert.deepEqual(readResult(await client.preparedQuery('SELECT count(*) AS n FROM intTable', [])).rows, [{ n: 4n }]);
      await rejectsWith(client.preparedQuery(sql, []), `do_get_request: ${ipcStatus('Unknown', 'missing argument with index 1')}`);
    });

    test('a kept statement binds typed values by position, one row or several', async () => {
      const statement = await client.prepare(sql);
      assert.deepEqual(readResult(await statement.query([1])).rows, [{ keyName: 'one' }]);
      assert.deepEqual(readResult(await statement.query([2n])).rows, [{ keyName: 'zero' }]);
      // Each row executes once; the results come one after the other.
      assert.deepEqual(readResult(await statement.query(parameterRows([[3], [1]]))).rows,
        [{ keyName: 'negative one' }, { keyName: 'one' }]);
      await statement.close();
    });

    test('a statement the server cannot prepare fails with its SQLite text', async () => {
      await rejectsWith(
        client.preparedQuery('SELEC x', [['a', '1']]),
        `failed to prepare statement: ${ipcStatus('Unknown', 'SQL logic error: near "SELEC": syntax error (1)')}`,
      );
      assert.deepEqual(readResult(await client.getCatalogs()).rows, [{ catalog_name: 'main' }]);
    });
  });
});

describe('SQLite example server, data written by the test', { skip: goPeersSkip }, () => {
  test('declared column types come back as their Arrow types, values exact and equal to an independent client\'s', async (t) => {
    const server = await peers.startSqliteServer({ t });
    const client = await connect(server);
    const create = 'CREATE TABLE typed (r real, f float, m mediumint, b blob, d date, i integer, v varchar(10)); '
      + "INSERT INTO typed VALUES (1.25, 0.5, -123456, x'00ff10', '2024-02-29', 9007199254740993, 'vé'), "
      + '(NULL, NULL, NULL, NULL, NULL, NULL, NULL)';
    assert.equal(await (await client.feedQuery(create)).next(), null);

    const result = readResult(await client.query('SELECT * FROM typed'));
    assert.deepEqual(result.fields, [
      ['r', 'Float64', true], ['f', 'Float32', true], ['m', 'Int32', true], ['b', 'Binary', true],
      ['d', 'Utf8', true], ['i', 'Int64', true], ['v', 'Utf8', true],
    ]);
    assert.deepEqual(result.rows, [
      // Beyond 2^53: the Int64 travels exactly.
      { r: 1.25, f: 0.5, m: -123456, b: Uint8Array.from([0, 255, 16]), d: '2024-02-29T00:00:00Z', i: 9007199254740993n, v: 'vé' },
      // The server sends a NULL blob as empty bytes, not as null.
      { r: null, f: null, m: null, b: new Uint8Array(0), d: null, i: null, v: null },
    ]);

    const probe = new FlightProbe(server.address);
    t.after(() => probe.close());
    const info = await probe.getFlightInfo(commands.statementQuery('SELECT * FROM typed'));
    const { table } = await probe.doGet(info.endpoint[0].ticket.ticket);
    assert.deepEqual(result.rows, plainRows(table));
  });
});

// Every test here changes data, so each has a server of its own.
describe('SQLite example server, writing', { skip: goPeersSkip }, () => {
  async function freshClient(t) {
    const server = await peers.startSqliteServer({ t });
    const client = await connect(server);
    assert.equal(typeof await client.executeUpdate('CREATE TABLE notes (id INTEGER, body TEXT, stars REAL)'), 'number');
    return client;
  }
  const notes = async (client) => readResult(await client.query('SELECT id, body, stars FROM notes ORDER BY id')).rows;

  test('INSERT with parameters by position, several rows in one batch, UPDATE and DELETE counts, and the rows back', async (t) => {
    const client = await freshClient(t);
    const insert = await client.prepare('INSERT INTO notes VALUES (?, ?, ?)');
    assert.equal(await insert.executeUpdate([1, 'one', 1.5]), 1);
    assert.equal(await insert.executeUpdate(parameterRows([[2, 'two', null], [3n, 'three', 3]])), 2);
    assert.equal(await insert.executeUpdate({ id: 4, body: 'four', stars: 4.25 }), 1);
    assert.equal(await client.executeUpdate('UPDATE notes SET stars = 5 WHERE id >= 3'), 2);
    assert.deepEqual(await notes(client), [
      { id: 1n, body: 'one', stars: 1.5 },
      { id: 2n, body: 'two', stars: null },
      { id: 3n, body: 'three', stars: 5 },
      { id: 4n, body: 'four', stars: 5 },
    ]);
    assert.equal(await client.executeUpdate('DELETE FROM notes WHERE stars IS NULL'), 1);
    assert.equal(await client.executeUpdate('DELETE FROM notes WHERE id > 100'), 0);
    assert.equal((await notes(client)).length, 3);
  });

  test('typed values land as SQLite stores them: text, integers beyond 2^53, reals, nulls, bytes, Dates', async (t) => {
    const client = await freshClient(t);
    await client.executeUpdate('CREATE TABLE kinds (s text, i integer, r real, n integer, b blob, d text)');
    const insert = await client.prepare('INSERT INTO kinds VALUES (?, ?, ?, ?, ?, ?)');
    assert.equal(await insert.executeUpdate(['vé', 9007199254740993n, -0.25, null, Buffer.from([0, 255]), new Date(Date.UTC(2024, 2, 31, 12))]), 1);
    const sql = 'SELECT s, i, r, n, hex(b) AS b, d FROM kinds';
    assert.deepEqual(readResult(await client.query(sql)).rows, [
      { s: 'vé', i: 9007199254740993n, r: -0.25, n: null, b: '00FF', d: '2024-03-31 12:00:00 +0000 UTC' },
    ]);
  });

  test('failures: SQL it cannot run, and a type it cannot bind, with the server\'s text', async (t) => {
    const client = await freshClient(t);
    await rejectsWith(client.executeUpdate('DELETE FROM missing'),
      `failed to execute update: ${ipcStatus('Unknown', 'SQL logic error: no such table: missing (1)')}`);
    const insert = await client.prepare('INSERT INTO notes VALUES (?, ?, ?)');
    await rejectsWith(insert.executeUpdate([1, true, null]), `failed to execute prepared update: ${ipcStatus('Internal',
      'error gathering parameters for prepared statement: unsupported type: true')}`);
    assert.deepEqual(await notes(client), []);
  });

  describe('transactions', () => {
    test('commit keeps what the transaction wrote, its queries see it first, and its statements write in it', async (t) => {
      const client = await freshClient(t);
      const transaction = await client.beginTransaction();
      assert.ok(transaction.transactionId.length > 0);
      assert.equal(await transaction.executeUpdate("INSERT INTO notes VALUES (1, 'inside', 1)"), 1);
      const insert = await transaction.prepare('INSERT INTO notes VALUES (?, ?, ?)');
      assert.equal(await insert.executeUpdate([2, 'prepared inside', 2]), 1);
      assert.deepEqual(readResult(await transaction.query('SELECT count(*) AS n FROM notes')).rows, [{ n: 2n }]);
      const batches = await drain(await transaction.feedQuery('SELECT body FROM notes ORDER BY id'));
      assert.deepEqual(batches.flatMap((b) => b.rows), [{ body: 'inside' }, { body: 'prepared inside' }]);
      await insert.close();
      await transaction.commit();
      assert.deepEqual((await notes(client)).map((row) => row.body), ['inside', 'prepared inside']);
      await rejectsWith(transaction.query('SELECT 1'), 'transaction is committed');
    });

    test('rollback and asyncDispose leave nothing of what the transaction wrote', async (t) => {
      const client = await freshClient(t);
      const rolledBack = await client.beginTransaction();
      await rolledBack.executeUpdate("INSERT INTO notes VALUES (1, 'rolled back', 1)");
      await rolledBack.rollback();
      // What `await using` calls at the end of its block.
      const disposed = await client.beginTransaction();
      await disposed.executeUpdate("INSERT INTO notes VALUES (2, 'disposed', 2)");
      await disposed[Symbol.asyncDispose]();
      assert.deepEqual(await notes(client), []);
      await rejectsWith(rolledBack.executeUpdate('DELETE FROM notes'), 'transaction is rolled back');
    });
  });
});

// The server keeps every statement it prepares in a map until it is asked to
// close it; a proxy in front of it shows how many it was asked to make and
// to close, and whether any close failed.
describe('SQLite example server, statements left on the server', { skip: goPeersSkip }, () => {
  const { startCountingProxy } = require('../support/counting_proxy');
  const CALLS = 10000;
  const CLIENTS = 8;

  async function proxied(t) {
    const server = await peers.startSqliteServer({ t });
    const proxy = await startCountingProxy(`${server.host}:${server.port}`, { t });
    return { proxy, clients: await Promise.all(Array.from({ length: CLIENTS }, () => connect(proxy))) };
  }

  test(`${CALLS} preparedQuery calls close every statement they prepared, each right after its result`, async (t) => {
    const { proxy, clients } = await proxied(t);
    const sql = 'SELECT keyName FROM intTable WHERE id = ?';
    const expected = new Map([[1, 'one'], [2, 'zero'], [3, 'negative one']]);
    let wrong = 0;
    await Promise.all(clients.map(async (client, c) => {
      for (let i = c; i < CALLS; i += CLIENTS) {
        const id = 1 + (i % 3);
        const rows = readResult(await client.preparedQuery(sql, [['id', String(id)]])).rows;
        if (rows.length !== 1 || rows[0].keyName !== expected.get(id)) wrong++;
      }
    }));
    assert.equal(wrong, 0);
    assert.deepEqual(proxy.counts.actions, { CreatePreparedStatement: CALLS, ClosePreparedStatement: CALLS });
    assert.deepEqual(proxy.counts.failedActions, {});
  });

  test('one statement prepared and run 1,000 times with changing parameters gives each run its rows, and is closed once', async (t) => {
    const { proxy, clients: [client] } = await proxied(t);
    const statement = await client.prepare('SELECT id, keyName FROM intTable WHERE id <= ? ORDER BY id');
    const all = [[1n, 'one'], [2n, 'zero'], [3n, 'negative one'], [4n, null]];
    for (let i = 0; i < 1000; i++) {
      const limit = i % 5;
      const rows = readResult(await statement.query([limit])).rows.map((r) => [r.id, r.keyName]);
      if (JSON.stringify(rows, (_, v) => (typeof v === 'bigint' ? `${v}n` : v))
          !== JSON.stringify(all.slice(0, limit), (_, v) => (typeof v === 'bigint' ? `${v}n` : v))) {
        assert.fail(`run ${i} with limit ${limit} gave ${JSON.stringify(rows, (_, v) => String(v))}`);
      }
    }
    assert.deepEqual(proxy.counts.actions, { CreatePreparedStatement: 1 });
    await statement.close();
    assert.deepEqual(proxy.counts.actions, { CreatePreparedStatement: 1, ClosePreparedStatement: 1 });
    assert.equal(proxy.counts.methods.DoPut, 1000);
    assert.deepEqual(proxy.counts.failedActions, {});
  });
});
