'use strict';

// The package as a new user gets it: `npm pack`, then `npm install` of the
// tarball in a clean Debian 12 root (scripts/package-root: minbase, this
// machine's node and npm, no gRPC, OpenSSL, protobuf or trust store), and
// the module used there against servers on this machine's loopback (the
// root shares the network). Results are decoded and checked out here.
//
// Skipped when no root can be made (no root privileges, no Debian archive)
// and under the sanitizer runs, whose addon needs its preloaded runtime.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const arrow = require('apache-arrow');
const ts = require('typescript');

const { withTestServer } = require('../support/flight_server');
const { makeTlsMaterial } = require('../support/tls');
const { readResult } = require('../support/results');

const PROJECT = path.resolve(__dirname, '../..');
const MAX_TARBALL_BYTES = 30 * 1024 * 1024;
// What the base system of any glibc Linux provides, and the Debian packages
// that hold it in the root.
const BASE_LIBRARIES = new Map([
  ['libc.so.6', 'libc6'], ['libm.so.6', 'libc6'], ['ld-linux-x86-64.so.2', 'libc6'],
  ['libstdc++.so.6', 'libstdc++6'], ['libgcc_s.so.1', 'libgcc-s1'],
]);
// The oldest glibc and libstdc++ the package loads with, as README.md ("The
// package") promises: those of Debian 12 and Ubuntu 22.04.
const NEWEST_VERSIONS_NEEDED = { GLIBC: '2.34', GLIBCXX: '3.4.30' };
const ENTRY_FILES = ['README.md', 'package.json', 'index.js', 'index.mjs', 'sql_info.js', 'index.d.ts', 'build/Release/orvane.node'];

function whySkip() {
  if (process.env.LD_PRELOAD) return 'the addon of this run needs the libraries preloaded into it (a sanitizer build)';
  const made = spawnSync(path.join(PROJECT, 'scripts/package-root'), { encoding: 'utf8' });
  if (made.status === 77) return `no clean root can be made here: ${made.stderr.trim()}`;
  if (made.status !== 0) throw new Error(`scripts/package-root failed: ${made.stderr}`);
  return null;
}
const skip = whySkip();
if (skip) console.log(`# clean-root package test skipped: ${skip}`);
const root = path.join(PROJECT, '.tools', 'debian-bookworm');

// Runs a command inside the root, in a mount namespace of its own (its /proc
// goes away with it), with nothing of this process's environment but `env`.
function inRoot(command, args, { cwd = '/', env = {}, timeout = 60_000 } = {}) {
  const assignments = Object.entries({ PATH: '/usr/local/bin:/usr/bin:/bin', HOME: '/tmp', ...env })
    .map(([name, value]) => `${name}=${value}`);
  const script = 'mount -t proc proc "$0/proc" && exec chroot "$0" /usr/bin/env -i "$@"';
  return promisify(execFile)('unshare', ['--mount', '--fork', '--propagation', 'private', 'sh', '-c', script,
    root, '-C', cwd, ...assignments, command, ...args], { encoding: 'utf8', timeout, maxBuffer: 64 << 20 });
}

// The smoke script's answer: its last line (the module logs to stdout too).
const answerOf = ({ stdout }) => JSON.parse(stdout.trim().split('\n').pop());
const rowsOf = (base64) => readResult(Buffer.from(base64, 'base64')).rows;

// Each test carries the reason, so the run's summary counts them as skipped.
const options = { skip: skip ?? false };

