'use strict';

// Endpoint locations with followLocations: test servers on other ports stand
// in for the nodes of a distributed engine. Each node serves the tickets
// registered with it; the coordinator (the client's own server) refuses
// them, so a result that arrives shows where it was fetched from.
const { test, describe, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');

const { makeTlsMaterial } = require('./support/tls');

const material = makeTlsMaterial();
after(() => material.cleanup());

const { connect } = require('./support/client');
const { withTestServer } = require('./support/flight_server');
const { freePort } = require('./support/ports');
const { readResult } = require('./support/results');
const { batchOf } = require('./support/arrow_types');
const { runScript, ROOT: PACKAGE } = require('./support/child');
const { waitUntil } = require('./support/wait');
const flight = require('./server');

const SCHEMA = batchOf(0).schema;
const values = (buffer) => readResult(buffer).rows.map((row) => row.v);
const at = (server, { scheme = server.tls ? 'grpc+tls' : 'grpc+tcp', host = '127.0.0.1' } = {}) => `${scheme}://${host}:${server.port}`;

let tickets = 0;
// An endpoint whose ticket `node` serves with `answer`; the coordinator
// answers that ticket with NOT_FOUND.
function servedBy(node, answer, locations = [at(node)]) {
  tickets += 1;
  const ticket = node.tickets.register(answer, `node-${node.port}-${tickets}`);
  return { answer: flight.status('NOT_FOUND', 'not on the coordinator'), ticket, locations };
}

// Client sockets of this process connected to `port`, from /proc/net/tcp
// (state 01, ESTABLISHED): the test server's own accepted sockets have the
// port as their local one instead.
function connectionsTo(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return ['/proc/net/tcp', '/proc/net/tcp6'].flatMap((file) => fs.readFileSync(file, 'utf8').split('\n').slice(1))
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.length > 3 && fields[2].endsWith(`:${hex}`) && fields[3] === '01').length;
}

