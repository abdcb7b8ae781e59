'use strict';

// Calls given up by their AbortSignal or their timeout: at every step a call
// can wait at (its turn, GetFlightInfo, DoGet, a cursor's next()), the call
// rejects as an AbortError or a TimeoutError, its gRPC call is cancelled,
// the client's lock is free at once and the client stays usable; a FlightInfo
// already had is cancelled on the server with CancelFlightInfo.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');

const { createOrvane } = require('..');
const { connect } = require('./support/client');
const { withTestServer, gate, holdAnswers } = require('./support/flight_server');
const { readResult } = require('./support/results');
const { batchOf } = require('./support/arrow_types');
const { settlesWithin, waitUntil } = require('./support/wait');
const flight = require('./server');

function isAbortError(reason) {
  return (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.name, 'AbortError');
    assert.equal(error.code, 'ABORT_ERR');
    assert.equal(error.message, 'The operation was aborted');
    assert.equal(error.cause, reason);
    return true;
  };
}

function isTimeoutError(ms, option) {
  return (error) => {
    assert.ok(error instanceof Error);
    assert.equal(error.name, 'TimeoutError');
    assert.equal(error.code, 'ETIMEDOUT');
    assert.equal(error.message, `The operation timed out after ${ms} ms (${option})`);
    return true;
  };
}

// The steps a call can be given up at, each with the script that holds the
// call there until `hold` opens, the call, and the records whose end shows
// that its gRPC call was cancelled.
function steps(hold) {
  const waitThen = (answer) => async (record, call) => { await hold.promise; return answer(record, call); };
  return [
    {
      step: 'GetFlightInfo',
      script: (server) => { server.script.query = waitThen(server.script.query); },
      call: (client, options) => client.query('SELECT 1', options),
      held: (server) => server.waitFor('GetFlightInfo'),
      cancelled: (server) => server.last('GetFlightInfo'),
      flightInfo: false,
    },
    {
      step: 'DoGet',
      script: (server) => {
        server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(1), { waitFor: hold.promise }]] });
      },
      call: (client, options) => client.query('SELECT 1', options),
      held: (server) => server.waitFor('DoGet'),
      cancelled: (server) => server.last('DoGet'),
      flightInfo: true,
    },
    {
      step: 'the DoGet streams of feedQuery',
      script: (server) => {
        server.script.query = () => server.flightInfoFor({
          endpoints: [[batchOf(1)], { answer: { waitFor: hold.promise, steps: [batchOf(2)] } }],
        });
      },
      call: (client, options) => client.feedQuery('SELECT 1', options),
      held: (server) => server.waitFor('DoGet', 2),
      cancelled: (server) => server.last('DoGet'),
      flightInfo: true,
    },
    {
      step: 'a prepared statement\'s DoPut',
      script: (server) => {
        const doPut = server.script.doPut;
        server.script.doPut = waitThen(doPut);
      },
      call: (client, options) => client.preparedQuery('SELECT ?', [['id', '1']], options),
      held: (server) => server.waitFor('DoPut'),
      cancelled: (server) => server.last('DoPut'),
      flightInfo: false,
    },
  ];
}

