'use strict';

// The log of every call the server received, in arrival order, and the ways
// tests wait on it.

const METHODS = [
  'Handshake', 'ListFlights', 'GetFlightInfo', 'PollFlightInfo', 'GetSchema',
  'DoGet', 'DoPut', 'DoExchange', 'DoAction', 'ListActions',
];

// metadata: first value of each key; metadataAll: every value in arrival
// order, for names the client sent more than once. Keys arrive lower-case;
// values of "-bin" keys are Buffers.
function metadataOf(call) {
  const all = {};
  const first = {};
  for (const [key, values] of Object.entries(call.metadata.toJSON())) {
    all[key] = values.slice();
    first[key] = values[0];
  }
  return { metadata: first, metadataAll: all };
}

class Recorder {
  constructor() {
    this.requests = [];
    this.errors = [];
    this.waiters = [];
  }

  // Starts the record of one call. `done` (resolves with the record once the
  // call has ended, however it ended) and `finish` are not enumerable, so
  // records print and compare cleanly.
  open(method, call) {
    let settle;
    const record = {
      seq: this.requests.length,
      method,
      peer: safe(() => call.getPeer()),
      clientCertificate: clientCertificateOf(call),
      ...metadataOf(call),
      deadline: safe(() => call.getDeadline()),
      state: 'open',
      status: null,
    };
    const done = new Promise((resolve) => { settle = resolve; });
    Object.defineProperties(record, {
      done: { value: done },
      finish: {
        value: (state, status) => {
          if (record.state !== 'open') return;
          record.state = state;
          record.status = status;
          settle(record);
        },
      },
    });
    call.on('cancelled', () => record.finish('cancelled', { code: 1, details: 'cancelled by the client' }));
    this.requests.push(record);
    this.notify();
    return record;
  }

  notify() {
    this.waiters = this.waiters.filter((waiter) => !waiter.check());
  }

  count(method) {
    return this.requests.filter((r) => r.method === method).length;
  }

  counts() {
    const counts = Object.fromEntries(METHODS.map((m) => [m, 0]));
    for (const r of this.requests) counts[r.method] += 1;
    return counts;
  }

  // Resolves with the first `count` records of `method` once they exist.
  waitFor(method, count = 1, { timeout = 5000 } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          const matching = this.requests.filter((r) => r.method === method);
          if (matching.length < count) return false;
          clearTimeout(timer);
          resolve(matching.slice(0, count));
          return true;
        },
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`waited ${timeout} ms for ${count} ${method} request(s), got ${this.count(method)}`));
      }, timeout);
      if (!waiter.check()) this.waiters.push(waiter);
    });
  }

  // Ends every open call's record and unblocks its script (delays, awaited
  // promises, back-pressure), so a stopping server leaves no work behind.
  stopAll() {
    for (const r of this.requests) r.finish('stopped', { code: 14, details: 'server stopped' });
  }

  clear() {
    this.requests.length = 0;
    this.errors.length = 0;
  }
}

// The common name of the certificate the client presented over TLS, or null.
function clientCertificateOf(call) {
  const certificate = safe(() => call.getAuthContext().sslPeerCertificate);
  return certificate && certificate.subject ? certificate.subject.CN || null : null;
}

function safe(read) {
  try {
    return read();
  } catch {
    return null;
  }
}

module.exports = { Recorder, METHODS };