describe('followLocations', () => {
  // Each case: the locations of the one endpoint, as a function of the
  // nodes, and which server answers it.
  const cases = [
    { name: 'the first location', locations: ({ a, b }) => [at(a), at(b)], from: 'a' },
    { name: 'past a location that refuses connections', locations: ({ b, closed }) => [`grpc+tcp://127.0.0.1:${closed}`, at(b)], from: 'b' },
    { name: 'past a location that does not read', locations: ({ a }) => ['http://127.0.0.1:1', 'grpc+tcp://', at(a)], from: 'a' },
    { name: 'the reuse-connection URI', locations: ({ a }) => ['arrow-flight-reuse-connection://?', at(a)], from: 'coordinator' },
    { name: 'no location at all', locations: () => [], from: 'coordinator' },
    { name: 'another spelling of the same node', locations: ({ a }) => [`GRPC+TCP://127.0.0.1:${a.port}/`], from: 'a' },
  ];
  for (const { name, locations, from } of cases) {
    test(`an endpoint is fetched from ${name}`, async (t) => {
      const servers = { coordinator: await withTestServer(t), a: await withTestServer(t), b: await withTestServer(t) };
      const nodes = { ...servers, closed: await freePort() };
      const listed = locations(nodes);
      const endpoint = from === 'coordinator'
        ? { answer: [batchOf(7)], locations: listed }
        : servedBy(servers[from], [batchOf(7)], listed);
      servers.coordinator.script.query = () => servers.coordinator.flightInfoFor({ endpoints: [endpoint], schema: SCHEMA });
      const client = await connect(servers.coordinator, { followLocations: true });
      assert.deepEqual(values(await client.query('q')), [7]);
      for (const [which, server] of Object.entries(servers)) {
        assert.equal(server.counts.DoGet, which === from ? 1 : 0, `DoGet calls on ${which}`);
      }
    });
  }

  test('without followLocations every endpoint comes from the client\'s own server', async (t) => {
    const coordinator = await withTestServer(t);
    const node = await withTestServer(t);
    coordinator.script.query = () => coordinator.flightInfoFor({ endpoints: [{ answer: [batchOf(1)], locations: [at(node)] }] });
    const client = await connect(coordinator);
    assert.deepEqual(values(await client.query('q')), [1]);
    assert.equal(node.counts.DoGet, 0);
  });

  test('a query\'s endpoints come from their own nodes, in endpoint order', async (t) => {
    const coordinator = await withTestServer(t);
    const a = await withTestServer(t);
    const b = await withTestServer(t);
    coordinator.script.query = () => coordinator.flightInfoFor({
      endpoints: [servedBy(a, [batchOf(1)]), servedBy(b, [batchOf(2)]), servedBy(a, [batchOf(3)]), { answer: [batchOf(4)] }],
      schema: SCHEMA,
    });
    const client = await connect(coordinator, { followLocations: true });
    assert.deepEqual(values(await client.query('q')), [1, 2, 3, 4]);
    const cursor = await client.feedQuery('q');
    const seen = [];
    for (let buffer = await cursor.next(); buffer; buffer = await cursor.next()) seen.push(...values(buffer));
    assert.deepEqual(seen, [1, 2, 3, 4]);
    assert.deepEqual([a.counts.DoGet, b.counts.DoGet, coordinator.counts.DoGet], [4, 2, 2]);
  });

  test('when no location can be used the rejection names each one and why', async (t) => {
    const coordinator = await withTestServer(t);
    const closed = await freePort();
    coordinator.script.query = () => coordinator.flightInfoFor({
      endpoints: [{ answer: [batchOf(1)] }, { answer: [batchOf(2)], locations: [`grpc+tcp://127.0.0.1:${closed}`, 'grpc+unix://host/x'] }],
    });
    const client = await connect(coordinator, { followLocations: true, maxConcurrentStreams: 1 });
    await assert.rejects(client.query('q'), (error) => {
      assert.match(error.message, new RegExp(`^do_get_request: IpcError\\("endpoint 2: no location could be used: grpc\\+tcp://127\\.0\\.0\\.1:${closed}: Status \\{ code: Unavailable, .*; grpc\\+unix://host/x: the location does not read: a grpc\\+unix URI names no host: grpc\\+unix:///path"\\)$`));
      return true;
    });
    await assert.rejects(client.feedQuery('q').then((cursor) => cursor.next().then(() => cursor.next())), /^Error: do_get_request: IpcError\("endpoint 2: no location could be used: /);
  });

  test('a location that answers with a refusal ends the search: the next one is not asked', async (t) => {
    const coordinator = await withTestServer(t);
    const a = await withTestServer(t);
    const b = await withTestServer(t);
    coordinator.script.query = () => coordinator.flightInfoFor({
      endpoints: [servedBy(a, flight.status('NOT_FOUND', 'expired'), [at(a), at(b)])],
      schema: SCHEMA,
    });
    const client = await connect(coordinator, { followLocations: true });
    await assert.rejects(client.query('q'), /^Error: do_get_request: IpcError\("Status \{ code: NotFound, message: \\"expired\\"/);
    assert.equal(b.counts.DoGet, 0);
  });

  test('each location has one connection for the client\'s lifetime, closed by close()', async (t) => {
    const coordinator = await withTestServer(t);
    const a = await withTestServer(t);
    const b = await withTestServer(t);
    coordinator.script.query = () => coordinator.flightInfoFor({
      endpoints: [servedBy(a, [batchOf(1)]), servedBy(b, [batchOf(2)]), servedBy(a, [batchOf(3)], [`grpc+tcp://127.0.0.1:${a.port}/`])],
      schema: SCHEMA,
    });
    const first = await connect(coordinator, { followLocations: true });
    const second = await connect(coordinator, { followLocations: true });
    for (let i = 0; i < 3; i += 1) assert.deepEqual(values(await first.query('q')), [1, 2, 3]);
    const cursor = await first.feedQuery('q');
    while (await cursor.next());
    assert.deepEqual(values(await second.query('q')), [1, 2, 3]);
    const peersOf = (server) => new Set(server.requestsOf('DoGet').map((r) => r.peer));
    // One for each client, none shared with the coordinator's connection.
    assert.equal(peersOf(a).size, 2);
    assert.equal(peersOf(b).size, 2);
    assert.equal(a.counts.DoGet, 10);
    assert.deepEqual([connectionsTo(a.port), connectionsTo(b.port)], [2, 2]);
    await first.close();
    await waitUntil(() => connectionsTo(a.port) === 1 && connectionsTo(b.port) === 1, 5000, 'the first client\'s location connections closed');
    await second.close();
    await waitUntil(() => connectionsTo(a.port) === 0 && connectionsTo(b.port) === 0, 5000, 'every location connection closed');
  });

  describe('headers, token and cookies go to a location as locationCredentials says', () => {
    const cases = [
      { name: 'absent, the client\'s host', options: {}, host: '127.0.0.1', sent: true },
      { name: 'absent, another host', options: {}, host: 'localhost', sent: false },
      { name: 'true, another host', options: { locationCredentials: true }, host: 'localhost', sent: true },
      { name: 'false, the client\'s host', options: { locationCredentials: false }, host: '127.0.0.1', sent: false },
    ];
    for (const { name, options, host, sent } of cases) {
      test(`${name}: ${sent ? 'sent' : 'withheld'}`, async (t) => {
        const coordinator = await withTestServer(t);
        const node = await withTestServer(t);
        coordinator.script.query = () => ({
          reply: coordinator.flightInfoFor({ endpoints: [servedBy(node, [batchOf(1)], [at(node, { host })])], schema: SCHEMA }),
          headers: { 'set-cookie': 'session=abc' },
        });
        const client = await connect(coordinator, {
          followLocations: true, headers: [{ key: 'x-tenant', value: 'acme' }], token: 'secret', cookies: true, ...options,
        });
        assert.deepEqual(values(await client.query('q')), [1]);
        const { metadata } = node.last('DoGet');
        const credentials = { tenant: metadata['x-tenant'], authorization: metadata.authorization, cookie: metadata.cookie };
        assert.deepEqual(credentials, sent
          ? { tenant: 'acme', authorization: 'Bearer secret', cookie: 'session=abc' }
          : { tenant: undefined, authorization: undefined, cookie: undefined });
        const own = coordinator.last('GetFlightInfo').metadata;
        assert.equal(own.authorization, 'Bearer secret', 'the client\'s own server always gets them');
      });
    }
  });

  describe('a TLS client', () => {
    const tls = { key: material.server.key, cert: material.server.cert };
    const tlsClient = (server, options) => connect(server, { tls: true, tlsRootCerts: material.caCert, followLocations: true, ...options });

    test('opens TLS locations with its own roots', async (t) => {
      const coordinator = await withTestServer(t, { tls });
      const node = await withTestServer(t, { tls });
      coordinator.script.query = () => coordinator.flightInfoFor({ endpoints: [servedBy(node, [batchOf(5)])], schema: SCHEMA });
      const client = await tlsClient(coordinator);
      assert.deepEqual(values(await client.query('q')), [5]);
    });

    test('refuses a plain-text location unless allowInsecureLocations is set', async (t) => {
      const coordinator = await withTestServer(t, { tls });
      const node = await withTestServer(t);
      coordinator.script.query = () => coordinator.flightInfoFor({ endpoints: [servedBy(node, [batchOf(5)])], schema: SCHEMA });
      const refused = await tlsClient(coordinator);
      await assert.rejects(refused.query('q'), {
        message: `do_get_request: IpcError("endpoint 1: no location could be used: grpc+tcp://127.0.0.1:${node.port}: `
          + 'it is plain text and this client uses TLS: set allowInsecureLocations to fetch from it")',
      });
      assert.equal(node.counts.DoGet, 0);
      const allowed = await tlsClient(coordinator, { allowInsecureLocations: true });
      assert.deepEqual(values(await allowed.query('q')), [5]);
    });

    test('goes on to a TLS location after a refused plain-text one', async (t) => {
      const coordinator = await withTestServer(t, { tls });
      const plain = await withTestServer(t);
      const secure = await withTestServer(t, { tls });
      const ticket = 'both-nodes';
      plain.tickets.register([batchOf(1)], ticket);
      secure.tickets.register([batchOf(2)], ticket);
      coordinator.script.query = () => coordinator.flightInfoFor({
        endpoints: [{ answer: flight.status('NOT_FOUND', 'not here'), ticket, locations: [at(plain), at(secure)] }],
        schema: SCHEMA,
      });
      const client = await tlsClient(coordinator);
      assert.deepEqual(values(await client.query('q')), [2]);
      assert.equal(plain.counts.DoGet, 0);
    });
  });
});

describe('followLocations logs every location it contacts at DEBUG', () => {
  test('the location used, the one passed over and the connection made', async (t) => {
    const coordinator = await withTestServer(t);
    const node = await withTestServer(t);
    const closed = await freePort();
    coordinator.script.query = () => coordinator.flightInfoFor({
      endpoints: [servedBy(node, [batchOf(1)], [`grpc+tcp://127.0.0.1:${closed}`, at(node)]), { answer: [batchOf(2)], locations: ['arrow-flight-reuse-connection://?'] }],
      schema: SCHEMA,
    });
    const script = `
      const { createOrvane } = require(${JSON.stringify(PACKAGE)});
      createOrvane({ host: '127.0.0.1', port: ${coordinator.port}, tls: false, headers: [], followLocations: true, maxConcurrentStreams: 1 })
        .then((client) => client.query('q')).then(() => console.log('done'), (error) => console.log('failed', error.message));`;
    const run = await runScript(script, { env: { NO_COLOR: '1', LOG_FILTER: 'orvane::flight_client=debug' } });
    assert.equal(run.code, 0, run.stderr);
    const events = run.stdout.split('\n').filter((line) => /location/.test(line)).map((line) => line.replace(/^\S+ +/, ''));
    assert.deepEqual(events.map((line) => line.replace(/ reason=".*$/, ' reason=…')), [
      `DEBUG orvane::flight_client: connection to a location made location="grpc+tcp://127.0.0.1:${closed}" address="http://127.0.0.1:${closed}" credentials=true`,
      `DEBUG orvane::flight_client: fetching endpoint from location endpoint=1 location="grpc+tcp://127.0.0.1:${closed}" connection="http://127.0.0.1:${closed}"`,
      `DEBUG orvane::flight_client: location not reached endpoint=1 location="grpc+tcp://127.0.0.1:${closed}" reason=…`,
      `DEBUG orvane::flight_client: connection to a location made location="${at(node)}" address="http://127.0.0.1:${node.port}" credentials=true`,
      `DEBUG orvane::flight_client: fetching endpoint from location endpoint=1 location="${at(node)}" connection="http://127.0.0.1:${node.port}"`,
      'DEBUG orvane::flight_client: fetching endpoint from location endpoint=2 location="arrow-flight-reuse-connection://?" connection="the client\'s own"',
    ]);
    assert.match(run.stdout, /^done$/m);
  });
});
