'use strict';

// setSessionOptions, getSessionOptions and closeSession: the Flight actions
// as the test server receives them, the answers as JavaScript gets them,
// and the session cookie that ties the calls together.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');

const { createOrvane } = require('..');
const { withTestServer } = require('./support/flight_server');
const flight = require('./server');

function connect(server, options = {}) {
  return createOrvane({ host: '127.0.0.1', port: server.port, tls: false, headers: [], cookies: true, ...options });
}

const ipcStatus = (code, message) => `IpcError("Status { code: ${code}, message: \\"${message}\\"`;

describe('session options round trip', () => {
  test('set, read back, remove one, close: the session lives in its cookie', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const options = {
      text: 'héllo', flag: true, off: false, count: -9007199254740993n, ratio: 0.25, whole: 3, list: ['a', '', 'ç'], none: [],
    };
    assert.deepEqual(await client.setSessionOptions(options), { errors: {} });
    const set = server.last('DoAction');
    assert.equal(set.action.type, 'SetSessionOptions');
    assert.deepEqual(set.actionRequest.session_options, {
      text: { string_value: 'héllo' },
      flag: { bool_value: true },
      off: { bool_value: false },
      count: { int64_value: '-9007199254740993' },
      ratio: { double_value: 0.25 },
      whole: { double_value: 3 },
      list: { string_list_value: { values: ['a', '', 'ç'] } },
      none: { string_list_value: { values: [] } },
    });
    assert.equal(set.metadata.cookie, undefined);

    // Answers list the options by name.
    const read = await client.getSessionOptions();
    assert.deepEqual(Object.keys(read), ['count', 'flag', 'list', 'none', 'off', 'ratio', 'text', 'whole']);
    assert.deepEqual(read, options);
    assert.equal(server.last('DoAction').metadata.cookie, 'arrow_flight_session_id=session-1');

    assert.deepEqual(await client.setSessionOptions({ text: null, ratio: undefined }), { errors: {} });
    assert.deepEqual(server.last('DoAction').actionRequest.session_options, { text: {} });
    const { text, ...rest } = options;
    assert.deepEqual(await client.getSessionOptions(), rest);

    assert.deepEqual(await client.closeSession(), { status: 'CLOSED' });
    assert.equal(server.last('DoAction').action.type, 'CloseSession');
    // The close deleted the cookie (Max-Age=0 in its trailers).
    await assert.rejects(client.getSessionOptions(), (error) => {
      assert.ok(error.message.startsWith(`failed to get session options: ${ipcStatus('NotFound',
        'no session: the call carries no valid arrow_flight_session_id cookie')}`), error.message);
      return true;
    });
    assert.equal(server.last('DoAction').metadata.cookie, undefined);
  });

  test('the empty request bodies of get and close', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    await client.setSessionOptions({});
    await client.getSessionOptions();
    await client.closeSession();
    const [set, get, close] = server.requestsOf('DoAction');
    assert.deepEqual(set.actionRequest, { session_options: {} });
    assert.equal(get.action.body.length, 0);
    assert.equal(close.action.body.length, 0);
    assert.deepEqual(server.requestsOf('DoAction').map((r) => r.action.type), ['SetSessionOptions', 'GetSessionOptions', 'CloseSession']);
  });

  test('without cookies the server never sees its session again', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server, { cookies: false });
    await client.setSessionOptions({ a: 'x' });
    await assert.rejects(client.getSessionOptions(), (error) => {
      assert.ok(error.message.startsWith(`failed to get session options: ${ipcStatus('NotFound',
        'no session: the call carries no valid arrow_flight_session_id cookie')}`), error.message);
      return true;
    });
  });
});

