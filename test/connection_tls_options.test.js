'use strict';

// Per-client TLS material against throwaway CAs. The process itself trusts
// only the second CA (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH, read once by gRPC),
// so a client's own tlsRootCerts visibly replace the process's roots rather
// than add to them.
const { test, describe, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const http2 = require('node:http2');
const path = require('node:path');

const { makeTlsMaterial } = require('./support/tls');

const material = makeTlsMaterial();
process.env.GRPC_DEFAULT_SSL_ROOTS_FILE_PATH = material.untrusted.caCertPath;
after(() => material.cleanup());

const { createOrvane } = require('..');
const { withTestServer } = require('./support/flight_server');

const setupFailure = (kind, port) => new RegExp(
  `^failed setting up orvane: ExternalError\\(TransportError \\{ kind: ${kind}, address: "https://127\\.0\\.0\\.1:${port}", `);

// The server's TLS: its certificate, and with `ca` a client certificate
// from that CA is required.
const SERVERS = {
  trusted: material.server,
  secondCa: material.untrusted,
  otherName: material.wrongName,
  clientCertificates: { ...material.server, ca: material.caCert },
};
const CLIENT = { tlsClientCert: material.client.cert, tlsClientKey: material.client.key };

describe('per-client TLS material', () => {
  // `fails`: the kind and the reason of the set-up failure; else the client
  // connects and `certificate` is the client certificate the server saw.
  const cases = [
    { name: 'the right CA as a string', server: 'trusted', options: { tlsRootCerts: material.caCert } },
    { name: 'the right CA as a Buffer', server: 'trusted', options: { tlsRootCerts: Buffer.from(material.caCert) } },
    { name: 'no roots of its own: the process\'s roots count', server: 'secondCa', options: {} },
    {
      name: 'a wrong CA', server: 'trusted', options: { tlsRootCerts: material.untrusted.caCert },
      fails: ['Tls', /certificate verify failed/],
    },
    {
      name: 'its own roots replace the process\'s', server: 'secondCa', options: { tlsRootCerts: material.caCert },
      fails: ['Tls', /certificate verify failed/],
    },
    {
      name: 'a client certificate required and given', server: 'clientCertificates',
      options: { tlsRootCerts: material.caCert, ...CLIENT }, certificate: 'orvane-test-client',
    },
    // The server refuses after the handshake, which gRPC reports as a read
    // failure; its log carries the TLS alert.
    {
      name: 'a client certificate required and missing', server: 'clientCertificates',
      options: { tlsRootCerts: material.caCert }, fails: ['Connect', /Endpoint read failed|Connection reset by peer|Socket closed/],
    },
    {
      name: 'a client certificate from a CA the server does not trust', server: 'clientCertificates',
      options: {
        tlsRootCerts: material.caCert, tlsClientCert: material.untrusted.client.cert, tlsClientKey: material.untrusted.client.key,
      },
      fails: ['Connect', /Endpoint read failed|Connection reset by peer|Socket closed/],
    },
    {
      name: 'a certificate for another name', server: 'otherName', options: { tlsRootCerts: material.caCert },
      fails: ['Tls', /Peer name 127\.0\.0\.1 is not in peer certificate/],
    },
    {
      name: 'tlsServerName: the certificate is checked for that name', server: 'otherName',
      options: { tlsRootCerts: material.caCert, tlsServerName: 'other.invalid' },
    },
    {
      name: 'tlsServerName that the certificate does not carry', server: 'trusted',
      options: { tlsRootCerts: material.caCert, tlsServerName: 'wrong.invalid' },
      fails: ['Tls', /Peer name wrong\.invalid is not in peer certificate/],
    },
    {
      name: 'tlsSkipVerify: a certificate for another name from a CA nobody trusts', server: 'otherName',
      options: { tlsSkipVerify: true },
    },
    {
      name: 'tlsSkipVerify with a client certificate', server: 'clientCertificates',
      options: { tlsSkipVerify: true, ...CLIENT }, certificate: 'orvane-test-client',
    },
    { name: 'tlsSkipVerify: false checks as usual', server: 'otherName', options: { tlsSkipVerify: false }, fails: ['Tls', /certificate verify failed/] },
  ];
  for (const { name, server: which, options, fails, certificate = null } of cases) {
    test(name, async (t) => {
      const server = await withTestServer(t, { tls: SERVERS[which] });
      const connecting = createOrvane({ host: '127.0.0.1', port: server.port, tls: true, headers: [], ...options });
      if (fails) {
        const [kind, reason] = fails;
        await assert.rejects(connecting, (error) => {
          assert.match(error.message, setupFailure(kind, server.port));
          assert.match(error.message, reason);
          return true;
        });
        assert.equal(server.requests.length, 0);
        return;
      }
      const client = await connecting;
      await client.getCatalogs();
      assert.equal(server.last('GetFlightInfo').clientCertificate, certificate);
    });
  }

  // A call that fails to connect leaves the channel failed; the next call
  // replaces it with a fresh one, which must be made with the same material.
  test('a fresh channel after a failed attempt has the same TLS material', async (t) => {
    const server = await withTestServer(t, { tls: SERVERS.clientCertificates });
    const client = await createOrvane({
      host: '127.0.0.1', port: server.port, tls: true, headers: [], tlsRootCerts: material.caCert, tlsServerName: 'localhost', ...CLIENT,
    });
    await server.stop();
    await assert.rejects(client.getCatalogs(), /Unavailable/);
    await server.start();
    await client.getCatalogs();
    assert.equal(server.last('GetFlightInfo').clientCertificate, 'orvane-test-client');
  });

  test('tlsServerName is the name sent as SNI', async (t) => {
    const seen = [];
    const server = http2.createSecureServer({ key: material.wrongName.key, cert: material.wrongName.cert });
    server.on('secureConnection', (socket) => seen.push(socket.servername));
    // Enough of gRPC for the set-up: every call is answered UNIMPLEMENTED.
    server.on('stream', (stream) => stream.respond({ ':status': 200, 'content-type': 'application/grpc', 'grpc-status': '12' }, { endStream: true }));
    await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
    t.after(() => new Promise((resolve) => { server.close(resolve); }));
    const client = await createOrvane({
      host: '127.0.0.1', port: server.address().port, tls: true, headers: [],
      tlsRootCerts: material.caCert, tlsServerName: 'other.invalid',
    });
    await assert.rejects(client.getCatalogs(), /Unimplemented/);
    assert.deepEqual([...new Set(seen)], ['other.invalid']);
  });
});

describe('tlsSkipVerify logs', () => {
  const PACKAGE = path.join(__dirname, '..');
  const run = (script) => new Promise((resolve, reject) => {
    const env = { ...process.env, NO_COLOR: '1' };
    delete env.LOG_FILTER;
    execFile(process.execPath, ['-e', script], { env, encoding: 'utf8', timeout: 30_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });

  test('one WARN line at set-up naming the address, none without it; calls and reconnects add none', async (t) => {
    const server = await withTestServer(t, { tls: SERVERS.otherName });
    const script = `
      const { createOrvane } = require(${JSON.stringify(PACKAGE)});
      (async () => {
        const base = { host: '127.0.0.1', port: ${server.port}, tls: true, headers: [] };
        const unverified = await createOrvane({ ...base, tlsSkipVerify: true });
        await unverified.getCatalogs();
        await unverified.getCatalogs();
        console.log('=== verified');
        await createOrvane({ ...base, tlsRootCerts: ${JSON.stringify(material.caCert)}, tlsServerName: 'other.invalid' });
      })();`;
    const [unverified, verified] = (await run(script)).split('=== verified\n');
    const warnings = (text) => text.split('\n').filter((line) => / WARN /.test(line));
    assert.deepEqual(warnings(unverified).map((line) => line.replace(/^\S+ +/, '')), [
      `WARN orvane::flight_client: connecting without TLS certificate verification (tlsSkipVerify): the server is not authenticated address="https://127.0.0.1:${server.port}"`,
    ]);
    assert.deepEqual(warnings(verified), []);
  });
});

describe('TLS option checks', () => {
  // Each throws at once, before a Promise or a connection exists.
  const base = { host: '127.0.0.1', port: 1, tls: true, headers: [] };
  const [certificateBody] = material.client.cert.split('-----END CERTIFICATE-----');
  const cases = [
    {
      name: 'roots that are no PEM', options: { tlsRootCerts: 'not a certificate' },
      message: 'Invalid PEM certificates: no "BEGIN CERTIFICATE" block in it on ClientOptions.tlsRootCerts', code: 'GenericFailure',
    },
    {
      name: 'roots that hold a key', options: { tlsRootCerts: material.client.key },
      message: 'Invalid PEM certificates: block 1 is "PRIVATE KEY", not a certificate on ClientOptions.tlsRootCerts', code: 'GenericFailure',
    },
    {
      name: 'a second certificate cut short', options: { tlsRootCerts: `${material.caCert}${certificateBody}` },
      message: /^Invalid PEM certificates: block 2 is not valid PEM: .+ on ClientOptions\.tlsRootCerts$/, code: 'GenericFailure',
    },
    {
      name: 'a certificate whose bytes are not one',
      options: { tlsRootCerts: '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n' },
      message: /^Invalid PEM certificates: block 1 does not decode as a certificate: .+ on ClientOptions\.tlsRootCerts$/, code: 'GenericFailure',
    },
    {
      name: 'a NUL byte', options: { tlsRootCerts: Buffer.concat([Buffer.from(material.caCert), Buffer.from([0])]) },
      message: 'Invalid PEM certificates: it holds a NUL byte on ClientOptions.tlsRootCerts', code: 'GenericFailure',
    },
    {
      name: 'a client certificate that is a key', options: { tlsClientCert: material.client.key, tlsClientKey: material.client.key },
      message: 'Invalid PEM certificates: block 1 is "PRIVATE KEY", not a certificate on ClientOptions.tlsClientCert', code: 'GenericFailure',
    },
    {
      name: 'a key that is a certificate', options: { tlsClientCert: material.client.cert, tlsClientKey: material.client.cert },
      message: 'Invalid PEM private key: block 1 is "CERTIFICATE", not a private key on ClientOptions.tlsClientKey', code: 'GenericFailure',
    },
    {
      name: 'an encrypted key', options: { tlsClientCert: material.client.cert, tlsClientKey: material.client.encryptedKey },
      message: 'Invalid PEM private key: block 1 is an encrypted private key, which cannot be used: give the key unencrypted on ClientOptions.tlsClientKey',
      code: 'GenericFailure',
    },
    {
      name: 'two keys', options: { tlsClientCert: material.client.cert, tlsClientKey: material.client.key + material.server.key },
      message: 'Invalid PEM private key: it holds more than one private key on ClientOptions.tlsClientKey', code: 'GenericFailure',
    },
    {
      name: 'the key of another certificate', options: { tlsClientCert: material.client.cert, tlsClientKey: material.server.key },
      message: 'Invalid client certificate: the private key does not belong to the first certificate of the chain on ClientOptions.tlsClientKey',
      code: 'GenericFailure',
    },
    {
      name: 'a certificate without its key', options: { tlsClientCert: material.client.cert },
      message: 'Missing field `tlsClientKey`: `tlsClientCert` needs it', code: 'InvalidArg',
    },
    {
      name: 'a key without its certificate', options: { tlsClientKey: material.client.key },
      message: 'Missing field `tlsClientCert`: `tlsClientKey` needs it', code: 'InvalidArg',
    },
    {
      name: 'skip-verify with roots of its own', options: { tlsSkipVerify: true, tlsRootCerts: material.caCert },
      message: '`tlsSkipVerify` leaves `tlsRootCerts` unused: give one of them on ClientOptions.tlsSkipVerify', code: 'InvalidArg',
    },
    {
      name: 'a server name that is none', options: { tlsServerName: 'my_db' },
      message: 'Invalid TLS server name "my_db": neither a DNS name nor an IP address on ClientOptions.tlsServerName', code: 'GenericFailure',
    },
    ...[
      ['tlsRootCerts', material.caCert], ['tlsClientCert', material.client.cert], ['tlsClientKey', material.client.key],
      ['tlsServerName', 'localhost'], ['tlsSkipVerify', true],
    ].map(([field, value]) => ({
      name: `${field} on a plain connection`,
      options: { tls: false, [field]: value },
      message: `\`${field}\` needs a TLS connection (\`tls: true\` or a grpc+tls URI) on ClientOptions.${field}`,
      code: 'InvalidArg',
    })),
    {
      name: 'roots that are a number', options: { tlsRootCerts: 42 },
      message: 'Cannot convert number 42 to a string or Buffer on ClientOptions.tlsRootCerts', code: 'StringExpected',
    },
    {
      name: 'a skip-verify that is a string', options: { tlsSkipVerify: 'yes' },
      message: /^Cannot convert .+ to a boolean on ClientOptions\.tlsSkipVerify$/, code: 'BooleanExpected',
    },
  ];
  for (const { name, options, message, code } of cases) {
    test(`${name} throws`, () => {
      let result = 'not assigned';
      assert.throws(() => { result = createOrvane({ ...base, ...options }); }, (error) => {
        if (typeof message === 'string') assert.equal(error.message, message);
        else assert.match(error.message, message);
        assert.equal(error.code, code);
        return true;
      });
      assert.equal(result, 'not assigned');
    });
  }
});
