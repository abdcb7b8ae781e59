'use strict';

// Runs inside the clean root, next to nothing but the installed package:
// every call a new user makes first, against servers on the host's
// loopback. Prints one JSON line; results are Arrow IPC files in base64,
// which the test decodes and checks outside the root (no Arrow reader is
// installed here).
//
//   node smoke.js '{"port": P, "tlsPort": Q}'   plain calls on P, a TLS query on Q
//   node smoke.js '{"tlsPort": Q}'              only the TLS set-up; its error, if any
//   node smoke.js '{"tlsPort": Q, "tlsOptions": {...}}'   the same with TLS options of
//                                               the client's own ("tlsRootCerts" names a file)

const { createOrvane, packageVersion } = require('orvane');

const base64 = (buffer) => buffer.toString('base64');

async function plainCalls(port) {
  const client = await createOrvane({
    host: '127.0.0.1', port, tls: false, headers: [{ key: 'x-smoke', value: 'clean-root' }],
  });
  const query = base64(await client.query('SELECT 1 AS smoke'));
  const cursor = [];
  for await (const batch of await client.feedQuery('SELECT two endpoints')) cursor.push(base64(batch));
  const prepared = base64(await client.preparedQuery('SELECT * FROM t WHERE id = $id', [['id', '42'], ['name', 'x']]));
  const catalogs = base64(await client.getCatalogs());
  const tables = base64(await client.getTables({ catalog: 'main', tableTypes: ['TABLE'], includeSchema: true }));
  return { query, cursor, prepared, catalogs, tables };
}

async function tlsQuery(port, tlsOptions = {}) {
  try {
    const options = { ...tlsOptions };
    if (options.tlsRootCerts) options.tlsRootCerts = require('node:fs').readFileSync(options.tlsRootCerts);
    const client = await createOrvane({ host: '127.0.0.1', port, tls: true, headers: [], ...options });
    return { query: base64(await client.query('SELECT over TLS')) };
  } catch (error) {
    return { error: { message: error.message, code: error.code } };
  }
}

async function main() {
  const { port, tlsPort, tlsOptions } = JSON.parse(process.argv[2]);
  const out = { version: packageVersion() };
  if (port !== undefined) Object.assign(out, await plainCalls(port));
  if (tlsPort !== undefined) out.tls = await tlsQuery(tlsPort, tlsOptions);
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exitCode = 1;
});
