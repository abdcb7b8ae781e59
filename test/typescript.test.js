'use strict';

// index.d.ts checked with the TypeScript compiler in strict mode: the
// TypeScript examples compile cleanly against it, and each misuse of the
// surface below is refused with the diagnostic it deserves, so the typings
// cannot quietly turn into `any`.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');

const ROOT = path.resolve(__dirname, '..');
const EXAMPLES = path.join(ROOT, 'examples');
const MISUSE_FILE = path.join(EXAMPLES, 'misuse.virtual.ts');

const OPTIONS = {
  strict: true,
  noEmit: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.CommonJS,
  moduleResolution: ts.ModuleResolutionKind.Node10,
  esModuleInterop: true,
  types: ['node'],
};

// One misuse per line, each with the diagnostic code it must raise.
const MISUSES = [
  ["createOrvane({ host: 'h', tls: false });", 2345, 'headers are required'],
  ["createOrvane({ headers: [], tls: 'yes', host: 'h' });", 2322, 'tls is a boolean'],
  ["createOrvane({ headers: [{ key: 'k' }], tls: false, host: 'h' });", 2741, 'a header needs its value'],
  ["createOrvane({ headers: [], uri: 'grpc://h:1', host: 'h' });", 2345, 'a uri or a host, not both'],
  ["createOrvane({ headers: [], uri: 'grpc+tls://h:1', tls: true });", 2345, 'a uri says whether TLS is used'],
  ["createOrvane({ headers: [], port: 1 });", 2345, 'an address is required'],
  ["createOrvane({ headers: [], tls: true, host: 'h', tlsClientCert: 'pem' });", 2345, 'a client certificate needs its key'],
  ["createOrvane({ headers: [], uri: 'grpc+tls://h', tlsClientKey: Buffer.alloc(1) });", 2345, 'a client key needs its certificate'],
  ["createOrvane({ headers: [], tls: true, host: 'h', tlsRootCerts: 42 });", 2322, 'roots are PEM text or bytes'],
  ["createOrvane({ headers: [], tls: true, host: 'h', cookies: 'yes' });", 2322, 'cookies is a boolean'],
  ["createOrvane({ headers: [], tls: true, host: 'h', allowInsecureLocations: true });", 2345, 'location rules need followLocations'],
  ["createOrvane({ headers: [], tls: true, host: 'h', maxConcurrentStreams: '4' });", 2322, 'a stream count is a number'],
  ['client.setSessionOptions({ a: {} });', 2322, 'an option value is no object'],
  ['client.setSessionOptions({ a: [1] });', 2322, 'a list holds text'],
  ['client.setSessionOptions();', 2554, 'the options are required'],
  ['const n: number = (await client.getSessionOptions()).x;', 2322, 'an option may be any kind of value'],
  ["const e: 'INVALID' = (await client.setSessionOptions({})).errors.x;", 2322, 'the reasons are named'],
  ["const s: 'OPEN' = (await client.closeSession()).status;", 2322, 'the statuses are named'],
  ['client.query(42);', 2345, 'SQL is a string'],
  ["client.preparedQuery('q', [['id', 1]]);", 2322, 'parameter values are text'],
  ["client.preparedQuery('q', [['id']]);", 2322, 'a parameter is a name and a value'],
  ["client.preparedQuery('q');", 2554, 'the parameter list is required'],
  ['client.getDbSchemas();', 2554, 'the options argument is required'],
  ["client.getTables({ tableTypes: 'table' });", 2322, 'table types are a list'],
  ['client.getTables({ includeSchemas: true });', 2561, 'no unknown option'],
  ['new Orvane();', 2673, 'only createOrvane makes a client'],
  ['new FeedQuery();', 2673, 'only feedQuery makes a cursor'],
  ['const batch: Buffer = await cursor.next();', 2322, 'next() may give null'],
  ['for await (const batch of cursor) { const none: null = batch; }', 2322, 'iteration gives Buffers only'],
  ['const version: number = packageVersion();', 2322, 'the version is a string'],
  ['const result: string = await client.query("q");', 2322, 'a result is a Buffer'],
  ['const count: string = await client.executeUpdate("u");', 2322, 'an update count is a number'],
  ['client.executeUpdate();', 2554, 'an update needs its SQL'],
  ['statement.executeUpdate([Symbol()]);', 2322, 'no symbol is a parameter value'],
  ['statement.query({ day: new Map() });', 2345, 'no Map is a parameter value'],
  ['statement.query([1], [2]);', 2559, 'the second argument is the call options'],
  ["parameterRows([[1], { a: 1 }]);", 2769, 'rows are all arrays or all objects'],
  ['const rows: ParameterRows = { rows: [[1]] };', 2741, 'only parameterRows makes several rows'],
  ['new Transaction();', 2673, 'only beginTransaction makes a transaction'],
  ['const id: string = transaction.transactionId;', 2322, 'the id is bytes'],
  ["transaction.query('q', 'x');", 2559, 'a transaction\'s calls take call options'],
];

const misuseSource = [
  "import { createOrvane, packageVersion, parameterRows, Orvane, FeedQuery, PreparedStatement, Transaction, type ParameterRows } from '..';",
  'export async function misuse(client: Orvane, cursor: FeedQuery, statement: PreparedStatement, transaction: Transaction): Promise<void> {',
  ...MISUSES.map(([line]) => `  ${line}`),
  '}',
  '',
].join('\n');
const FIRST_MISUSE_LINE = 2; // zero-based line of MISUSES[0]