describe('answers as the server gives them', () => {
  test('per-option errors by name, an unknown reason read as UNSPECIFIED', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    server.script.setSessionOptions = [flight.flightActionResult('SetSessionOptionsResult', {
      errors: {
        bad_name: { value: 'INVALID_NAME' }, bad_value: { value: 'INVALID_VALUE' }, refused: { value: 'ERROR' },
        unknown: { value: 'UNSPECIFIED' }, future: { value: 7 },
      },
    })];
    assert.deepEqual(await client.setSessionOptions({ bad_name: 1, bad_value: 'x', refused: true, unknown: 1n, future: [], fine: 'y' }), {
      errors: {
        bad_name: 'INVALID_NAME', bad_value: 'INVALID_VALUE', future: 'UNSPECIFIED', refused: 'ERROR', unknown: 'UNSPECIFIED',
      },
    });
  });

  test('option values of every kind, none, and names that are JavaScript\'s own', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    server.script.getSessionOptions = [flight.flightActionResult('GetSessionOptionsResult', {
      session_options: {
        ['__proto__']: { string_value: 'plain' },
        constructor: { bool_value: false },
        max: { int64_value: '9223372036854775807' },
        nan: { double_value: NaN },
        empty: {},
      },
    })];
    const options = await client.getSessionOptions();
    assert.deepEqual(Object.keys(options), ['__proto__', 'constructor', 'empty', 'max', 'nan']);
    assert.equal(Object.getPrototypeOf(options), Object.prototype);
    assert.deepEqual(Object.getOwnPropertyDescriptor(options, '__proto__'), {
      value: 'plain', writable: true, enumerable: true, configurable: true,
    });
    assert.equal(options.constructor, false);
    assert.equal(options.empty, null);
    assert.equal(options.max, 9223372036854775807n);
    assert.ok(Number.isNaN(options.nan));
  });

  for (const [status, expected] of [['CLOSED', 'CLOSED'], ['CLOSING', 'CLOSING'], ['NOT_CLOSEABLE', 'NOT_CLOSEABLE'], [0, 'UNSPECIFIED'], [42, 'UNSPECIFIED']]) {
    test(`closeSession answered ${status}`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      server.script.closeSession = [flight.flightActionResult('CloseSessionResult', { status })];
      assert.deepEqual(await client.closeSession(), { status: expected });
    });
  }
});

describe('failures', () => {
  const calls = [
    { method: 'setSessionOptions', script: 'setSessionOptions', type: 'SetSessionOptions', text: 'failed to set session options', args: [{ a: 'x' }] },
    { method: 'getSessionOptions', script: 'getSessionOptions', type: 'GetSessionOptions', text: 'failed to get session options', args: [] },
    { method: 'closeSession', script: 'closeSession', type: 'CloseSession', text: 'failed to close session', args: [] },
  ];
  for (const { method, script, type, text, args } of calls) {
    const answers = [
      { name: 'a status', answer: { status: { code: 'PERMISSION_DENIED', details: 'no sessions here' } }, cause: ipcStatus('PermissionDenied', 'no sessions here') },
      { name: 'no result', answer: [], cause: `IpcError("the server answered ${type} without a result")` },
      {
        name: 'a result that does not decode', answer: [{ body: Buffer.from([0x0a, 0x05, 0x01]) }],
        cause: `IpcError("the result of ${type} is no ${type}Result")`,
      },
    ];
    for (const { name, answer, cause } of answers) {
      test(`${method}: ${name}`, async (t) => {
        const server = await withTestServer(t);
        const client = await connect(server);
        server.script[script] = answer;
        await assert.rejects(client[method](...args), (error) => {
          assert.ok(error.message.startsWith(`${text}: ${cause}`), error.message);
          assert.equal(error.code, 'GenericFailure');
          return true;
        });
        // The client stays usable.
        await client.getCatalogs();
      });
    }
  }

  const conversions = [
    { name: 'a number', value: 5, message: 'Cannot convert number 5 to session options', code: 'ObjectExpected' },
    { name: 'null', value: null, message: 'Cannot convert null to session options', code: 'ObjectExpected' },
    { name: 'an array', value: ['a'], message: 'Cannot convert object ["a"] to session options', code: 'ObjectExpected' },
    { name: 'an object value', value: { a: {} }, message: 'Cannot convert object {} to a session option value on SessionOptions.a', code: 'InvalidArg' },
    { name: 'a symbol value', value: { s: Symbol('x') }, message: 'Cannot convert symbol to a session option value on SessionOptions.s', code: 'InvalidArg' },
    { name: 'a bigint beyond 64 bits', value: { big: 2n ** 63n }, message: 'The bigint 9223372036854775808 does not fit in 64 bits on SessionOptions.big', code: 'GenericFailure' },
    { name: 'a list with a number', value: { list: ['a', 1] }, message: 'Cannot convert number 1 to a string on SessionOptions.list', code: 'StringExpected' },
  ];
  for (const { name, value, message, code } of conversions) {
    test(`setSessionOptions with ${name} throws before anything is sent`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      assert.throws(() => client.setSessionOptions(value), { message, code });
      assert.equal(server.counts.DoAction, 0);
    });
  }

  test('only own enumerable string keys are options', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const options = Object.create({ inherited: 'no' });
    options.own = 'yes';
    Object.defineProperty(options, 'hidden', { value: 'no', enumerable: false });
    options[Symbol('s')] = 'no';
    options[7] = 'seven';
    await client.setSessionOptions(options);
    assert.deepEqual(server.last('DoAction').actionRequest.session_options, {
      7: { string_value: 'seven' }, own: { string_value: 'yes' },
    });
  });
});
