'use strict';

// A Flight proxy on 127.0.0.1 in front of a server nobody here wrote, which
// passes every call through byte for byte (headers included) and counts the
// calls by method and the actions by type. What a real server keeps (its
// prepared statements, say) is then visible from how many it was asked to
// make and to close.

const grpc = require('@grpc/grpc-js');
const { serviceDefinition, decode } = require('../server/protocol');

const passThrough = (bytes) => bytes;
const rawService = Object.fromEntries(Object.entries(serviceDefinition).map(([name, method]) => [name, {
  ...method,
  requestSerialize: passThrough,
  requestDeserialize: passThrough,
  responseSerialize: passThrough,
  responseDeserialize: passThrough,
}]));
const RawClient = grpc.makeGenericClientConstructor(rawService, 'FlightService');

const OPTIONS = { 'grpc.max_receive_message_length': -1, 'grpc.max_send_message_length': -1 };

// The metadata of an incoming call, to send on: without the headers grpc-js
// sets itself on the way out.
function forwarded(metadata) {
  const copy = metadata.clone();
  for (const name of ['user-agent', 'content-type', 'te', 'grpc-accept-encoding', 'accept-encoding']) copy.remove(name);
  return copy;
}

// Ends `call` as the upstream call ended: its trailers and status.
function relayEnd(call, upstream, onStatus = () => {}) {
  upstream.on('status', (status) => {
    onStatus(status);
    if (status.code === grpc.status.OK) call.end(status.metadata);
    else call.emit('error', { code: status.code, details: status.details, metadata: status.metadata });
  });
  upstream.on('error', () => {});  // the status carries it
  upstream.on('metadata', (metadata) => call.sendMetadata(metadata));
}

async function startCountingProxy(target, { t } = {}) {
  const upstream = new RawClient(target, grpc.credentials.createInsecure(), OPTIONS);
  // `failedActions` counts the actions the server ended with a status other than OK.
  const counts = { methods: {}, actions: {}, failedActions: {} };
  const count = (method) => { counts.methods[method] = (counts.methods[method] ?? 0) + 1; };

  const handlers = {};
  for (const [name, method] of Object.entries(rawService)) {
    const key = method.originalName ?? name;
    if (!method.requestStream && !method.responseStream) {
      handlers[key] = (call, callback) => {
        count(name);
        upstream[key](call.request, forwarded(call.metadata), (error, reply) => callback(error, reply))
          .on('metadata', (metadata) => call.sendMetadata(metadata));
      };
    } else if (!method.requestStream) {
      handlers[key] = (call) => {
        count(name);
        const type = name === 'DoAction' ? decode('Action', call.request).type : null;
        if (type !== null) counts.actions[type] = (counts.actions[type] ?? 0) + 1;
        const out = upstream[key](call.request, forwarded(call.metadata));
        out.on('data', (message) => call.write(message));
        relayEnd(call, out, (status) => {
          if (type !== null && status.code !== grpc.status.OK) {
            counts.failedActions[type] = (counts.failedActions[type] ?? 0) + 1;
          }
        });
        call.on('cancelled', () => out.cancel());
      };
    } else {
      handlers[key] = (call) => {
        count(name);
        const out = upstream[key](forwarded(call.metadata));
        call.on('data', (message) => out.write(message));
        call.on('end', () => out.end());
        out.on('data', (message) => call.write(message));
        relayEnd(call, out);
        call.on('cancelled', () => out.cancel());
      };
    }
  }

  const server = new grpc.Server(OPTIONS);
  server.addService(rawService, handlers);
  const port = await new Promise((resolve, reject) => {
    server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (error, bound) => (
      error ? reject(error) : resolve(bound)));
  });
  const proxy = {
    host: '127.0.0.1',
    port,
    counts,
    stop: () => new Promise((resolve) => {
      upstream.close();
      server.tryShutdown(() => resolve());
    }),
  };
  if (t) t.after(() => proxy.stop());
  return proxy;
}

module.exports = { startCountingProxy };
