'use strict';

// Checks the peer helpers' contract (free port on 127.0.0.1, ready means
// reachable, stop means gone, nothing outlives the test process) and the
// answers of the real servers that docs/peers.md describes and the
// end-to-end tests build on. Run: node --test scripts/peers/
// Needs scripts/peers/install and bench/peers/setup; without them the tests
// skip, unless ORVANE_REQUIRE_PEERS=1 makes a missing peer a failure.

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const arrow = require('apache-arrow');
const grpc = require('@grpc/grpc-js');

const peers = require('../../test/support/peers.js');
const { acceptsConnections: reachable } = require('../../test/support/ports');
const { plainRows: rows } = require('../../test/support/results');
const { settlesWithin, waitUntil } = require('../../test/support/wait');
const { runScript, foreignEnvironment } = require('../../test/support/child');
const { FlightProbe, commands, unpackAny, decode, SQL_TYPE_URL_PREFIX } = require('./flight_probe.js');

const PEERS_JS = require.resolve('../../test/support/peers.js');
const required = process.env.ORVANE_REQUIRE_PEERS === '1';
const goSkip = !peers.peersInstalled() && !required && `peer servers missing: ${peers.missingPeers().join(', ')}`;
const benchSkip = !peers.benchPeersInstalled() && !required && 'bench/peers/setup has not run';


// A killed server whose parent is gone stays a zombie until init reaps it;
// it runs no more, so it counts as gone.
function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Nothing announces the end of a process that is not our child.
const waitUntilGone = (pid) => waitUntil(() => !processAlive(pid), 5000, `server ${pid} gone`);

test('every peer listens on 127.0.0.1, answers Flight calls once ready, and is gone after stop()', async (t) => {
  const cases = [
    { name: 'sqlite', start: () => peers.startSqliteServer(), skip: goSkip, descriptor: commands.catalogs() },
    {
      name: 'integration ordered',
      start: () => peers.startIntegrationServer('ordered'),
      skip: goSkip,
      descriptor: commands.statementQuery('anything'),
    },
    { name: 'adbc plain', start: () => peers.startAdbcTestServer(), skip: goSkip, descriptor: commands.catalogs() },
    {
      name: 'adbc tls with token prefix',
      start: () => peers.startAdbcTestServer({ tls: true, tokenPrefix: 'good-' }),
      skip: goSkip,
      descriptor: commands.catalogs(),
      probe: (server) => ({ rootCert: fs.readFileSync(server.certFile), headers: { authorization: 'Bearer good-1' } }),
    },
    {
      name: 'bench',
      start: () => peers.startBenchFlightServer(),
      skip: benchSkip,
      descriptor: commands.statementQuery('rows=3'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: c.skip }, async () => {
      const server = await c.start();
      let probe;
      try {
        assert.equal(server.host, '127.0.0.1');
        assert.equal(await reachable(server.port), true);
        probe = new FlightProbe(server.address, c.probe ? c.probe(server) : {});
        const info = await probe.getFlightInfo(c.descriptor);
        assert.ok(info.endpoint.length >= 1, 'the FlightInfo lists an endpoint');
      } finally {
        probe?.close();
        await server.stop();
      }
      assert.equal(processAlive(server.pid), false);
      assert.equal(await reachable(server.port), false);
      if (server.certFile) assert.equal(fs.existsSync(server.certFile), false, 'its own certificate file is removed');
      assert.deepEqual(await server.stop(), await server.exited, 'a second stop() is harmless');
    });
  }
});

test('a server started with a test context is stopped when that test ends', { skip: goSkip }, async (t) => {
  let server;
  await t.test('inner', async (inner) => {
    server = await peers.startSqliteServer({ t: inner });
  });
  await settlesWithin(server.exited, 5000, 'stop after the test');
  assert.equal(processAlive(server.pid), false);
});

