'use strict';

// Conversion of the ClientOptions of createOrvane: every failure throws
// synchronously, with the binding layer's code, before any Promise exists.
// What a converted record leads to shows in the set-up's rejection, whose
// address names the host and port that were read.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');

const { createOrvane } = require('..');
const { freePort: refusedPort } = require('./support/ports');

// Throws like createOrvane and checks that no Promise came back.
function throwsSync(options, expected) {
  let result = 'not assigned';
  assert.throws(() => { result = createOrvane(options); }, expected);
  assert.equal(result, 'not assigned', 'a Promise was made');
}

const base = { headers: [], tls: false, host: '127.0.0.1' };

describe('conversion failures', () => {
  const cases = [
    { name: 'no headers', options: { tls: false, host: 'h' }, message: 'Missing field `headers`', code: 'InvalidArg' },
    { name: 'a number', options: 42, message: 'Missing field `headers`', code: 'InvalidArg' },
    { name: 'a string', options: 'host', message: 'Missing field `headers`', code: 'InvalidArg' },
    { name: 'no tls', options: { headers: [], host: 'h' }, message: 'Missing field `tls`', code: 'InvalidArg' },
    { name: 'no host', options: { headers: [], tls: false }, message: 'Missing field `host`', code: 'InvalidArg' },
    { name: 'no fields at all', options: {}, message: 'Missing field `headers`', code: 'InvalidArg' },
    {
      name: 'an element without key', options: { ...base, headers: [{ value: 'v' }] },
      message: 'Missing field `key` on ClientOptions.headers', code: 'InvalidArg',
    },
    {
      name: 'an element without value', options: { ...base, headers: [{ key: 'k' }] },
      message: 'Missing field `value` on ClientOptions.headers', code: 'InvalidArg',
    },
    {
      name: 'an element that is a number', options: { ...base, headers: [7] },
      message: 'Missing field `key` on ClientOptions.headers', code: 'InvalidArg',
    },
    {
      name: 'a key that is no string', options: { ...base, headers: [{ key: 1, value: 'v' }] },
      message: /^.+ on KeyValue\.key on ClientOptions\.headers$/, code: 'StringExpected',
    },
    {
      name: 'a value that is no string', options: { ...base, headers: [{ key: 'k', value: null }] },
      message: /^.+ on KeyValue\.value on ClientOptions\.headers$/, code: 'StringExpected',
    },
    {
      name: 'headers that are a single object', options: { ...base, headers: { key: 'k', value: 'v' } },
      message: 'Given napi value is not an array on ClientOptions.headers', code: 'InvalidArg',
    },
    {
      name: 'headers that are null', options: { ...base, headers: null },
      message: 'Given napi value is not an array on ClientOptions.headers', code: 'InvalidArg',
    },
    {
      name: 'headers that are a Proxy of an array', options: { ...base, headers: new Proxy([], {}) },
      message: 'Given napi value is not an array on ClientOptions.headers', code: 'InvalidArg',
    },
    { name: 'a null username', options: { ...base, username: null }, message: /^.+ on ClientOptions\.username$/, code: 'StringExpected' },
    { name: 'a numeric password', options: { ...base, password: 1 }, message: /^.+ on ClientOptions\.password$/, code: 'StringExpected' },
    { name: 'a symbol token', options: { ...base, token: Symbol('t') }, message: /^.+ on ClientOptions\.token$/, code: 'StringExpected' },
    { name: 'a numeric host', options: { ...base, host: 5 }, message: /^.+ on ClientOptions\.host$/, code: 'StringExpected' },
    { name: 'a tls of 1', options: { ...base, tls: 1 }, message: /^.+ on ClientOptions\.tls$/, code: 'BooleanExpected' },
    { name: 'a tls of "true"', options: { ...base, tls: 'true' }, message: /^.+ on ClientOptions\.tls$/, code: 'BooleanExpected' },
    { name: 'a port given as a string', options: { ...base, port: '8080' }, message: /^.*string.* on ClientOptions\.port$/, code: 'NumberExpected' },
    { name: 'a port of null', options: { ...base, port: null }, message: /^.+ on ClientOptions\.port$/, code: 'NumberExpected' },
    { name: 'a bigint port', options: { ...base, port: 80n }, message: /^.+ on ClientOptions\.port$/, code: 'NumberExpected' },
    { name: 'a port of 70000', options: { ...base, port: 70000 }, message: /70000.*16 bits on ClientOptions\.port$/, code: 'GenericFailure' },
    { name: 'a port of 65536', options: { ...base, port: 65536 }, message: /65536.*16 bits on ClientOptions\.port$/, code: 'GenericFailure' },
    { name: 'a port of -1', options: { ...base, port: -1 }, message: /16 bits on ClientOptions\.port$/, code: 'GenericFailure' },
    { name: 'a followLocations of "yes"', options: { ...base, followLocations: 'yes' }, message: /^.+ on ClientOptions\.followLocations$/, code: 'BooleanExpected' },
    { name: 'a locationCredentials of 1', options: { ...base, followLocations: true, locationCredentials: 1 }, message: /^.+ on ClientOptions\.locationCredentials$/, code: 'BooleanExpected' },
    ...[0, -1, 1.5, NaN, Infinity, 2 ** 32].map((count) => ({
      name: `a maxConcurrentStreams of ${count}`, options: { ...base, maxConcurrentStreams: count },
      message: `The number ${count} is not a whole number of streams from 1 to 4294967295 on ClientOptions.maxConcurrentStreams`, code: 'InvalidArg',
    })),
    {
      name: 'a maxConcurrentStreams of "4"', options: { ...base, maxConcurrentStreams: '4' },
      message: 'Cannot convert string to a number on ClientOptions.maxConcurrentStreams', code: 'NumberExpected',
    },
    ...['allowInsecureLocations', 'locationCredentials'].flatMap((name) => [undefined, false].map((follow) => ({
      name: `${name} with followLocations ${follow}`, options: { ...base, followLocations: follow, [name]: false },
      message: `\`${name}\` needs \`followLocations: true\` on ClientOptions.${name}`, code: 'InvalidArg',
    }))),
  ];
  for (const { name, options, message, code } of cases) {
    test(`${name} throws`, () => throwsSync(options, (error) => {
      assert.ok(error instanceof Error);
      if (typeof message === 'string') assert.equal(error.message, message);
      else assert.match(error.message, message);
      assert.equal(error.code, code);
      return true;
    }));
  }

  for (const options of [undefined, null]) {
    test(`createOrvane(${options}) throws the host's TypeError and makes no Promise`, () => {
      throwsSync(options, TypeError);
    });
  }

  test('createOrvane() without an argument throws and makes no Promise', () => {
    let result = 'not assigned';
    assert.throws(() => { result = createOrvane(); }, TypeError);
    assert.equal(result, 'not assigned');
  });

  test('a headers element that is null throws the host\'s exception', () => {
    throwsSync({ ...base, headers: [null] }, TypeError);
  });

  test('a getter that throws propagates its own exception', () => {
    const boom = new Error('boom');
    throwsSync({ ...base, get port() { throw boom; } }, (error) => error === boom);
    throwsSync({ ...base, headers: [{ key: 'k', get value() { throw boom; } }] }, (error) => error === boom);
  });
});

