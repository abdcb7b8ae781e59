'use strict';

// The scripts in examples/ run as a user would run them, against the SQLite
// example server, and print what they promise. The demo starts its own.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runNode } = require('../support/child');
const { acceptsConnections } = require('../support/ports');
const { peers, goPeersSkip } = require('./e2e_support');

const EXAMPLES = path.resolve(__dirname, '..', '..', 'examples');

// Loads a .ts file the way a TypeScript runner would: transpiled on require.
const TS_RUNNER = `
const ts = require(${JSON.stringify(require.resolve('typescript'))});
const fs = require('node:fs');
require.extensions['.ts'] = (module, file) => {
  const { outputText } = ts.transpileModule(fs.readFileSync(file, 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022, esModuleInterop: true },
  });
  module._compile(outputText, file);
};
require(process.argv[1]);
`;

const run = (args, { env = {} } = {}) =>
  runNode(args, { cwd: path.dirname(EXAMPLES), env: { LOG_FILTER: 'off', NO_COLOR: '1', ...env } });

function assertSucceeded(result) {
  assert.equal(result.code, 0, `exit code ${result.code} (${result.signal}); stderr:\n${result.stderr}\nstdout:\n${result.stdout}`);
}

describe('examples against the SQLite example server', { skip: goPeersSkip }, () => {
  let server;
  before(async () => {
    server = await peers.startSqliteServer();
  });
  after(() => server?.stop());

  test('query.js prints the schema and the rows', async () => {
    const result = await run([path.join(EXAMPLES, 'query.js'), server.address]);
    assertSucceeded(result);
    assert.match(result.stdout, /^id: Int64, keyName: Utf8, value: Int64, foreignId: Int64\n/);
    assert.match(result.stdout, /negative one/);
  });

  test('query.js without an address prints its usage and fails', async () => {
    const result = await run([path.join(EXAMPLES, 'query.js')]);
    assert.equal(result.code, 1);
    assert.match(result.stderr, /^usage: node examples\/query\.js <host:port> \[sql\]/);
  });

  test('cursor.mjs reads 5000 rows batch by batch', async () => {
    const result = await run([path.join(EXAMPLES, 'cursor.mjs'), server.address]);
    assertSucceeded(result);
    assert.deepEqual(result.stdout.trim().split('\n'), [
      'batch of 1024 rows (1024 so far)',
      'batch of 1024 rows (2048 so far)',
      'batch of 1024 rows (3072 so far)',
      'batch of 1024 rows (4096 so far)',
      'batch of 904 rows (5000 so far)',
      '5000 rows in all',
    ]);
  });

  test('metadata.ts lists the catalog and tables, and runs the prepared statement', async () => {
    const result = await run(['-e', TS_RUNNER, path.join(EXAMPLES, 'metadata.ts'), server.address]);
    assertSucceeded(result);
    assert.deepEqual(result.stdout.trim().split('\n'), [
      'catalogs: main',
      'table main..foreignTable (table)',
      'table main..intTable (table)',
      'table main..sqlite_sequence (table)',
      "id 2: [ { keyName: 'zero' } ]",
    ]);
  });
});

describe('the demo', { skip: goPeersSkip }, () => {
  test('starts the server, shows every step, and stops the server', async () => {
    const result = await run([path.join(EXAMPLES, 'demo.js')], { env: { LOG_FILTER: '' } });
    assertSucceeded(result);
    const { stdout } = result;
    const port = /^Started the SQLite Flight SQL server on 127\.0\.0\.1:(\d+)$/m.exec(stdout)?.[1];
    assert.ok(port, stdout);
    for (const expected of [
      /^Catalogs {3}getCatalogs\(\)\n {2}catalog_name\n {2}─+\n {2}main$/m,
      /^ {2}intTable {9}table {2}id Int64 not null, keyName Utf8, value Int64, foreignId Int64$/m,
      /^ {2}id │ keyName {6}│ value │ foreignId$/m,
      /^ {2} 3 │ negative one │ {4}-1 │ {9}1$/m,
      /^Insert {3}statement\.executeUpdate\(\[1, 'first note', 4\.5\]\)\n {2}1 row inserted$/m,
      /^ {2}2 rows inserted in one batch$/m,
      /^ {2}2 rows updated$/m,
      /^ {2}id │ body {8}│ stars\n {2}─+┼─+┼─+\n {2} 2 │ second note │ {5}5$/m,
      /^ {2}notes_inside\n {2}─+\n {13}0\n {2}notes_after_rollback\n {2}─+\n {21}3$/m,
      /^ {2}batch 3: {2}952 rows, i = 2049 … 3000, last square = 9000000$/m,
      /^ {2}3000 rows in all; next\(\) then resolves with null$/m,
      /\nStopped the server\. Done\.\n$/,
    ]) {
      assert.match(stdout, expected);
    }
    // Nothing listens on the server's port any more.
    assert.equal(await acceptsConnections(Number(port)), false);
  });
});