describe('the packed tarball installed in a clean Debian 12 root', () => {
  let pack;     // npm pack's account of the tarball
  let app;      // the installing project's folder, as seen inside the root
  let packageDir;  // the installed package, inside the root
  let ldd;      // [{ name, path }] of the packaged addon, resolved inside the root
  const material = skip ? null : makeTlsMaterial();
  const made = [];  // folders to remove at the end
  after(() => {
    material?.cleanup();
    for (const folder of made) fs.rmSync(folder, { recursive: true, force: true });
  });

  before(async () => {
    if (skip) return;
    const out = fs.mkdtempSync(path.join(PROJECT, 'build', 'package-'));
    made.push(out);
    const packed = spawnSync('npm', ['pack', '--json', '--pack-destination', out], { cwd: PROJECT, encoding: 'utf8' });
    assert.equal(packed.status, 0, packed.stderr);
    [pack] = JSON.parse(packed.stdout);

    const host = fs.mkdtempSync(path.join(root, 'tmp', 'orvane-package-'));
    made.push(host);
    app = `/${path.relative(root, host)}`;
    packageDir = `${app}/node_modules/orvane`;
    fs.copyFileSync(path.join(out, pack.filename), path.join(host, pack.filename));
    fs.copyFileSync(path.join(__dirname, 'smoke.js'), path.join(host, 'smoke.js'));
    fs.copyFileSync(material.caCertPath, path.join(host, 'ca.pem'));
    fs.writeFileSync(path.join(host, 'package.json'), '{ "private": true }\n');
    await inRoot('npm', ['install', '--offline', '--no-audit', '--no-fund', '--no-update-notifier', `./${pack.filename}`],
      { cwd: app });

    const { stdout } = await inRoot('ldd', [`${packageDir}/build/Release/orvane.node`]);
    ldd = stdout.trim().split('\n').map((line) => {
      const [, name, file] = /^\s*(\S+)(?: => (.+?))?(?: \(0x[0-9a-f]+\))?$/.exec(line);
      return { name: path.basename(name), path: file ?? (name.startsWith('/') ? name : null) };
    }).filter((entry) => entry.name !== 'linux-vdso.so.1');
  });

  test('ldd resolves every library to the package or to the base system', options, async () => {
    const bundled = `${packageDir}/build/Release/lib/`;
    for (const { name, path: file } of ldd) {
      assert.notEqual(file, 'not found', `${name} is not found`);
      if (file.startsWith(bundled)) continue;
      assert.ok(BASE_LIBRARIES.has(name), `${name} resolves to ${file}, outside the package`);
      // dpkg knows the file under /usr/lib or under /lib (merged /usr).
      const real = (await inRoot('readlink', ['-f', file])).stdout.trim();
      const owners = await Promise.all([real, real.replace(/^\/usr\/lib\//, '/lib/')].map((name) =>
        inRoot('dpkg-query', ['-S', name]).then(({ stdout }) => stdout.split(':')[0], () => null)));
      assert.ok(owners.includes(BASE_LIBRARIES.get(name)), `${file} (${real}) comes from the root's base system`);
    }
    assert.ok(ldd.some(({ name }) => name.startsWith('libprotobuf-orvane')), 'the bundled protobuf is loaded');
  });

  test('the package needs no newer glibc and libstdc++ than README.md names', options, () => {
    const newer = (a, b) => {
      const [x, y] = [a, b].map((v) => v.split('.').map(Number));
      for (let i = 0; i < Math.max(x.length, y.length); i++) if ((x[i] ?? 0) !== (y[i] ?? 0)) return (x[i] ?? 0) > (y[i] ?? 0);
      return false;
    };
    const needed = { GLIBC: '0', GLIBCXX: '0' };
    const objects = ldd.filter(({ path: file }) => file.startsWith(`${packageDir}/`)).map(({ path: file }) => file);
    for (const file of [`${packageDir}/build/Release/orvane.node`, ...objects]) {
      const { stdout } = spawnSync('objdump', ['-T', path.join(root, file)], { encoding: 'utf8' });
      for (const [, library, version] of stdout.matchAll(/\((GLIBC|GLIBCXX)_([0-9.]+)\)/g)) {
        if (newer(version, needed[library])) needed[library] = version;
      }
    }
    assert.deepEqual(needed, NEWEST_VERSIONS_NEEDED);
  });

  test('the tarball ships the entry points, the addon, exactly the libraries it loads and their licences', options, () => {
    assert.ok(pack.size < MAX_TARBALL_BYTES, `tarball of ${pack.size} bytes`);
    const loaded = ldd.filter(({ path: file }) => file.startsWith(`${packageDir}/`))
      .map(({ path: file }) => path.relative(packageDir, file));
    const index = fs.readFileSync(path.join(root, packageDir, 'build/Release/licenses/README.md'), 'utf8');
    const rows = [...index.matchAll(/^\| (\S[^|]*?) \| (\S+) \| [^|]+ \| \[\S+\]\((\S+)\) \|$/gm)];
    const licences = [...new Set(rows.map((row) => `build/Release/licenses/${row[3]}`))];
    assert.deepEqual(pack.files.map((f) => f.path).sort(),
      [...ENTRY_FILES, ...loaded, 'build/Release/licenses/README.md', ...licences].sort());

    const owners = new Map(rows.map((row) => [row[1], row[2]]));
    for (const library of loaded) assert.ok(owners.has(path.basename(library)), `a licence for ${library}`);
    for (const [archive, owner] of [['libgrpc.a', 'libgrpc-dev'], ['libssl.a', 'libssl-dev'],
      ['libcrypto.a', 'libssl-dev'], ['libcares.a', 'libc-ares-dev']]) {
      assert.equal(owners.get(archive), owner, `the licence of the static ${archive}`);
    }
  });

  test('the package binds only to itself, the base system and Node-API: never to Node\'s OpenSSL, c-ares or zlib', options, async () => {
    // The dynamic loader reports every symbol binding it makes; it names
    // the main program (node) by its argv[0].
    const { stderr } = await inRoot('node', ['-e', 'require("orvane")'], { cwd: app, env: { LD_DEBUG: 'bindings' } });
    const bindings = [...stderr.matchAll(/binding file (\S+) \[\d+\] to (\S+) \[\d+\]: normal symbol `([^']+)'/g)]
      .map(([, from, to, symbol]) => ({ from, to, symbol }))
      .filter(({ from }) => from.startsWith(`${packageDir}/`));
    const isNode = (to) => !to.startsWith('/') || to === '/usr/local/bin/node';
    const toNode = bindings.filter(({ to }) => isNode(to));
    assert.ok(toNode.some(({ symbol }) => symbol === 'napi_create_function'), 'Node-API comes from node');
    assert.deepEqual(toNode.filter(({ symbol }) => !/^(napi|node_api)_/.test(symbol)), []);
    const elsewhere = bindings.filter(({ to }) => !isNode(to) && !to.startsWith(`${packageDir}/`)
      && !BASE_LIBRARIES.has(path.basename(to)));
    assert.deepEqual(elsewhere, []);
    // Node exports these too; the package's code gets its own copies.
    const inflate = bindings.filter(({ symbol }) => symbol === 'inflate');
    assert.ok(inflate.length > 0 && inflate.every(({ to }) => to.endsWith('/build/Release/lib/libz-orvane.so.1')),
      JSON.stringify(inflate));
  });

  test('a client made in the root queries, reads a cursor, runs a prepared statement and lists metadata', options, async (t) => {
    const server = await withTestServer(t);
    const table = (values) => arrow.tableFromArrays({ n: Int32Array.from(values) });
    server.script.query = (record) => server.flightInfoFor(record.command.message.query === 'SELECT two endpoints'
      ? { endpoints: [table([1, 2]), table([3, 4, 5])] }
      : server.defaults.table);

    const out = answerOf(await inRoot('node', ['smoke.js', JSON.stringify({ port: server.port })], { cwd: app }));
    assert.equal(out.version, require('../../package.json').version);
    const defaultRows = [{ id: 1n, name: 'one' }, { id: 2n, name: 'two' }, { id: 3n, name: 'three' }];
    assert.deepEqual(rowsOf(out.query), defaultRows);
    assert.equal(server.last('GetFlightInfo').metadata['x-smoke'], 'clean-root');
    assert.deepEqual(out.cursor.flatMap(rowsOf), [1, 2, 3, 4, 5].map((n) => ({ n })));
    assert.deepEqual(rowsOf(out.prepared), defaultRows);
    assert.deepEqual(server.last('DoPut').table.toArray().map((row) => row.toJSON()), [{ id: 42n, name: 'x' }]);
    assert.deepEqual(rowsOf(out.catalogs), [{ catalog_name: 'main' }, { catalog_name: 'archive' }]);
    const tables = rowsOf(out.tables);
    assert.deepEqual(tables.map((row) => row.table_name), ['users', 'orders']);
    assert.ok(tables.every((row) => row.table_schema.length > 0), 'each table has its schema');
  });

  test('TLS from the root: trusted through the given CA, a clear error without any trust store, and the client\'s own roots need none', options, async (t) => {
    const server = await withTestServer(t, { tls: material.server });
    const given = await inRoot('node', ['smoke.js', JSON.stringify({ tlsPort: server.port })],
      { cwd: app, env: { GRPC_DEFAULT_SSL_ROOTS_FILE_PATH: `${app}/ca.pem` } });
    assert.deepEqual(rowsOf(answerOf(given).tls.query).map((row) => row.id), [1n, 2n, 3n]);

    // minbase has no /etc/ssl: nothing to trust unless told.
    assert.equal(fs.existsSync(path.join(root, 'etc/ssl/certs')), false);
    const before = server.requests.length;
    const none = await inRoot('node', ['smoke.js', JSON.stringify({ tlsPort: server.port })], { cwd: app });
    const { error } = answerOf(none).tls;
    assert.equal(error.code, 'GenericFailure');
    assert.match(error.message, new RegExp('^failed setting up orvane: ExternalError\\(TransportError \\{ kind: Tls, '
      + `address: "https://127\\.0\\.0\\.1:${server.port}", message: "no trusted root certificates for TLS: `
      + 'GRPC_DEFAULT_SSL_ROOTS_FILE_PATH is not set; no system certificate bundle \\(/etc/ssl/certs/ca-certificates\\.crt, '));
    assert.match(error.message, /nor is there \/usr\/share\/grpc\/roots\.pem\. Install the system's CA certificates \(the ca-certificates package on Debian and Ubuntu\)/);
    assert.equal(server.requests.length, before, 'no call reached the server');

    // A client that brings its own roots, or checks nothing, needs no trust
    // store at all.
    for (const tlsOptions of [{ tlsRootCerts: `${app}/ca.pem` }, { tlsSkipVerify: true }]) {
      const own = await inRoot('node', ['smoke.js', JSON.stringify({ tlsPort: server.port, tlsOptions })], { cwd: app });
      const { tls } = answerOf(own);
      assert.equal(tls.error, undefined, JSON.stringify({ tlsOptions, error: tls.error }));
      assert.deepEqual(rowsOf(tls.query).map((row) => row.id), [1n, 2n, 3n]);
    }
  });

  test('require, import and TypeScript find the package through its exports map', options, async () => {
    const probe = [
      "import orvane, { createOrvane, FeedQuery } from 'orvane';",
      "import { createRequire } from 'node:module';",
      "const cjs = createRequire(process.cwd() + '/')('orvane');",
      'console.log(JSON.stringify({ same: cjs === orvane, named: cjs.createOrvane === createOrvane,',
      "  cursor: typeof FeedQuery.prototype[Symbol.asyncIterator], json: cjs.packageVersion() === createRequire(process.cwd() + '/')('orvane/package.json').version }));",
    ].join('\n');
    const { stdout } = await inRoot('node', ['--input-type=module', '-e', probe], { cwd: app });
    assert.deepEqual(JSON.parse(stdout), { same: true, named: true, cursor: 'function', json: true });

    const options = {
      strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.NodeNext,
      moduleResolution: ts.ModuleResolutionKind.NodeNext, types: ['node'],
      typeRoots: [path.join(PROJECT, 'node_modules', '@types')],
    };
    const sources = {
      'check.mts': "import { createOrvane, type Orvane } from 'orvane';\n"
        + "export const client: Promise<Orvane> = createOrvane({ host: 'h', tls: false, headers: [] });\n",
      'check.cts': "import orvane = require('orvane');\n"
        + 'export const version: string = orvane.packageVersion();\n',
    };
    const hostApp = path.join(root, app);
    for (const [name, text] of Object.entries(sources)) fs.writeFileSync(path.join(hostApp, name), text);
    const files = Object.keys(sources).map((name) => path.join(hostApp, name));
    for (const file of files) {
      const resolved = ts.resolveModuleName('orvane', file, options, ts.sys).resolvedModule;
      assert.equal(resolved?.resolvedFileName, path.join(root, packageDir, 'index.d.ts'), file);
    }
    const diagnostics = ts.getPreEmitDiagnostics(ts.createProgram(files, options))
      .map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    assert.deepEqual(diagnostics, []);
  });
});