// Uses of the surface that must compile, beside those of the examples.
const VALID_FILE = path.join(EXAMPLES, 'valid.virtual.ts');
const validSource = [
  "import { createOrvane, parameterRows, Orvane, PreparedStatement, Transaction, type ClientOptions, type SessionOptions } from '..';",
  'export async function valid(client: Orvane, pem: Buffer): Promise<void> {',
  "  await createOrvane({ headers: [], uri: 'grpc+tls://db:443', tlsRootCerts: pem, tlsClientCert: pem, tlsClientKey: 'key' });",
  "  await createOrvane({ headers: [], tls: true, host: 'db', tlsServerName: 'db.example', tlsSkipVerify: false, cookies: true });",
  "  const options: ClientOptions = { headers: [], uri: 'grpc+unix:///run/db.sock', cookies: true };",
  "  await createOrvane({ headers: [], uri: 'grpc+tls://db:443', followLocations: true, locationCredentials: false, maxConcurrentStreams: 8 });",
  "  await createOrvane({ headers: [], tls: false, host: 'db', followLocations: false, maxConcurrentStreams: 2 });",
  '  void options;',
  "  const { errors } = await client.setSessionOptions({ a: 'x', b: true, c: 1.5, d: 2n, e: ['x'] as const, f: null, g: undefined });",
  "  if (errors.a === 'INVALID_NAME' || errors.a === 'UNSPECIFIED') return;",
  '  const read: SessionOptions = await client.getSessionOptions();',
  "  const value: string | boolean | number | bigint | string[] | null = read.a;",
  '  void value;',
  "  if ((await client.closeSession()).status === 'NOT_CLOSEABLE') return;",
  '}',
  'export async function writing(client: Orvane, ipc: Uint8Array): Promise<number> {',
  "  const updated: number = await client.executeUpdate('DELETE FROM t', { timeoutMs: 1000 });",
  "  const statement: PreparedStatement = await client.prepare('INSERT INTO t VALUES (?, ?, ?)');",
  "  await statement.executeUpdate([1, 'a', null]);",
  "  await statement.executeUpdate({ id: 1n, day: new Date(), blob: Buffer.alloc(1), tags: ['x', 'y'], ok: true });",
  "  await statement.executeUpdate(parameterRows([[1, 'a', undefined], [2.5, 'b', [1, [2]]]]));",
  "  await statement.executeUpdate(parameterRows([{ id: 1 }, { id: 2 }]));",
  "  await statement.query([['id', '1']]);",
  '  await statement.query(ipc);',
  '  await statement.query();',
  '  const transaction: Transaction = await client.beginTransaction({ signal: AbortSignal.timeout(1000) });',
  "  const inside = await transaction.prepare('UPDATE t SET a = ?');",
  '  await inside.executeUpdate([1]);',
  "  const rows = await transaction.executeUpdate('DELETE FROM t');",
  "  const cursor = await transaction.feedQuery('SELECT 1');",
  '  await cursor.close();',
  "  const id: Buffer = transaction.transactionId;",
  '  void id;',
  '  await transaction.commit();',
  '  await transaction.rollback();',
  '  await transaction[Symbol.asyncDispose]();',
  '  return updated + rows + (await transaction.query("q")).length;',
  '}',
  '',
].join('\n');
const VIRTUAL = new Map([[MISUSE_FILE, misuseSource], [VALID_FILE, validSource]]);

function compile(rootNames) {
  const host = ts.createCompilerHost(OPTIONS);
  const { getSourceFile, fileExists, readFile } = host;
  host.getSourceFile = (file, language, ...rest) => (VIRTUAL.has(path.resolve(file))
    ? ts.createSourceFile(file, VIRTUAL.get(path.resolve(file)), language, true)
    : getSourceFile.call(host, file, language, ...rest));
  host.fileExists = (file) => VIRTUAL.has(path.resolve(file)) || fileExists.call(host, file);
  host.readFile = (file) => (VIRTUAL.has(path.resolve(file)) ? VIRTUAL.get(path.resolve(file)) : readFile.call(host, file));
  const program = ts.createProgram({ rootNames, options: OPTIONS, host });
  return ts.getPreEmitDiagnostics(program).map((d) => ({
    file: d.file ? path.resolve(d.file.fileName) : null,
    line: d.file ? d.file.getLineAndCharacterOfPosition(d.start).line : null,
    code: d.code,
    text: ts.flattenDiagnosticMessageText(d.messageText, '\n'),
  }));
}

const examples = fs.readdirSync(EXAMPLES).filter((name) => name.endsWith('.ts')).map((name) => path.join(EXAMPLES, name));
const diagnostics = compile([...examples, MISUSE_FILE, VALID_FILE]);
const describeDiagnostic = (d) => `${d.file ? path.relative(ROOT, d.file) : '(global)'}:${d.line === null ? '' : d.line + 1} TS${d.code} ${d.text}`;

test('the TypeScript examples and the valid uses compile under --strict against index.d.ts', () => {
  assert.ok(examples.length > 0, 'examples/ holds a .ts file');
  const problems = diagnostics.filter((d) => d.file !== MISUSE_FILE);
  assert.deepEqual(problems.map(describeDiagnostic), []);
});

test('each misuse of the surface is a type error of its own kind', () => {
  const misuseDiagnostics = diagnostics.filter((d) => d.file === MISUSE_FILE);
  const outside = misuseDiagnostics.filter((d) => d.line < FIRST_MISUSE_LINE || d.line >= FIRST_MISUSE_LINE + MISUSES.length);
  assert.deepEqual(outside.map(describeDiagnostic), [], 'the import and the frame compile');
  const found = MISUSES.map(([line, code, why], i) => {
    const codes = misuseDiagnostics.filter((d) => d.line === FIRST_MISUSE_LINE + i).map((d) => d.code);
    return { line, why, codes };
  });
  assert.deepEqual(found, MISUSES.map(([line, code, why]) => ({ line, why, codes: [code] })));
});
