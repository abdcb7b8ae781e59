'use strict';

// Throwaway TLS material made with the openssl command at test time: a CA
// the client is told to trust, a server certificate from it for 127.0.0.1
// and localhost, a certificate from the same CA for another name only, a
// client certificate from it, and a second CA nobody trusts with a server
// and a client certificate of its own.
//
// gRPC C++ reads its trust roots from GRPC_DEFAULT_SSL_ROOTS_FILE_PATH once
// per process, at the first TLS channel, so a test file points the variable
// at `caCertPath` before it makes any TLS connection and uses `untrusted` or
// `wrongName` (never a second trust file) for the failing cases.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const DAYS = '2';
const KEY_ALGORITHM = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1'];

function openssl(args, cwd) {
  try {
    execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    const stderr = error.stderr ? error.stderr.toString() : '';
    throw new Error(`openssl ${args[0]} failed: ${stderr || error.message}`);
  }
}

function makeCa(dir, name, commonName) {
  openssl(['req', '-x509', ...KEY_ALGORITHM, '-nodes', '-days', DAYS,
    '-keyout', `${name}.key`, '-out', `${name}.pem`, '-subj', `/CN=${commonName}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  return { keyPath: path.join(dir, `${name}.key`), certPath: path.join(dir, `${name}.pem`) };
}

function makeCert(dir, name, ca, extensionLines) {
  const extensions = path.join(dir, `${name}.ext`);
  fs.writeFileSync(extensions, [
    ...extensionLines,
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature,keyEncipherment',
    '',
  ].join('\n'));
  openssl(['req', ...KEY_ALGORITHM, '-nodes', '-keyout', `${name}.key`, '-out', `${name}.csr`,
    '-subj', `/CN=${name}`], dir);
  openssl(['x509', '-req', '-in', `${name}.csr`, '-CA', ca.certPath, '-CAkey', ca.keyPath,
    '-set_serial', String(Date.now()), '-days', DAYS, '-extfile', extensions, '-out', `${name}.pem`], dir);
  const keyPath = path.join(dir, `${name}.key`);
  const certPath = path.join(dir, `${name}.pem`);
  return { keyPath, certPath, key: fs.readFileSync(keyPath, 'utf8'), cert: fs.readFileSync(certPath, 'utf8') };
}

function makeServerCert(dir, name, ca, altNames) {
  return makeCert(dir, name, ca, [`subjectAltName=${altNames}`, 'extendedKeyUsage=serverAuth']);
}

// Its subject's common name is `name`.
function makeClientCert(dir, name, ca) {
  return makeCert(dir, name, ca, ['extendedKeyUsage=clientAuth']);
}

// The same key as PKCS#8 encrypted with `passphrase`.
function encryptKey(dir, keyPath, passphrase) {
  const out = path.join(dir, `${path.basename(keyPath, '.key')}.encrypted.key`);
  openssl(['pkcs8', '-topk8', '-in', keyPath, '-out', out, '-passout', `pass:${passphrase}`], dir);
  return fs.readFileSync(out, 'utf8');
}

// Returns {
//   dir, caCertPath, caCert,                 trust these (PEM path / text)
//   server: { key, cert, keyPath, certPath } for 127.0.0.1 and localhost
//   wrongName: { key, cert, ... }            same CA, only "other.invalid"
//   client: { key, cert, encryptedKey, ... } same CA, client certificate "orvane-test-client"
//   untrusted: { caCertPath, caCert, key, cert, client, ... }  from a second CA
//   cleanup()                                removes dir
// }
// `server`, `wrongName` and `untrusted` fit startTestServer({ tls }).
function makeTlsMaterial() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-tls-'));
  try {
    const ca = makeCa(dir, 'ca', 'Orvane Test CA');
    const server = makeServerCert(dir, 'server', ca, 'IP:127.0.0.1,DNS:localhost');
    const wrongName = makeServerCert(dir, 'wrong-name', ca, 'DNS:other.invalid');
    const client = makeClientCert(dir, 'orvane-test-client', ca);
    client.encryptedKey = encryptKey(dir, client.keyPath, 'secret');
    const otherCa = makeCa(dir, 'untrusted-ca', 'Orvane Untrusted CA');
    const untrusted = makeServerCert(dir, 'untrusted-server', otherCa, 'IP:127.0.0.1,DNS:localhost');
    untrusted.client = makeClientCert(dir, 'untrusted-client', otherCa);
    return {
      dir,
      caCertPath: ca.certPath,
      caCert: fs.readFileSync(ca.certPath, 'utf8'),
      server,
      wrongName,
      client,
      untrusted: { ...untrusted, caCertPath: otherCa.certPath, caCert: fs.readFileSync(otherCa.certPath, 'utf8') },
      cleanup: () => fs.rmSync(dir, { recursive: true, force: true }),
    };
  } catch (error) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}

module.exports = { makeTlsMaterial };
