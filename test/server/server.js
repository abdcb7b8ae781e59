'use strict';

// Lifecycle of the scriptable Flight SQL server: bind to a free port on the
// loopback address, stop, and come back on the same port.

const grpc = require('@grpc/grpc-js');
const { serviceDefinition } = require('./protocol');
const { Recorder } = require('./recorder');
const { TicketBook, flightInfoFor } = require('./datasets');
const { defaultData, defaultScript } = require('./defaults');
const { flightServiceImplementation } = require('./handlers');

// Loopback only: '127.0.0.1' by default, '::1' for IPv6 tests.
const LOOPBACK_HOSTS = ['127.0.0.1', '::1'];

// Handlers take request bytes and produce reply bytes themselves (see
// handlers/request.js and answers.js), so grpc-js only frames them.
const passThrough = (bytes) => bytes;
const rawService = Object.fromEntries(Object.entries(serviceDefinition).map(([name, method]) => [name, {
  ...method,
  requestDeserialize: passThrough,
  responseSerialize: passThrough,
}]));

// Large results and uploads are part of the tests; grpc-js' 4 MiB default
// would cut them off on the server side.
const SERVER_OPTIONS = {
  'grpc.max_receive_message_length': -1,
  'grpc.max_send_message_length': -1,
};

// With `ca`, every client must present a certificate that CA signed.
function credentialsFor(tls) {
  if (!tls) return grpc.ServerCredentials.createInsecure();
  return grpc.ServerCredentials.createSsl(tls.ca ? Buffer.from(tls.ca) : null, [{
    private_key: Buffer.from(tls.key),
    cert_chain: Buffer.from(tls.cert),
  }], Boolean(tls.ca));
}

function bind(server, address, credentials) {
  return new Promise((resolve, reject) => {
    server.bindAsync(address, credentials, (error, port) => (error ? reject(error) : resolve(port)));
  });
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// A socket of the server just stopped can hold the port for a moment.
async function bindWithRetry(server, address, credentials) {
  const giveUpAt = Date.now() + 3000;
  for (;;) {
    try {
      return await bind(server, address, credentials);
    } catch (error) {
      if (!/EADDRINUSE|address already in use/i.test(String(error && error.message)) || Date.now() > giveUpAt) {
        throw error;
      }
      await sleep(50);
    }
  }
}

async function startTestServer({ tls, host = '127.0.0.1', port = 0, unixSocket, serverOptions = {} } = {}) {
  if (!LOOPBACK_HOSTS.includes(host)) throw new Error(`test server listens on loopback only, not ${host}`);
  if (unixSocket !== undefined && !unixSocket.startsWith('/')) throw new Error('unixSocket must be an absolute path');
  const hostPart = host.includes(':') ? `[${host}]` : host;
  const recorder = new Recorder();
  const preparedStatements = Object.assign(new Map(), { created: 0 });
  const transactions = Object.assign(new Map(), { begun: 0 });
  const sessions = Object.assign(new Map(), { created: 0 });
  const ctx = {
    recorder,
    tickets: new TicketBook(),
    preparedStatements,
    transactions,
    sessions,
    defaults: defaultData(),
    script: {},
  };
  ctx.flightInfoFor = (content) => flightInfoFor(ctx.tickets, content);
  Object.assign(ctx.script, defaultScript(ctx));
  const implementation = flightServiceImplementation(ctx);
  const credentials = credentialsFor(tls);

  let grpcServer = null;
  let boundPort = port;

  const api = {
    host,
    tls: Boolean(tls),
    requests: recorder.requests,
    errors: recorder.errors,
    script: ctx.script,
    defaults: ctx.defaults,
    tickets: ctx.tickets,
    preparedStatements,
    transactions,
    sessions,
    unixSocket: unixSocket ?? null,
    get port() { return unixSocket ? null : boundPort; },
    get address() { return unixSocket ? `unix://${unixSocket}` : `${hostPart}:${boundPort}`; },
    get url() { return unixSocket ? `unix://${unixSocket}` : `${tls ? 'https' : 'http'}://${hostPart}:${boundPort}`; },
    get running() { return grpcServer !== null; },
    get counts() { return recorder.counts(); },
    requestsOf: (method) => recorder.requests.filter((r) => r.method === method),
    last: (method) => {
      const matching = recorder.requests.filter((r) => r.method === method);
      return matching[matching.length - 1];
    },
    waitFor: (method, count, options) => recorder.waitFor(method, count, options),
    flightInfoFor: ctx.flightInfoFor,
    // Forgets recorded calls and script errors; scripts stay as they are.
    clear: () => recorder.clear(),
    // Puts every script entry back to its default.
    resetScript: () => {
      for (const key of Object.keys(ctx.script)) delete ctx.script[key];
      Object.assign(ctx.script, defaultScript(ctx));
    },

    // Listens again on the port of the first start.
    async start() {
      if (grpcServer) return api;
      const server = new grpc.Server({ ...SERVER_OPTIONS, ...serverOptions });
      server.addService(rawService, implementation);
      if (unixSocket) {
        await bindWithRetry(server, `unix://${unixSocket}`, credentials);
      } else {
        boundPort = await bindWithRetry(server, `${hostPart}:${boundPort}`, credentials);
      }
      grpcServer = server;
      return api;
    },

    // Closes the listener and every connection at once; open streams end
    // for the client as a broken connection, and their scripts stop waiting.
    async stop() {
      if (!grpcServer) return;
      const server = grpcServer;
      grpcServer = null;
      recorder.stopAll();
      server.forceShutdown();
      await new Promise((resolve) => { setImmediate(resolve); });
    },

    async restart() {
      await api.stop();
      return api.start();
    },
  };
  return api.start();
}

module.exports = { startTestServer };