describe('an AbortSignal', () => {
  test('already aborted rejects before anything is sent, with its reason as the cause', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const reason = new Error('not wanted');
    const signal = AbortSignal.abort(reason);
    const cursor = await client.feedQuery('SELECT 1');
    server.clear();
    for (const call of [
      () => client.query('SELECT 1', { signal }),
      () => client.getCatalogs({ signal }),
      () => client.getTables({}, { signal }),
      () => client.preparedQuery('SELECT ?', [['id', '1']], { signal }),
      () => client.prepare('SELECT 1', { signal }),
      () => cursor.next({ signal }),
    ]) {
      await assert.rejects(call(), isAbortError(reason));
    }
    assert.equal(server.requests.length, 0);
    assert.ok(readResult(await cursor.next()), 'the cursor was not touched');
  });

  for (const make of steps(gate()).map((s) => s.step)) {
    test(`fired while the call waits at ${make} cancels the gRPC call and frees the lock at once`, async (t) => {
      const hold = gate();
      const step = steps(hold).find((s) => s.step === make);
      const server = await withTestServer(t);
      step.script(server);
      const client = await connect(server);
      const controller = new AbortController();
      const reason = { why: 'the user left' };
      const given = step.call(client, { signal: controller.signal });
      // A call behind it in the client's line.
      const after = client.getCatalogs();
      await step.held(server);
      const ticketsHeld = server.requestsOf('DoGet').map((r) => r.ticketText).sort();
      const held = step.cancelled(server);
      controller.abort(reason);
      await assert.rejects(given, isAbortError(reason));
      assert.equal((await settlesWithin(held.done, 2000, 'the cancelled call')).state, 'cancelled');
      assert.deepEqual(readResult(await settlesWithin(after, 2000, 'the call behind it')).rows.length, 2);
      const cancels = () => server.requestsOf('DoAction').filter((r) => r.action.type === 'CancelFlightInfo');
      if (step.flightInfo) {
        // Sent beside the client's next calls, without holding them up.
        const cancel = await waitUntil(() => cancels()[0], 2000, 'CancelFlightInfo sent');
        const tickets = (info) => info.endpoint.map((e) => Buffer.from(e.ticket.ticket).toString('utf8')).sort();
        assert.deepEqual(tickets(cancel.actionRequest.info), ticketsHeld, 'the FlightInfo the call had');
      } else {
        assert.equal(cancels().length, 0, 'no FlightInfo to cancel');
      }
      hold.open();
    });
  }

  test('fired while the call waits for its turn leaves the line at once', async (t) => {
    const server = await withTestServer(t);
    const hold = holdAnswers(server, 'query');
    const client = await connect(server);
    const first = client.query('SELECT 1');
    const controller = new AbortController();
    const second = client.getCatalogs({ signal: controller.signal });
    await server.waitFor('GetFlightInfo');
    controller.abort('late');
    await assert.rejects(second, isAbortError('late'));
    hold.open();
    assert.equal(readResult(await first).rows.length, 3);
    assert.equal(server.counts.GetFlightInfo, 1, 'the aborted call sent nothing');
  });

  test('fired during next() cancels the cursor\'s stream; the cursor is closed and the client usable', async (t) => {
    const hold = gate();
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(1), { waitFor: hold.promise }, batchOf(2)]] });
    const client = await connect(server);
    const cursor = await client.feedQuery('SELECT 1');
    assert.deepEqual(readResult(await cursor.next()).rows, [{ v: 1 }]);
    const controller = new AbortController();
    const pending = cursor.next({ signal: controller.signal });
    controller.abort();
    await assert.rejects(pending, isAbortError(controller.signal.reason));
    assert.equal((await settlesWithin(server.last('DoGet').done, 2000, 'the DoGet')).state, 'cancelled');
    assert.equal(await cursor.next(), null);
    assert.equal(readResult(await client.getCatalogs()).rows.length, 2);
    hold.open();
  });

  test('fired after the call settled changes nothing, and its listener is gone', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const controller = new AbortController();
    let listeners = 0;
    const { signal } = controller;
    const add = signal.addEventListener.bind(signal);
    const remove = signal.removeEventListener.bind(signal);
    signal.addEventListener = (...args) => { listeners += 1; add(...args); };
    signal.removeEventListener = (...args) => { listeners -= 1; remove(...args); };
    for (let i = 0; i < 3; i += 1) assert.equal(readResult(await client.query('SELECT 1', { signal })).rows.length, 3);
    assert.equal(listeners, 0);
    controller.abort();
    assert.equal(readResult(await client.query('SELECT 1')).rows.length, 3);
  });
});

describe('timeouts', () => {
  for (const make of steps(gate()).map((s) => s.step)) {
    test(`timeoutMs ending while the call waits at ${make} rejects as a TimeoutError`, async (t) => {
      const hold = gate();
      const step = steps(hold).find((s) => s.step === make);
      const server = await withTestServer(t);
      step.script(server);
      const client = await connect(server);
      await assert.rejects(step.call(client, { timeoutMs: 150 }), isTimeoutError(150, 'timeoutMs'));
      const held = step.cancelled(server);
      assert.equal((await settlesWithin(held.done, 2000, 'the cancelled call')).state, 'cancelled');
      assert.equal(readResult(await client.getCatalogs()).rows.length, 2);
      hold.open();
    });
  }

  test('callTimeoutMs applies to every call without a timeoutMs of its own; timeoutMs wins', async (t) => {
    const server = await withTestServer(t);
    const hold = holdAnswers(server, 'query');
    const client = await connect(server, { callTimeoutMs: 100 });
    await assert.rejects(client.query('SELECT 1'), isTimeoutError(100, 'callTimeoutMs'));
    await assert.rejects(client.query('SELECT 1', { timeoutMs: 200 }), isTimeoutError(200, 'timeoutMs'));
    hold.open();
    assert.equal(readResult(await client.query('SELECT 1', { timeoutMs: 0 })).rows.length, 3);
  });

  test('a timeout counts from the call: time waiting for the turn is part of it', async (t) => {
    const server = await withTestServer(t);
    const hold = holdAnswers(server, 'query');
    const client = await connect(server);
    const first = client.query('SELECT 1');
    const second = client.getCatalogs({ timeoutMs: 100 });
    await assert.rejects(second, isTimeoutError(100, 'timeoutMs'));
    hold.open();
    await first;
    assert.equal(server.counts.GetFlightInfo, 1);
  });

  test('streamIdleTimeoutMs fails a stream that sends nothing for that long, naming the limit', async (t) => {
    const hold = gate();
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(1), { waitFor: hold.promise }, batchOf(2)]] });
    const client = await connect(server, { streamIdleTimeoutMs: 150 });
    const idle = /Grpc\(Status \{ code: DeadlineExceeded, message: "the server sent no message for 150 ms \(streamIdleTimeoutMs\)"/;
    await assert.rejects(client.query('SELECT 1'), (error) => {
      assert.match(error.message, /^collect data stream: /);
      assert.match(error.message, idle);
      return true;
    });
    const cursor = await client.feedQuery('SELECT 1');
    assert.deepEqual(readResult(await cursor.next()).rows, [{ v: 1 }]);
    await assert.rejects(cursor.next(), (error) => {
      assert.match(error.message, /^failed to read next batch from server: /);
      assert.match(error.message, idle);
      return true;
    });
    hold.open();
  });

  test('streamIdleTimeoutMs counts only while a read waits: a slow reader is not cut off', async (t) => {
    const server = await withTestServer(t);
    server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(1), batchOf(2)]] });
    const client = await connect(server, { streamIdleTimeoutMs: 100 });
    const cursor = await client.feedQuery('SELECT 1');
    assert.deepEqual(readResult(await cursor.next()).rows, [{ v: 1 }]);
    // The server has sent everything; the cursor does not read for a while.
    await settlesWithin(server.last('DoGet').done, 2000, 'the stream sent');
    await new Promise((resolve) => { setTimeout(resolve, 300); });
    assert.deepEqual(readResult(await cursor.next()).rows, [{ v: 2 }]);
    assert.equal(await cursor.next(), null);
  });
});