describe('reading order', () => {
  function recordingOptions(values, reads) {
    return new Proxy(values, {
      get(target, property) {
        if (typeof property === 'string') reads.push(property);
        return Reflect.get(target, property);
      },
    });
  }

  test('fields are read headers first, then username, password, token, uri, tls, host, port, the TLS material, cookies, the timeouts and the fetching of endpoints', () => {
    const reads = [];
    const entry = new Proxy({ key: 'k', value: 'v' }, {
      get(target, property) { reads.push(`KeyValue.${String(property)}`); return Reflect.get(target, property); },
    });
    const promise = createOrvane(recordingOptions({ ...base, headers: [entry], port: 1 }, reads));
    promise.catch(() => {});
    assert.deepEqual(reads, ['headers', 'KeyValue.key', 'KeyValue.value', 'username', 'password', 'token', 'uri',
      'tls', 'host', 'port', 'tlsRootCerts', 'tlsClientCert', 'tlsClientKey', 'tlsServerName', 'tlsSkipVerify', 'cookies',
      'connectTimeoutMs', 'callTimeoutMs', 'streamIdleTimeoutMs',
      'followLocations', 'allowInsecureLocations', 'locationCredentials', 'maxConcurrentStreams']);
  });

  test('the first failure stops the conversion: later fields are not read', () => {
    const reads = [];
    throwsSync(recordingOptions({ headers: [], username: 'u', password: 3, token: 't', tls: false, host: 'h' }, reads),
      { message: /on ClientOptions\.password$/ });
    assert.deepEqual(reads, ['headers', 'username', 'password']);
  });

  test('an absent headers field is reported even when every other field is wrong', () => {
    throwsSync({ tls: 'no', host: 1, port: 'x' }, { message: 'Missing field `headers`' });
  });
});

describe('accepted records', () => {
  // Each converts, so createOrvane returns a Promise; the set-up's rejection
  // names the address that the conversion produced.
  async function rejectionOf(options) {
    const promise = createOrvane(options);
    assert.ok(promise instanceof Promise);
    return promise.then(() => assert.fail('set-up succeeded'), (error) => error);
  }

  test('host, tls false and empty headers convert: no credentials, no token, port 80', async () => {
    const error = await rejectionOf({ ...base });
    assert.match(error.message, /^failed setting up orvane: .*address: "http:\/\/127\.0\.0\.1:80"/);
  });

  test('undefined fields are the same as absent ones', async () => {
    const port = await refusedPort();
    const error = await rejectionOf({ ...base, port, username: undefined, password: undefined, token: undefined });
    assert.match(error.message, new RegExp(`^failed setting up orvane: .*address: "http://127\\.0\\.0\\.1:${port}"`));
  });

  describe('a port number converts as the host\'s unsigned 32-bit rule says', () => {
    for (const { name, port, expected } of [
      { name: 'a fraction is dropped', port: (p) => p + 0.9, expected: (p) => p },
      { name: '2 to the 32nd is taken away', port: (p) => 2 ** 32 + p, expected: (p) => p },
      { name: 'NaN reads as 0', port: () => NaN, expected: () => 0 },
      { name: 'Infinity reads as 0', port: () => Infinity, expected: () => 0 },
    ]) {
      test(name, async () => {
        const free = await refusedPort();
        const error = await rejectionOf({ ...base, port: port(free) });
        assert.match(error.message, new RegExp(`address: "http://127\\.0\\.0\\.1:${expected(free)}"`));
      });
    }
  });

  test('texts are taken as given: an empty host and header name and empty credentials convert', async () => {
    const error = await rejectionOf({ headers: [{ key: '', value: ' v ' }], username: '', password: '', tls: false, host: '' });
    assert.match(error.message, /^failed setting up orvane: ExternalError\(TransportError \{ kind: InvalidUri, address: "http:\/\/:80"/);
  });

  test('a host with surrounding spaces is not trimmed', async () => {
    const error = await rejectionOf({ ...base, host: ' 127.0.0.1 ' });
    assert.match(error.message, /address: "http:\/\/ 127\.0\.0\.1 :80"/);
  });
});
