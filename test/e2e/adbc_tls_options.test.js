'use strict';

// Orvane over TLS to ADBC's Flight SQL test server (grpc-go) with TLS
// material of the client's own. The process trusts nothing of the server's
// (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH stays unset), so only the client's own
// roots, or skipping verification, get a connection.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { peers, goPeersSkip } = require('./e2e_support');
const { connect } = require('../support/client');
const { readResult } = require('../support/results');

describe('ADBC Flight SQL test server, TLS material per client', { skip: goPeersSkip }, () => {
  let server;
  let other;
  before(async () => {
    delete process.env.GRPC_DEFAULT_SSL_ROOTS_FILE_PATH;
    [server, other] = await Promise.all([peers.startAdbcTestServer({ tls: true }), peers.startAdbcTestServer({ tls: true })]);
  });
  after(() => Promise.all([server, other].map((each) => each?.stop())));

  for (const [name, roots] of [['as text', (file) => fs.readFileSync(file, 'utf8')], ['as a Buffer', (file) => fs.readFileSync(file)]]) {
    test(`its own certificate as the client's roots, ${name}, over a grpc+tls URI`, async () => {
      const client = await connect(server, {
        host: undefined, port: undefined, tls: undefined, uri: `grpc+tls://localhost:${server.port}`, tlsRootCerts: roots(server.certFile),
      });
      assert.deepEqual(readResult(await client.getCatalogs()).rows, [{ catalog_name: 'catalog' }]);
    });
  }

  test('the roots of another server do not do, and the process\'s own do not either', async () => {
    for (const options of [{ tlsRootCerts: fs.readFileSync(other.certFile) }, {}]) {
      await assert.rejects(connect(server, { tls: true, ...options }), /kind: Tls, .*certificate verify failed/);
    }
  });

  test('tlsSkipVerify connects to a certificate nobody trusts', async () => {
    const client = await connect(server, { tls: true, tlsSkipVerify: true });
    assert.deepEqual(readResult(await client.getCatalogs()).rows, [{ catalog_name: 'catalog' }]);
  });
});
