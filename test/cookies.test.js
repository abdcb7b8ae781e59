'use strict';

// `cookies: true`: Set-Cookie headers of any answer, in its head or its
// trailers, are kept and sent back as one cookie header on every later call
// of that client; expiry counts, Domain and Path do not.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const arrow = require('apache-arrow');

const { createOrvane } = require('..');
const { withTestServer } = require('./support/flight_server');

function connect(server, options = {}) {
  return createOrvane({ host: '127.0.0.1', port: server.port, tls: false, headers: [], cookies: true, ...options });
}

// Every cookie header of the call: there must be at most one.
function cookieOf(record) {
  const all = record.metadataAll.cookie || [];
  assert.ok(all.length <= 1, `one cookie header, not ${JSON.stringify(all)}`);
  return all[0];
}

// The query answers with these headers on its FlightInfo, and its DoGet
// with these trailers.
function scriptQuery(server, { headers, trailers } = {}) {
  server.script.query = () => {
    const info = server.flightInfoFor(trailers ? { steps: [server.defaults.table], trailers } : server.defaults.table);
    return headers ? { reply: info, headers } : info;
  };
}

const httpDate = (offsetMs) => new Date(Date.now() + offsetMs).toUTCString();

describe('cookies kept and sent', () => {
  test('a cookie of a FlightInfo head goes with the DoGet of the same query and with the next call', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    scriptQuery(server, { headers: { 'set-cookie': 'session=abc; Path=/; HttpOnly' } });
    await client.query('SELECT 1');
    const [getInfo] = server.requestsOf('GetFlightInfo');
    assert.equal(cookieOf(getInfo), undefined);
    assert.equal(cookieOf(server.last('DoGet')), 'session=abc');
    await client.getCatalogs();
    assert.equal(cookieOf(server.last('GetFlightInfo')), 'session=abc');
  });

  // Each case: answers that set cookies, in order, and the cookie header of
  // the call after the last one.
  const cases = [
    { name: 'from the trailers of a stream', answers: [{ trailers: { 'set-cookie': 'a=1' } }], sent: 'a=1' },
    { name: 'several in one answer, in their order', answers: [{ headers: { 'set-cookie': ['a=1', 'b=2'] } }], sent: 'a=1; b=2' },
    {
      name: 'a later value replaces the earlier and keeps its place',
      answers: [{ headers: { 'set-cookie': ['a=1', 'b=2'] } }, { trailers: { 'set-cookie': 'a=3' } }], sent: 'a=3; b=2',
    },
    { name: 'Max-Age=0 deletes', answers: [{ headers: { 'set-cookie': ['a=1', 'b=2'] } }, { headers: { 'set-cookie': 'a=1; Max-Age=0' } }], sent: 'b=2' },
    { name: 'a negative Max-Age deletes', answers: [{ headers: { 'set-cookie': 'a=1' } }, { trailers: { 'set-cookie': 'a=; Max-Age=-1' } }], sent: undefined },
    {
      name: 'an Expires in the past deletes',
      answers: [{ headers: { 'set-cookie': 'a=1' } }, { headers: { 'set-cookie': `a=1; Expires=${httpDate(-60_000)}` } }], sent: undefined,
    },
    {
      name: 'a cookie born expired is not kept', answers: [{ headers: { 'set-cookie': [`a=1; Expires=${httpDate(-60_000)}`, 'b=2'] } }],
      sent: 'b=2',
    },
    {
      name: 'an Expires in the future and a positive Max-Age keep it',
      answers: [{ headers: { 'set-cookie': [`a=1; Expires=${httpDate(3_600_000)}`, 'b=2; Max-Age=3600'] } }], sent: 'a=1; b=2',
    },
    {
      name: 'Max-Age wins over Expires, whatever their order',
      answers: [{ headers: { 'set-cookie': [`a=1; Max-Age=3600; Expires=${httpDate(-60_000)}`, `b=2; Expires=${httpDate(3_600_000)}; Max-Age=0`] } }],
      sent: 'a=1',
    },
    {
      name: 'Domain, Path, Secure and SameSite are not looked at',
      answers: [{ headers: { 'set-cookie': 'a=1; Domain=other.example; Path=/elsewhere; Secure; SameSite=Strict' } }], sent: 'a=1',
    },
    {
      name: 'spaces around name and value go, an empty value stays',
      answers: [{ headers: { 'set-cookie': ['  a  =  1  ; Path=/', 'empty='] } }], sent: 'a=1; empty=',
    },
    { name: 'a header without "=" or without a name sets nothing', answers: [{ headers: { 'set-cookie': ['novalue', '=1', 'a=1'] } }], sent: 'a=1' },
  ];
  for (const { name, answers, sent } of cases) {
    test(name, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      for (const answer of answers) {
        scriptQuery(server, answer);
        await client.query('SELECT 1');
      }
      await client.getCatalogs();
      assert.equal(cookieOf(server.last('GetFlightInfo')), sent);
    });
  }

  test('a failed call\'s trailers count too', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    server.script.query = { status: { code: 'NOT_FOUND', details: 'no such table', metadata: { 'set-cookie': 'a=1' } } };
    await assert.rejects(client.query('SELECT 1'), /NotFound/);
    await client.getCatalogs();
    assert.equal(cookieOf(server.last('GetFlightInfo')), 'a=1');
  });

  test('the handshake answer\'s cookie goes with the first call after set-up', async (t) => {
    const server = await withTestServer(t);
    server.script.handshake = {
      headers: { authorization: 'Bearer handshake-token', 'set-cookie': 'auth=h1' },
      steps: [{ protocol_version: 0, payload: Buffer.alloc(0) }],
    };
    const client = await connect(server, { username: 'u', password: 'p' });
    await client.getCatalogs();
    const call = server.last('GetFlightInfo');
    assert.equal(cookieOf(call), 'auth=h1');
    assert.equal(call.metadata.authorization, 'Bearer handshake-token');
  });

  test('a cursor\'s stream sets cookies for the client\'s later calls', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    scriptQuery(server, { trailers: { 'set-cookie': 'from-cursor=1' } });
    const cursor = await client.feedQuery('SELECT 1');
    while (await cursor.next() !== null);
    await client.getCatalogs();
    assert.equal(cookieOf(server.last('GetFlightInfo')), 'from-cursor=1');
  });

  // Actions and DoPut are cancelled after their first answer unless cookies
  // are kept: then an answer that ends right after it is read to its end,
  // however late that end comes.
  test('the trailers of a one-answer call (creating a prepared statement) count', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const create = server.script.createPreparedStatement;
    server.script.createPreparedStatement = async (record, call) => ({
      steps: [...await create(record, call), { delay: 200 }], trailers: { 'set-cookie': 'prepared=1' },
    });
    await client.preparedQuery('SELECT * FROM t WHERE id = $id', [['id', '1']]);
    assert.equal(cookieOf(server.last('DoPut')), 'prepared=1');
    assert.equal(server.last('DoAction').state, 'ok');
  });

  test('a one-answer call that goes on streaming is still cut off at its second message', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const create = server.script.createPreparedStatement;
    server.script.createPreparedStatement = async (record, call) => {
      const results = await create(record, call);
      return [...results, ...results, { waitFor: new Promise(() => {}) }];
    };
    await client.preparedQuery('SELECT * FROM t WHERE id = $id', [['id', '1']]);
    const action = await server.requestsOf('DoAction')[0].done;
    assert.equal(action.action.type, 'CreatePreparedStatement');
    assert.equal(action.state, 'cancelled');
  });

  test('a header given as "cookie" comes first, in the same header', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server, { headers: [{ key: 'Cookie', value: 'mine=0' }] });
    await client.getCatalogs();
    assert.equal(cookieOf(server.last('GetFlightInfo')), 'mine=0');
    scriptQuery(server, { headers: { 'set-cookie': 'a=1' } });
    await client.query('SELECT 1');
    assert.equal(cookieOf(server.last('DoGet')), 'mine=0; a=1');
  });

  test('cookies that outgrow what a header can carry fail the call, as any header would', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    // Each answer's head stays small enough for gRPC to take it; the tenth
    // cookie takes the header past 65536 bytes, so the DoGet of its own
    // query is not sent, nor is any call after it.
    const refused = (step) => (error) => {
      assert.ok(error.message.startsWith(`${step}: IpcError("Status { code: ResourceExhausted, `), error.message);
      assert.match(error.message, /request header \W+cookie\W+ not sent: its value has 70\d{3} bytes, more than the 65536/);
      return true;
    };
    for (let i = 0; i < 10; i += 1) {
      scriptQuery(server, { headers: { 'set-cookie': `c${i}=${'x'.repeat(7000)}` } });
      if (i < 9) await client.query('SELECT 1');
      else await assert.rejects(client.query('SELECT 1'), refused('do_get_request'));
    }
    const calls = server.requests.length;
    await assert.rejects(client.getCatalogs(), refused('failed to execute get catalogs'));
    assert.equal(server.requests.length, calls, 'nothing was sent');
  });
});

describe('without cookies: true', () => {
  test('nothing is kept or sent', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server, { cookies: undefined });
    scriptQuery(server, { headers: { 'set-cookie': 'a=1' }, trailers: { 'set-cookie': 'b=2' } });
    await client.query('SELECT 1');
    await client.query('SELECT 1');
    assert.ok(server.requests.every((record) => record.metadataAll.cookie === undefined));
    const table = arrow.tableFromIPC(await client.query('SELECT 1'));
    assert.equal(table.numRows, server.defaults.table.numRows);
  });

  test('cookies: false is the same, and a cookie header given is sent as it is', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server, { cookies: false, headers: [{ key: 'cookie', value: 'mine=0' }] });
    scriptQuery(server, { headers: { 'set-cookie': 'a=1' } });
    await client.query('SELECT 1');
    await client.getCatalogs();
    assert.equal(cookieOf(server.last('GetFlightInfo')), 'mine=0');
  });

  test('a cookies option that is no boolean throws', () => {
    assert.throws(() => createOrvane({ host: 'h', tls: false, headers: [], cookies: 1 }), {
      message: 'Cannot convert number 1 to a boolean on ClientOptions.cookies', code: 'BooleanExpected',
    });
  });
});
