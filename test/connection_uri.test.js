'use strict';

// The URI form of createOrvane's address: `uri` instead of host, port and
// tls. A URI that does not read, names an unknown scheme or comes with the
// host form throws at once; one that reads connects where it says.
const { test, describe, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const arrow = require('apache-arrow');

const { makeTlsMaterial } = require('./support/tls');

const material = makeTlsMaterial();
const socketDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-uri-'));
after(() => {
  material.cleanup();
  fs.rmSync(socketDir, { recursive: true, force: true });
});

const { createOrvane } = require('..');
const { withTestServer } = require('./support/flight_server');

async function rows(client) {
  return arrow.tableFromIPC(await client.query('SELECT 1')).numRows;
}

describe('URIs that connect', () => {
  const cases = [
    { name: 'grpc:// to 127.0.0.1', uri: (s) => `grpc://127.0.0.1:${s.port}` },
    { name: 'grpc+tcp:// to localhost', uri: (s) => `grpc+tcp://localhost:${s.port}` },
    { name: 'the scheme in capitals, a trailing slash', uri: (s) => `GRPC+TCP://127.0.0.1:${s.port}/` },
    { name: 'grpc:// to [::1]', server: { host: '::1' }, uri: (s) => `grpc://[::1]:${s.port}` },
    {
      name: 'grpc+tls:// with the client\'s roots', server: { tls: material.server },
      uri: (s) => `grpc+tls://localhost:${s.port}`, options: { tlsRootCerts: material.caCert },
    },
    {
      name: 'grpc+tls:// with a client certificate', server: { tls: { ...material.server, ca: material.caCert } },
      uri: (s) => `grpc+tls://127.0.0.1:${s.port}`,
      options: { tlsRootCerts: material.caCert, tlsClientCert: material.client.cert, tlsClientKey: material.client.key },
    },
    {
      name: 'grpc+unix:// to a Unix socket', server: { unixSocket: path.join(socketDir, 'flight.sock') },
      uri: (s) => `grpc+unix://${s.unixSocket}`,
    },
    {
      name: 'grpc+unix:// with a percent escape in the path', server: { unixSocket: path.join(socketDir, 'a b.sock') },
      uri: () => `grpc+unix://${socketDir}/a%20b.sock`,
    },
  ];
  for (const { name, server: serverOptions = {}, uri, options = {} } of cases) {
    test(name, async (t) => {
      const server = await withTestServer(t, serverOptions);
      const client = await createOrvane({ uri: uri(server), headers: [{ key: 'x-form', value: 'uri' }], ...options });
      assert.equal(await rows(client), server.defaults.table.numRows);
      assert.equal(server.last('GetFlightInfo').metadata['x-form'], 'uri');
    });
  }

  test('a grpc+unix socket reconnects after its server comes back', async (t) => {
    const server = await withTestServer(t, { unixSocket: path.join(socketDir, 'again.sock') });
    const client = await createOrvane({ uri: `grpc+unix://${server.unixSocket}`, headers: [] });
    await server.restart();
    assert.equal(await rows(client), server.defaults.table.numRows);
  });

  // The address of a failure is written the way the host form writes it.
  for (const { uri, address, kind } of [
    { uri: 'grpc://127.0.0.1', address: 'http://127.0.0.1:80', kind: 'Connect' },
    { uri: `grpc+unix://${socketDir}/nobody.sock`, address: `unix://${socketDir}/nobody.sock`, kind: 'Connect' },
    { uri: 'grpc+tls://my_db:1', address: 'https://my_db:1', kind: 'Tls' },
  ]) {
    test(`${uri} fails set-up naming ${address}`, async () => {
      await assert.rejects(createOrvane({ uri, headers: [] }), {
        message: new RegExp(`^failed setting up orvane: ExternalError\\(TransportError \\{ kind: ${kind}, address: "${address.replace(/[.+]/g, '\\$&')}"`),
      });
    });
  }
});

describe('URIs that throw', () => {
  const invalid = (uri, reason) => ({
    name: `${JSON.stringify(uri)}: ${reason}`, options: { uri }, code: 'GenericFailure',
    message: `Invalid URI ${JSON.stringify(uri)}: ${reason} on ClientOptions.uri`,
  });
  const cases = [
    invalid('http://h:1', 'unknown scheme "http" (grpc, grpc+tcp, grpc+tls and grpc+unix are known)'),
    invalid('grpc+quic://h:1', 'unknown scheme "grpc+quic" (grpc, grpc+tcp, grpc+tls and grpc+unix are known)'),
    invalid('h:1', 'unknown scheme "h" (grpc, grpc+tcp, grpc+tls and grpc+unix are known)'),
    invalid('localhost', 'no scheme'),
    invalid('', 'no scheme'),
    invalid('grpc:h:1', 'no "//" after the scheme'),
    invalid('grpc://', 'no host'),
    invalid('grpc://:1', 'no host'),
    invalid('grpc://h:', 'no port after ":"'),
    invalid('grpc://h:x1', 'the port "x1" is not a number'),
    invalid('grpc://h:65536', 'the port 65536 is not below 65536'),
    invalid('grpc://h:1/db', 'a path "/db" after the host'),
    invalid('grpc://h:1?tls=1', 'a query or fragment in it'),
    invalid('grpc://h:1#x', 'a query or fragment in it'),
    invalid('grpc://user@h:1', 'user information in it'),
    invalid('grpc://d b:1', 'the host "d b" is not a valid URI host'),
    invalid('grpc://[::1:1', 'an IPv6 address without its "]"'),
    invalid('grpc://[::1]1', 'text after the IPv6 address'),
    invalid('grpc://[nope]:1', 'the host "[nope]" is not a valid URI host'),
    invalid('grpc://h\n:1', 'a control character in it'),
    invalid('grpc+unix://host/tmp/s.sock', 'a grpc+unix URI names no host: grpc+unix:///path'),
    invalid('grpc+unix:///', 'no socket path'),
    invalid('grpc+unix:///tmp/a%2', 'a "%" that starts no percent escape'),
    invalid('grpc+unix:///tmp/a%00', 'a NUL byte (%00) in the path'),
    invalid(`grpc+unix:///${'s'.repeat(107)}`, 'the socket path has 108 bytes, more than the 107 a Unix socket address holds'),
    { name: 'a uri that is no string', options: { uri: 7 }, message: 'Cannot convert number 7 to a string on ClientOptions.uri', code: 'StringExpected' },
    ...['tls', 'host', 'port'].map((field) => ({
      name: `\`${field}\` next to \`uri\``, options: { uri: 'grpc://h:1', [field]: { tls: false, host: 'h', port: 1 }[field] },
      message: `Cannot give \`${field}\` together with \`uri\` on ClientOptions.${field}`, code: 'InvalidArg',
    })),
    {
      name: 'a `tls` of the wrong type next to `uri`: the second form is what is reported',
      options: { uri: 'grpc://h:1', tls: 'yes' }, message: 'Cannot give `tls` together with `uri` on ClientOptions.tls', code: 'InvalidArg',
    },
    {
      name: 'TLS material with grpc+tcp', options: { uri: 'grpc+tcp://h:1', tlsRootCerts: material.caCert },
      message: '`tlsRootCerts` needs a TLS connection (`tls: true` or a grpc+tls URI) on ClientOptions.tlsRootCerts', code: 'InvalidArg',
    },
    {
      name: 'skip-verify with grpc+unix', options: { uri: 'grpc+unix:///tmp/s.sock', tlsSkipVerify: true },
      message: '`tlsSkipVerify` needs a TLS connection (`tls: true` or a grpc+tls URI) on ClientOptions.tlsSkipVerify', code: 'InvalidArg',
    },
  ];
  for (const { name, options, message, code } of cases) {
    test(`${name} throws`, () => {
      let result = 'not assigned';
      assert.throws(() => { result = createOrvane({ headers: [], ...options }); }, (error) => {
        assert.equal(error.message, message);
        assert.equal(error.code, code);
        return true;
      });
      assert.equal(result, 'not assigned');
    });
  }

  test('without `uri`, `tls` and `host` are required as before', () => {
    assert.throws(() => createOrvane({ headers: [], host: 'h' }), { message: 'Missing field `tls`', code: 'InvalidArg' });
    assert.throws(() => createOrvane({ headers: [], uri: undefined, tls: false }), { message: 'Missing field `host`' });
  });
});
