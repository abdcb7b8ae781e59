'use strict';

// Session options against the Arrow Flight integration-test server's
// `session_options` scenario (arrow-go): its session middleware keeps the
// session behind an "arrow_flight_session_id" cookie, set in the head of
// the call that makes the session and deleted (Max-Age=0) in the trailers
// of CloseSession. The steps are those arrow-go's own client checks, the
// last one included: after the close the next call starts a new session.

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { peers, goPeersSkip } = require('./e2e_support');
const { connect } = require('../support/client');

const LIST = ['a', 'b', 'sea', 'dee', ' ', '  ', 'geee', '(づ｡◕‿‿◕｡)づ'];

describe('integration server, session_options scenario', { skip: goPeersSkip }, () => {
  let server;
  before(async () => {
    server = await peers.startIntegrationServer('session_options');
  });
  after(() => server?.stop());

  test('a session kept in its cookie: set, read, remove, close, and a new one after', async () => {
    const client = await connect(server, { cookies: true });
    assert.deepEqual(await client.getSessionOptions(), {});
    assert.deepEqual(await client.setSessionOptions({
      foolong: 123n,
      bardouble: 456.0,
      lol_invalid: "this won't get set",
      key_with_invalid_value: 'lol_invalid',
      big_ol_string_list: LIST,
    }), { errors: { key_with_invalid_value: 'INVALID_VALUE', lol_invalid: 'INVALID_NAME' } });
    assert.deepEqual(await client.getSessionOptions(), { bardouble: 456, big_ol_string_list: LIST, foolong: 123n });
    assert.deepEqual(await client.setSessionOptions({ foolong: null }), { errors: {} });
    assert.deepEqual(await client.getSessionOptions(), { bardouble: 456, big_ol_string_list: LIST });
    assert.deepEqual(await client.closeSession(), { status: 'CLOSED' });
    assert.deepEqual(await client.getSessionOptions(), {});
  });

  test('without cookies every call meets a new session', async () => {
    const client = await connect(server);
    assert.deepEqual(await client.setSessionOptions({ bardouble: 1.5 }), { errors: {} });
    assert.deepEqual(await client.getSessionOptions(), {});
  });

  test('two clients keep two sessions', async () => {
    const [first, second] = await Promise.all([connect(server, { cookies: true }), connect(server, { cookies: true })]);
    await first.setSessionOptions({ who: 'first' });
    await second.setSessionOptions({ who: 'second' });
    assert.deepEqual(await first.getSessionOptions(), { who: 'first' });
    assert.deepEqual(await second.getSessionOptions(), { who: 'second' });
  });
});