describe('option values', () => {
  const base = { host: '127.0.0.1', port: 1, tls: false, headers: [] };
  const clientCases = [
    ['connectTimeoutMs', -1, /^The number -1 is not a number of milliseconds from 0 to 86400000000 on ClientOptions\.connectTimeoutMs$/],
    ['callTimeoutMs', Number.NaN, /^The number NaN is not a number of milliseconds from 0 to 86400000000 on ClientOptions\.callTimeoutMs$/],
    ['streamIdleTimeoutMs', Infinity, /^The number Infinity is not a number of milliseconds from 0 to 86400000000 on ClientOptions\.streamIdleTimeoutMs$/],
    ['callTimeoutMs', '100', /^Cannot convert string to a number on ClientOptions\.callTimeoutMs$/],
    ['connectTimeoutMs', null, /^Cannot convert null to a number on ClientOptions\.connectTimeoutMs$/],
  ];
  for (const [field, value, message] of clientCases) {
    test(`createOrvane throws synchronously on ${field}: ${String(value)}`, () => {
      assert.throws(() => createOrvane({ ...base, [field]: value }), { message, code: /^(InvalidArg|NumberExpected)$/ });
    });
  }

  const callCases = [
    [{ timeoutMs: -5 }, /^The number -5 is not a number of milliseconds from 0 to 86400000000 on CallOptions\.timeoutMs$/],
    [{ timeoutMs: 'soon' }, /^Cannot convert string to a number on CallOptions\.timeoutMs$/],
    [{ signal: {} }, /^Cannot use object \{\} as an AbortSignal on CallOptions\.signal$/],
    [{ signal: 'stop' }, /^Cannot use string as an AbortSignal on CallOptions\.signal$/],
    [{ signal: { aborted: false } }, /^Cannot use object \{"aborted":false\} as an AbortSignal on CallOptions\.signal$/],
  ];
  for (const [options, message] of callCases) {
    test(`a call throws synchronously on ${JSON.stringify(options)} and sends nothing`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      assert.throws(() => client.query('SELECT 1', options), { message });
      assert.throws(() => client.getCatalogs(options), { message });
      const transaction = await client.beginTransaction();
      server.clear();
      assert.throws(() => transaction.commit(options), { message });
      assert.equal(server.requests.length, 0);
    });
  }

  test('connectTimeoutMs bounds the connection attempt', async (t) => {
    const { startSilentListener } = require('./support/silent_listener');
    const listener = await startSilentListener();
    t.after(() => listener.stop());
    await assert.rejects(createOrvane({ ...base, port: listener.port, connectTimeoutMs: 300 }),
      { message: /^failed setting up orvane: ExternalError\(TransportError \{ kind: Timeout, .*no connection within 300 ms/ });
  });
});

describe('CancelFlightInfo', () => {
  test('a server that does not know it costs one failed action and nothing else', async (t) => {
    const hold = gate();
    const server = await withTestServer(t);
    server.script.cancelFlightInfo = flight.status('UNIMPLEMENTED', 'no cancelling here');
    server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(1), { waitFor: hold.promise }]] });
    const client = await connect(server);
    await assert.rejects(client.query('SELECT 1', { timeoutMs: 100 }), isTimeoutError(100, 'timeoutMs'));
    await server.waitFor('DoAction');
    assert.equal(server.last('DoAction').action.type, 'CancelFlightInfo');
    hold.open();
    server.script.query = () => server.flightInfoFor({ endpoints: [[batchOf(7)]] });
    assert.deepEqual(readResult(await client.query('SELECT 1')).rows, [{ v: 7 }]);
  });
});