test('no server outlives the test process', { skip: goSkip }, async (t) => {
  // The child reports its server, then exits when told to on stdin.
  const startAndReport = `
    const peers = require(${JSON.stringify(PEERS_JS)});
    peers.startSqliteServer().then((s) => {
      console.log(s.pid);
      process.stdin.once('data', () => process.exit(0));
    });`;
  const cases = [
    { name: 'on a normal exit without stop()' },
    {
      name: 'when the process is killed',
      kill: true,
      // Only the kernel's parent-death signal can act once this process is dead.
      skip: spawnSync('setpriv', ['--help'], { stdio: 'ignore' }).status !== 0 && 'setpriv is not installed',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { skip: c.skip }, async () => {
      const child = spawn(process.execPath, ['-e', startAndReport], { stdio: ['pipe', 'pipe', 'inherit'] });
      const pid = await new Promise((resolve, reject) => {
        child.stdout.once('data', (chunk) => resolve(Number(String(chunk).trim())));
        child.once('exit', () => reject(new Error('the child ended before it started a server')));
      });
      assert.ok(processAlive(pid));
      if (c.kill) child.kill('SIGKILL');
      else child.stdin.write('exit\n');
      await waitUntilGone(pid);
    });
  }
});

test('a server that cannot start is reported with its own output', async (t) => {
  await t.test('unknown integration scenario', { skip: goSkip }, async () => {
    await assert.rejects(peers.startIntegrationServer('no_such_scenario'), /exited with code 2[\s\S]*scenario not found: no_such_scenario/);
  });
  await t.test('peer not installed', async () => {
    const { stdout: out } = await runScript(
      `require(${JSON.stringify(PEERS_JS)}).startSqliteServer().catch((e) => console.log(e.message));`,
      { env: { ORVANE_TOOLS_DIR: '/nonexistent/orvane-tools' } },
    );
    assert.match(out, /sqlite_flightsql_server is not installed at \/nonexistent\/orvane-tools\/bin\/.*run scripts\/peers\/install/);
  });
  await t.test('scenario name missing', () => {
    assert.throws(() => peers.startIntegrationServer(), TypeError);
  });
  await t.test('the cluster not installed', async () => {
    const env = { ORVANE_TOOLS_DIR: '/nonexistent/orvane-tools' };
    const check = spawnSync(path.join(__dirname, 'install'), ['--cluster', '--check'], { env: foreignEnvironment(env), encoding: 'utf8' });
    assert.equal(check.status, 1);
    assert.match(check.stderr, /^peers: ballista-scheduler 55\.0\.0 is not installed; run scripts\/peers\/install --cluster$/m);
    assert.match(check.stderr, /^peers: ballista-executor 55\.0\.0 is not installed; /m);
    const { stdout } = await runScript(`console.log(require(${JSON.stringify(require.resolve('../../test/support/cluster.js'))}).clusterMissing())`, { env });
    assert.match(stdout, /^ballista-scheduler and ballista-executor not installed \(scripts\/peers\/install --cluster builds them/);
  });
});

// What the SQLite example answers; docs/peers.md, "SQLite example server".
test('sqlite server answers as documented', { skip: goSkip }, async (t) => {
  const server = await peers.startSqliteServer({ t });
  const probe = new FlightProbe(server.address);
  t.after(() => probe.close());
  const fetch = async (descriptor) => {
    const info = await probe.getFlightInfo(descriptor);
    const { table } = await probe.doGet(info.endpoint[0].ticket.ticket);
    return { info, table };
  };

  await t.test('a statement FlightInfo has no schema and one endpoint', async () => {
    const { info, table } = await fetch(commands.statementQuery('SELECT * FROM intTable ORDER BY id'));
    assert.equal(info.schema.length, 0);
    assert.equal(info.endpoint.length, 1);
    assert.equal(unpackAny(info.endpoint[0].ticket.ticket).typeUrl, `${SQL_TYPE_URL_PREFIX}TicketStatementQuery`);
    assert.deepEqual(rows(table), [
      { id: 1n, keyName: 'one', value: 1n, foreignId: 1n },
      { id: 2n, keyName: 'zero', value: 0n, foreignId: 1n },
      { id: 3n, keyName: 'negative one', value: -1n, foreignId: 1n },
      { id: 4n, keyName: null, value: null, foreignId: null },
    ]);
  });

  await t.test('results come in batches of at most 1024 rows', async () => {
    const { table } = await fetch(
      commands.statementQuery('WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 3000) SELECT x FROM c'),
    );
    assert.deepEqual(table.batches.map((b) => b.numRows), [1024, 1024, 952]);
  });

  await t.test('bad SQL fails at DoGet, not at GetFlightInfo', async () => {
    const info = await probe.getFlightInfo(commands.statementQuery('SELEC nonsense'));
    await assert.rejects(probe.doGet(info.endpoint[0].ticket.ticket), (e) => {
      assert.equal(e.code, grpc.status.UNKNOWN);
      assert.match(e.details, /syntax error/);
      return true;
    });
  });

  await t.test('metadata commands', async () => {
    assert.deepEqual(rows((await fetch(commands.catalogs())).table), [{ catalog_name: 'main' }]);
    assert.deepEqual(rows((await fetch(commands.dbSchemas({}))).table), [{ catalog_name: 'main', db_schema_name: '' }]);
    assert.deepEqual(rows((await fetch(commands.dbSchemas({ db_schema_filter_pattern: '%' }))).table), []);
    const tables = await fetch(commands.tables({ include_schema: true }));
    assert.deepEqual(
      rows(tables.table).map((r) => r.table_name),
      ['foreignTable', 'intTable', 'sqlite_sequence'],
    );
    assert.equal(tables.info.arrowSchema.fields.at(-1).name, 'table_schema');
  });

  await t.test('prepared statements declare no parameter schema and bind positionally', async () => {
    const prepared = await probe.createPreparedStatement('SELECT id FROM intTable WHERE keyName = ?');
    assert.equal(prepared.parameterSchema, null);
    assert.equal(prepared.datasetSchema, null);
    const params = arrow.tableFromArrays({ whatever: ['zero'] });
    const open = await probe.bindParameters(prepared.handle, params, { halfClose: false, waitMs: 500 });
    assert.equal(open.answered, false, 'no answer while the write side is open');
    const [putResult] = await probe.bindParameters(prepared.handle, params);
    const bare = decode('arrow.flight.protocol.sql.DoPutPreparedStatementResult', putResult.app_metadata);
    assert.deepEqual(bare.prepared_statement_handle, prepared.handle, 'a bare DoPutPreparedStatementResult');
    const { table } = await fetch(commands.preparedStatementQuery(prepared.handle));
    assert.deepEqual(rows(table), [{ id: 2n }]);
  });
});

// docs/peers.md, "Integration-test server".
test('integration scenarios answer as documented', { skip: goSkip }, async (t) => {
  await t.test('flight_sql checks every field and crashes on an absent optional string', async (tt) => {
    const server = await peers.startIntegrationServer('flight_sql', { t: tt });
    const probe = new FlightProbe(server.address);
    tt.after(() => probe.close());
    const info = await probe.getFlightInfo(commands.statementQuery('SELECT STATEMENT'));
    assert.deepEqual(info.arrowSchema.fields.map((f) => [f.name, String(f.type)]), [['id', 'Int64']]);
    assert.equal((await probe.doGet(info.endpoint[0].ticket.ticket)).table.numRows, 0);
    await assert.rejects(probe.getFlightInfo(commands.statementQuery('SELECT 1')), {
      code: grpc.status.UNKNOWN,
      details: "expected: 'SELECT STATEMENT', got: 'SELECT 1'",
    });
    const exact = { catalog: 'catalog', db_schema_filter_pattern: 'db_schema_filter_pattern' };
    assert.equal((await probe.getFlightInfo(commands.dbSchemas(exact))).endpoint.length, 1);
    await assert.rejects(probe.getFlightInfo(commands.dbSchemas({})), { code: grpc.status.UNAVAILABLE });
    assert.equal((await settlesWithin(server.exited, 5000, 'crash')).code, 2);
  });

  await t.test('ordered serves three endpoints and never sets the flag for a Flight SQL command', async (tt) => {
    const server = await peers.startIntegrationServer('ordered', { t: tt });
    const probe = new FlightProbe(server.address);
    tt.after(() => probe.close());
    const info = await probe.getFlightInfo(commands.statementQuery('ordered'));
    assert.equal(info.ordered, false);
    const numbers = [];
    for (const endpoint of info.endpoint) {
      numbers.push(rows((await probe.doGet(endpoint.ticket.ticket)).table).map((r) => r.number));
    }
    assert.deepEqual(numbers, [[1, 2, 3], [10, 20, 30], [100, 200, 300]]);
  });

  await t.test('app_metadata_flight_info_endpoint lists an endpoint without a ticket', async (tt) => {
    const server = await peers.startIntegrationServer('app_metadata_flight_info_endpoint', { t: tt });
    const probe = new FlightProbe(server.address);
    tt.after(() => probe.close());
    const info = await probe.getFlightInfo(commands.statementQuery('x'));
    assert.equal(info.endpoint.length, 1);
    assert.equal(info.endpoint[0].ticket, null);
  });
});

// docs/peers.md, "ADBC test server".
test('adbc test server answers as documented', { skip: goSkip }, async (t) => {
  await t.test('magic texts and recorded headers', async (tt) => {
    const server = await peers.startAdbcTestServer({ t: tt });
    const probe = new FlightProbe(server.address, { headers: { 'x-orvane-check': 'v1' } });
    tt.after(() => probe.close());
    const statement = await probe.getFlightInfo(commands.statementQuery('error_do_get'));
    assert.equal(statement.schema.length, 0, 'statements have no FlightInfo schema');
    assert.deepEqual(rows((await probe.doGet(statement.endpoint[0].ticket.ticket)).table), [{ ints: 5 }]);
    await assert.rejects(probe.createPreparedStatement('error_create_prepared_statement'), {
      code: grpc.status.INVALID_ARGUMENT,
      details: 'expected error (DoAction)',
    });
    const prepared = await probe.createPreparedStatement('error_do_get_stream');
    assert.deepEqual(prepared.handle, Buffer.from('error_do_get_stream'));
    assert.equal(prepared.parameterSchema, null);
    const info = await probe.getFlightInfo(commands.preparedStatementQuery(prepared.handle));
    await assert.rejects(probe.doGet(info.endpoint[0].ticket.ticket), (e) => {
      assert.equal(e.details, 'expected stream error (DoGet)');
      assert.equal(e.items.length, 2, 'schema and one batch arrive before the error');
      return true;
    });
    await server.waitForOutput(/Header: GetFlightInfoStatement: x-orvane-check = v1\n/);
    await assert.rejects(server.waitForOutput(/never printed/, 100), /did not appear in the output/);
    const recorder = await probe.getFlightInfo(commands.preparedStatementQuery(Buffer.from('recorded_headers')));
    const recorded = rows((await probe.doGet(recorder.endpoint[0].ticket.ticket)).table);
    assert.ok(recorded.some((r) => r.method === 'GetFlightInfoStatement' && r.header === 'x-orvane-check' && r.value === 'v1'));
  });

  await t.test('token prefix and TLS', async (tt) => {
    const server = await peers.startAdbcTestServer({ tls: true, tokenPrefix: 'good-', t: tt });
    const rootCert = fs.readFileSync(server.certFile);
    assert.deepEqual(server.trustEnv, { GRPC_DEFAULT_SSL_ROOTS_FILE_PATH: server.certFile });
    const cases = [
      { headers: {}, code: grpc.status.UNAUTHENTICATED, details: 'missing authorization header' },
      { headers: { authorization: 'Bearer bad' }, code: grpc.status.UNAUTHENTICATED, details: 'invalid token' },
      { headers: { authorization: 'Bearer good-x' } },
      { headers: { authorization: `Basic ${Buffer.from('user:password').toString('base64')}` } },
    ];
    for (const c of cases) {
      const probe = new FlightProbe(server.address, { rootCert, headers: c.headers });
      try {
        const call = probe.getFlightInfo(commands.catalogs());
        if (c.code === undefined) assert.equal((await call).endpoint.length, 1);
        else await assert.rejects(call, { code: c.code, details: c.details });
      } finally {
        probe.close();
      }
    }
  });
});

// bench/peers/flight_server.py and the query texts it understands.
test('bench flight server serves the table its query text describes', { skip: benchSkip }, async (t) => {
  const server = await peers.startBenchFlightServer({ t });
  const probe = new FlightProbe(server.address);
  t.after(() => probe.close());
  const collect = async (descriptor) => {
    const info = await probe.getFlightInfo(descriptor);
    const sizes = [];
    for (const endpoint of info.endpoint) {
      // A stream of only its schema still reads as a table with one empty batch.
      const { table, messages } = await probe.doGet(endpoint.ticket.ticket);
      sizes.push(messages.length > 1 ? table.batches.map((b) => b.numRows) : []);
    }
    return { info, sizes };
  };

  const shapes = [
    { query: 'rows=10;batch=4', sizes: [[4, 4, 2]] },
    { query: 'rows=10;batch=4;endpoints=2', sizes: [[4], [4, 2]] },
    { query: 'bench:rows=0', sizes: [[]] },
    { query: 'bench:1MiB;batch=1000', rows: Math.ceil(2 ** 20 / 24) },
  ];
  for (const c of shapes) {
    const { info, sizes } = await collect(commands.statementQuery(c.query));
    assert.ok(info.schema.length > 0, `${c.query}: the FlightInfo carries the schema`);
    if (c.sizes) assert.deepEqual(sizes, c.sizes, c.query);
    if (c.rows) assert.equal(sizes.flat().reduce((a, b) => a + b, 0), c.rows, c.query);
    assert.equal(Number(info.total_records), sizes.flat().reduce((a, b) => a + b, 0));
  }
  await assert.rejects(probe.getFlightInfo(commands.statementQuery('nonsense')), {
    code: grpc.status.INVALID_ARGUMENT,
    details: /unknown size 'nonsense'/,
  });

  await t.test('total_bytes announces the exact size, none, or a wrong one', async () => {
    const exact = await probe.getFlightInfo(commands.statementQuery('rows=1000;batch=300'));
    const size = Number(exact.total_bytes);
    assert.equal(size, 1000 * 24, 'the exact figure is the sum of the buffers');
    const cases = [
      { announced: 'exact', bytes: size, records: 1000 },
      { announced: '-1', bytes: -1, records: -1 },
      { announced: '0.25x', bytes: size / 4, records: 1000 },
      { announced: '4x', bytes: size * 4, records: 1000 },
    ];
    for (const c of cases) {
      const { info, sizes } = await collect(commands.statementQuery(`rows=1000;batch=300;total_bytes=${c.announced}`));
      assert.equal(Number(info.total_bytes), c.bytes, c.announced);
      assert.equal(Number(info.total_records), c.records, c.announced);
      assert.deepEqual(sizes, [[300, 300, 300, 100]], `${c.announced}: the data is the same`);
    }
    const prepared = await probe.createPreparedStatement('rows=10;total_bytes=-1;params=a:int64');
    const info = await probe.getFlightInfo(commands.preparedStatementQuery(prepared.handle));
    assert.equal(Number(info.total_bytes), -1, 'prepared statements announce it too');
    await assert.rejects(probe.getFlightInfo(commands.statementQuery('rows=10;total_bytes=0x')), {
      code: grpc.status.INVALID_ARGUMENT,
      details: /total_bytes must be exact, -1 or a factor/,
    });
  });

  await t.test('prepared statements declare their parameters and can demand the replaced handle', async () => {
    const prepared = await probe.createPreparedStatement('echo=1;putresult=any;params=a:int64|b:utf8');
    assert.deepEqual(prepared.parameterSchema.fields.map((f) => [f.name, String(f.type)]), [['a', 'Int64'], ['b', 'Utf8']]);
    const bound = new arrow.Table({
      a: arrow.vectorFromArray([12n], new arrow.Int64()),
      b: arrow.vectorFromArray(['x'], new arrow.Utf8()),
    });
    const [putResult] = await probe.bindParameters(prepared.handle, bound);
    const any = unpackAny(putResult.app_metadata);
    assert.equal(any.typeUrl, `${SQL_TYPE_URL_PREFIX}DoPutPreparedStatementResult`);
    const handle = decode('arrow.flight.protocol.sql.DoPutPreparedStatementResult', any.value).prepared_statement_handle;
    await assert.rejects(probe.getFlightInfo(commands.preparedStatementQuery(prepared.handle)), /unknown prepared statement handle/);
    const info = await probe.getFlightInfo(commands.preparedStatementQuery(handle));
    assert.deepEqual(rows((await probe.doGet(info.endpoint[0].ticket.ticket)).table), [{ a: 12n, b: 'x' }]);
  });
});

test('the benchmark clients report what they read', { skip: benchSkip }, async (t) => {
  const server = await peers.startBenchFlightServer({ t });
  const root = path.join(__dirname, '..', '..');
  const python = path.join(process.env.ORVANE_VENV || path.join(root, '.venv'), 'bin', 'python');
  const peer = (script) => [python, path.join(root, 'bench', 'peers', script)];
  const orvane = [process.execPath, path.join(root, 'bench', 'support', 'orvane_client.js')];
  const query = 'rows=1000;batch=300;endpoints=2';
  const prepared = 'rows=1000;batch=300;params=a:int64|b:utf8|c:float64';
  // Each mode's batches as received (300 rows each, in two endpoints or
  // one); Orvane's query and prepared results are one file and count none.
  // An IPC file holds more than the 24 bytes a row of column data, an
  // Arrow table exactly that.
  const cases = [
    { name: 'pyarrow default modes', command: peer('pyarrow_client.py'), modes: { read_all: 4, read_chunk: 4 } },
    { name: 'pyarrow prepared', command: peer('pyarrow_client.py'), args: ['--mode', 'prepared'], query: prepared,
      modes: { prepared: 4 } },
    { name: 'adbc default modes', command: peer('adbc_client.py'), modes: { fetch_all: 4, fetch_stream: 4 } },
    { name: 'adbc table and prepared', command: peer('adbc_client.py'), args: ['--mode', 'fetch_table,prepared'],
      query: prepared, modes: { fetch_table: 4, prepared: 4 }, tableBytes: true },
    { name: 'orvane query', command: orvane, args: ['--mode', 'query', '--collect'], modes: { query: null } },
    { name: 'orvane cursor', command: orvane, args: ['--mode', 'cursor'], modes: { cursor: 4 } },
    { name: 'orvane prepared', command: orvane, args: ['--mode', 'prepared'], query: prepared, modes: { prepared: null } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const [file, script] = c.command;
      const child = spawnSync(file, [script, '--port', String(server.port), '--query', c.query || query,
        '--repeat', '2', ...(c.args || [])], { encoding: 'utf8', timeout: 60_000 });
      assert.equal(child.status, 0, child.stderr);
      const report = JSON.parse(child.stdout);
      assert.deepEqual(Object.keys(report.modes), Object.keys(c.modes));
      for (const [mode, batches] of Object.entries(c.modes)) {
        const result = report.modes[mode];
        if (result.rows !== undefined) assert.equal(result.rows, 1000, mode);
        assert.equal(result.seconds.length, 2, mode);
        assert.ok(result.bytes >= 1000 * 24 + (c.tableBytes ? 0 : 1), `${mode}: ${result.bytes} bytes cannot hold 1000 rows`);
        assert.equal(result.batches, batches, mode);
      }
    });
  }

  await t.test('concurrent runs count every query of every client', () => {
    for (const command of [peer('pyarrow_client.py'), orvane]) {
      const child = spawnSync(command[0], [command[1], '--port', String(server.port), '--query', 'rows=10',
        '--mode', 'concurrent', '--clients', '3', '--queries', '10', '--repeat', '2'], { encoding: 'utf8', timeout: 60_000 });
      assert.equal(child.status, 0, child.stderr);
      const { concurrent } = JSON.parse(child.stdout).modes;
      assert.equal(concurrent.queries, 10, command[1]);
      assert.equal(concurrent.clients, 3, command[1]);
      assert.equal(concurrent.seconds.length, 2, command[1]);
    }
  });

  await t.test('the loopback ceiling carries exactly the bytes the server would send', async () => {
    const probe = new FlightProbe(server.address);
    t.after(() => probe.close());
    const info = await probe.getFlightInfo(commands.statementQuery('bench:3MiB'));
    const child = spawnSync(python, [path.join(root, 'bench', 'peers', 'loopback.py'), '--query', 'bench:3MiB',
      '--repeat', '2', '--chunk-kib', '64'], { encoding: 'utf8', timeout: 60_000 });
    assert.equal(child.status, 0, child.stderr);
    const { loopback } = JSON.parse(child.stdout).modes;
    assert.equal(loopback.bytes, Number(info.total_bytes));
    assert.equal(loopback.seconds.length, 2);
  });
});
