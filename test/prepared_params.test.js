'use strict';

// Parameter binding of prepared statements: how the caller's text pairs
// become the one-row batch the server receives, read back from the DoPut
// stream with apache-arrow.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const arrow = require('apache-arrow');

const { connect } = require('./support/client');
const { drain } = require('./support/results');
const { withTestServer } = require('./support/flight_server');
const { runScript, ROOT } = require('./support/child');

const DEADBEEF = [0xde, 0xad, 0xbe, 0xef];

// A server whose statements declare `fields` as their parameters, and a
// client connected to it.
async function serverDeclaring(t, fields) {
  const server = await withTestServer(t);
  server.defaults.parameterSchema = new arrow.Schema(fields);
  return { server, client: await connect(server) };
}

function field(name, type) {
  return new arrow.Field(name, type, true);
}

// The batch the server received, as { name, type, nullable, value } per
// column, in column order. The fields come from the schema message itself:
// apache-arrow's Table mixes up fields of equal names.
function boundColumns(server) {
  const put = server.last('DoPut');
  assert.equal(put.tableError, null);
  assert.equal(put.table.numRows, 1);
  const { fields } = arrow.Message.decode(put.messages[0].data_header).header();
  return fields.map((f, i) => ({
    name: f.name, type: String(f.type), nullable: f.nullable, column: put.table.getChildAt(i),
  }));
}

// The little-endian integer a fixed-width value is stored as, for types that
// apache-arrow reads back lossily or in another unit (decimals, dates,
// timestamps, year-month intervals).
function storedInteger(column) {
  if (column.get(0) === null) return null;
  const { values } = column.data[0];
  const bytes = new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
  let result = 0n;
  for (let i = bytes.length - 1; i >= 0; i -= 1) result = (result << 8n) | BigInt(bytes[i]);
  return BigInt.asIntN(bytes.length * 8, result);
}

const plain = (column) => column.get(0);
const list = (column) => (column.get(0) === null ? null : [...column.get(0)]);

function assertRejectsSync(fn, message) {
  let returned;
  assert.throws(() => { returned = fn(); }, message);
  assert.equal(returned, undefined);
}

describe('the parameter list', () => {
  const cases = [
    { name: 'missing', args: ['SELECT ?'], message: /^Error: Given napi value is not an array$/ },
    { name: 'not an array', args: ['SELECT ?', { id: '1' }], message: /^Error: Given napi value is not an array$/ },
    { name: 'an entry that is not an array', args: ['SELECT ?', [['id', '1'], 'name=x']], message: /^Error: Given napi value is not an array$/ },
    { name: 'an entry of one element', args: ['SELECT ?', [['id']]], message: /^Error: Array length < 2$/ },
    { name: 'an empty entry', args: ['SELECT ?', [[]]], message: /^Error: Array length < 2$/ },
    { name: 'a number as value', args: ['SELECT ?', [['id', 12]]], message: /number/ },
    { name: 'a number as name', args: ['SELECT ?', [[1, '12']]], message: /number/ },
    { name: 'null as value', args: ['SELECT ?', [['id', null]]], message: /null/ },
    { name: 'a number as SQL', args: [1, []], message: /number/ },
  ];
  for (const { name, args, message } of cases) {
    test(`${name} throws at once and sends nothing`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      assertRejectsSync(() => client.preparedQuery(...args), message);
      assertRejectsSync(() => client.preparedFeedQuery(...args), message);
      assert.equal(server.requests.length, 0);
    });
  }

  test('takes the first two elements of an entry and ignores the rest', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    await client.preparedQuery('SELECT ?', [['id', '5', 'ignored', 7], ['name', 'n', undefined]]);
    assert.deepEqual(boundColumns(server).map((c) => [c.name, c.column.get(0)]), [['id', 5n], ['name', 'n']]);
  });
});

describe('field lookup', () => {
  test('is case-sensitive and lists the valid fields on a miss, with nothing bound', async (t) => {
    const { server, client } = await serverDeclaring(t, [field('id', new arrow.Int64()), field('say "hi"', new arrow.Utf8())]);
    await assert.rejects(client.preparedQuery('SELECT ?', [['ID', '1']]), (error) => {
      assert.equal(error.message, 'failed to find field name in parameter schemas: SchemaError('
        + '"Unable to get field named \\"ID\\". Valid fields: [\\"id\\", \\"say \\\\\\"hi\\\\\\"\\"]")');
      assert.equal(error.code, 'GenericFailure');
      return true;
    });
    assert.equal(server.counts.DoPut, 0);
    assert.equal(server.counts.GetFlightInfo, 0);
  });

  test('binds one column per entry in list order: repeated names twice, unnamed fields not at all', async (t) => {
    const { server, client } = await serverDeclaring(t, [
      field('id', new arrow.Int64()), field('name', new arrow.Utf8()), field('unused', new arrow.Float64()),
    ]);
    await client.preparedQuery('SELECT ?', [['name', 'b'], ['id', '1'], ['name', 'a']]);
    assert.deepEqual(boundColumns(server).map((c) => [c.name, c.type, c.column.get(0)]),
      [['name', 'Utf8', 'b'], ['id', 'Int64', 1n], ['name', 'Utf8', 'a']]);
  });
});

// Three shapes of parameter schema that real servers declare and that a
// lookup by name cannot serve.
describe('binding on servers without usable parameter names', () => {
  const noFields = [
    { name: 'no parameter schema bytes', parameterSchema: undefined },
    { name: 'a parameter schema without fields', parameterSchema: new arrow.Schema([]) },
  ];
  for (const { name, parameterSchema } of noFields) {
    test(`${name} (the Arrow Go SQLite server, Ballista): the pairs go as nullable Utf8 columns, named and ordered as given`, async (t) => {
      const { server, client } = await serverDeclaring(t, []);
      server.defaults.parameterSchema = parameterSchema;
      await client.preparedQuery('SELECT ?', [['b', '12'], ['a', 'x'], ['b', '']]);
      assert.deepEqual(boundColumns(server).map((c) => [c.name, c.type, c.nullable, c.column.get(0)]),
        [['b', 'Utf8', true, '12'], ['a', 'Utf8', true, 'x'], ['b', 'Utf8', true, '']]);
      // An empty list is nothing to bind: the statement runs without DoPut.
      server.clear();
      const cursor = await client.preparedFeedQuery('SELECT 1', []);
      assert.equal((await drain(cursor)).length, 1);
      assert.deepEqual(server.requests.map((r) => r.method), ['DoAction', 'GetFlightInfo', 'DoGet', 'DoAction']);
      assert.equal(server.requestsOf('GetFlightInfo')[0].command.message.prepared_statement_handle.toString(), 'prepared-2');
    });
  }

  // JDBC-backed servers (Arrow Java's example over Derby) name every "?" "":
  // a lookup by name would find the first field for every value and cast
  // each to its type, binding "x" as a null Int32.
  const unnamed = [
    { name: 'every field named ""', names: ['', ''] },
    { name: 'a name repeated with another type', names: ['p', 'p'] },
    { name: 'one field named "" beside a named one', names: ['id', ''] },
  ];
  for (const { name, names } of unnamed) {
    test(`${name}: the i-th pair binds to the i-th field, cast to its type`, async (t) => {
      const { server, client } = await serverDeclaring(t, [field(names[0], new arrow.Int32()), field(names[1], new arrow.Utf8())]);
      await client.preparedQuery('SELECT ? AND ?', [['id', '7'], ['txt', 'x']]);
      assert.deepEqual(boundColumns(server).map((c) => [c.name, c.type, c.column.get(0)]),
        [[names[0], 'Int32', 7], [names[1], 'Utf8', 'x']]);
      await assert.rejects(client.preparedQuery('SELECT ?', [['a', '1'], ['b', 'x'], ['c', 'y']]), (error) => {
        assert.equal(error.message, 'failed to find field name in parameter schemas: SchemaError("parameter 3 (\\"c\\") '
          + 'has no field: the server declares 2 parameters without names of their own, bound by position")');
        return true;
      });
    });
  }

  test('an empty list where the server declares parameters still fails, with nothing sent', async (t) => {
    const { server, client } = await serverDeclaring(t, [field('id', new arrow.Int64())]);
    await assert.rejects(client.preparedQuery('SELECT ?', []),
      /^Error: failed to build record batch: InvalidArgumentError\("must either specify a row count or at least one column"\)$/);
    assert.equal(server.counts.DoPut, 0);
    assert.equal(server.counts.GetFlightInfo, 0);
  });
});


describe('text parameters', () => {
  test('a value that does not parse binds null in a nullable field, and the call goes on', async (t) => {
    const { server, client } = await serverDeclaring(t, [field('a', new arrow.Int64()), field('b', new arrow.Int64())]);
    await client.preparedQuery('SELECT ?', [['a', '12'], ['b', 'abc']]);
    assert.deepEqual(boundColumns(server).map((c) => [c.name, c.nullable, c.column.get(0)]),
      [['a', false, 12n], ['b', true, null]]);
    assert.equal(server.counts.GetFlightInfo, 1);
  });

  test('a value larger than gRPC\'s default message limit travels whole', async (t) => {
    const { server, client } = await serverDeclaring(t, [field('doc', new arrow.Utf8()), field('blob', new arrow.Binary())]);
    const text = 'xyz'.repeat(2 * 1024 * 1024);
    const bytes = Buffer.alloc(5 * 1024 * 1024, 0xab);
    await client.preparedQuery('SELECT ?', [['doc', text], ['blob', `f${bytes.toString('hex')}`]]);
    const [doc, blob] = boundColumns(server);
    assert.equal(doc.column.get(0), text);
    assert.ok(bytes.equals(Buffer.from(blob.column.get(0))));
  });

  // One statement declaring every type; each column is checked as the
  // server decoded it. `sent` is the type on the wire where it differs.
  const cases = [
    { type: new arrow.Int8(), text: '-7', expect: -7 },
    { type: new arrow.Int8(), text: '128', expect: null },
    { type: new arrow.Uint16(), text: '65535', expect: 65535 },
    { type: new arrow.Int32(), text: ' 42 ', expect: 42 },
    { type: new arrow.Int64(), text: '-9223372036854775808', expect: -9223372036854775808n },
    { type: new arrow.Uint64(), text: '18446744073709551615', expect: 18446744073709551615n },
    { type: new arrow.Uint32(), text: '-1', expect: null },
    { type: new arrow.Float16(), text: '1.5', expect: 1.5 },
    { type: new arrow.Float32(), text: '0.25', expect: 0.25 },
    { type: new arrow.Float64(), text: '-2.5e3', expect: -2500 },
    { type: new arrow.Float64(), text: 'NaN', expect: NaN },
    { type: new arrow.Float64(), text: '1,5', expect: null },
    { type: new arrow.Decimal(2, 10, 128), text: '123.45', read: storedInteger, expect: 12345n },
    { type: new arrow.Decimal(2, 10, 128), text: '1.005', read: storedInteger, expect: 101n },
    { type: new arrow.Decimal(3, 40, 256), text: '-1.5', read: storedInteger, expect: -1500n },
    { type: new arrow.Decimal(2, 5, 128), text: '1000', read: storedInteger, expect: null },
    { type: new arrow.DateDay(), text: '2024-03-31', read: storedInteger, expect: 19813n },
    { type: new arrow.DateDay(), text: '2023-02-29', read: storedInteger, expect: null },
    { type: new arrow.DateMillisecond(), text: '2024-03-31T12:00:00Z', read: storedInteger, expect: 1711886400000n },
    { type: new arrow.TimeSecond(), text: '12:34:56', expect: 45296 },
    { type: new arrow.TimeMicrosecond(), text: '00:00:01.5', expect: 1500000n },
    { type: new arrow.TimestampMillisecond('+02:00'), text: '2024-03-31T12:00:00', read: storedInteger, expect: 1711879200000n },
    { type: new arrow.TimestampSecond('America/New_York'), text: '2021-07-01T12:00:00', read: storedInteger, expect: 1625155200n },
    { type: new arrow.TimestampNanosecond(), text: '2024-03-31T12:00:00.000000001Z', read: storedInteger, expect: 1711886400000000001n },
    { type: new arrow.TimestampMicrosecond('UTC'), text: '31/03/2024', read: storedInteger, expect: null },
    { type: new arrow.DurationSecond(), text: '-42', expect: -42n },
    { type: new arrow.DurationNanosecond(), text: '1.5', expect: null },
    { type: new arrow.IntervalYearMonth(), text: '1 year 2 months', read: storedInteger, expect: 14n },
    { type: new arrow.IntervalDayTime(), text: '3 days 4 hours', read: list, expect: [3, 14400000] },
    { type: new arrow.IntervalMonthDayNano(), text: '1 month 2 days 3 nanoseconds', read: list, expect: [1, 2, 3, 0] },
    { type: new arrow.Bool(), text: 'yes', expect: true },
    { type: new arrow.Bool(), text: 'F', expect: false },
    { type: new arrow.Bool(), text: 'maybe', expect: null },
    { type: new arrow.Utf8(), text: 'héllo "x"', expect: 'héllo "x"' },
    { type: new arrow.Utf8(), text: '', expect: '' },
    { type: new arrow.LargeUtf8(), text: 'large', expect: 'large' },
    { type: new arrow.Utf8View(), text: 'a text longer than twelve bytes', expect: 'a text longer than twelve bytes' },
    { type: new arrow.Null(), text: 'anything', expect: null },
    { type: new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32()), text: 'red', sent: 'Utf8', expect: 'red' },
    { type: new arrow.Dictionary(new arrow.Int64(), new arrow.Int8()), text: 'x', sent: 'Int64', expect: null },
  ];
  test('every castable type binds the value of its text form', async (t) => {
    const named = cases.map((c, i) => ({ ...c, name: `p${i}` }));
    const { server, client } = await serverDeclaring(t, named.map((c) => field(c.name, c.type)));
    await client.preparedQuery('SELECT ?', named.map((c) => [c.name, c.text]));
    const bound = boundColumns(server);
    assert.equal(bound.length, named.length);
    named.forEach((c, i) => {
      const what = `${c.type} from ${JSON.stringify(c.text)}`;
      assert.equal(bound[i].name, c.name);
      assert.equal(bound[i].type, c.sent || String(c.type), what);
      assert.deepEqual((c.read || plain)(bound[i].column), c.expect, what);
      assert.equal(bound[i].nullable, c.expect === null, `nullability of ${what}`);
    });
  });

  const refused = [
    { name: 'a List', type: new arrow.List(field('item', new arrow.Int32())), message: /^Error: failed to cast parameter: CastError\("Casting from Utf8 to List\(.*\) not supported"\)$/ },
    { name: 'a Struct', type: new arrow.Struct([field('a', new arrow.Int32())]), message: /^Error: failed to cast parameter: CastError\("Casting from Utf8 to Struct/ },
    { name: 'a timestamp in an unknown zone', type: new arrow.TimestampSecond('Mars/Olympus'), message: /^Error: failed to cast parameter: ParseError\("Invalid timezone \\"Mars\/Olympus\\"/ },
    { name: 'a decimal of negative scale', type: new arrow.Decimal(-2, 5, 128), message: /^Error: failed to cast parameter: InvalidArgumentError\(/ },
  ];
  for (const { name, type, message } of refused) {
    test(`${name} field has no text cast and fails the call`, async (t) => {
      const { server, client } = await serverDeclaring(t, [field('id', new arrow.Int64()), field('x', type)]);
      await assert.rejects(client.preparedQuery('SELECT ?', [['id', '1'], ['x', '1']]), message);
      assert.equal(server.counts.DoPut, 0);
    });
  }
});

describe('binary parameters', () => {
  test('are multibase-decoded and bound as Binary whatever binary type is declared', async (t) => {
    const cases = [
      { type: new arrow.Binary(), text: 'fdeadbeef', bytes: DEADBEEF },
      { type: new arrow.Binary(), text: 'Fdeadbeef', bytes: DEADBEEF },
      { type: new arrow.Binary(), text: 'FDEADBEEF', bytes: DEADBEEF },
      { type: new arrow.Binary(), text: 'f', bytes: [] },
      { type: new arrow.Binary(), text: '\u0000text', bytes: [...Buffer.from('text')] },
      { type: new arrow.LargeBinary(), text: 'M3q2+7w==', bytes: DEADBEEF },
      { type: new arrow.FixedSizeBinary(2), text: 'fdeadbeef', bytes: DEADBEEF },
      { type: new arrow.FixedSizeBinary(8), text: 'f00', bytes: [0] },
      { type: new arrow.BinaryView(), text: 'z6h8cQN', bytes: DEADBEEF },
      { type: new arrow.Dictionary(new arrow.Binary(), new arrow.Int32()), text: 'b32w353y', bytes: DEADBEEF },
    ].map((c, i) => ({ ...c, name: `b${i}` }));
    const { server, client } = await serverDeclaring(t, cases.map((c) => field(c.name, c.type)));
    await client.preparedQuery('SELECT ?', cases.map((c) => [c.name, c.text]));
    boundColumns(server).forEach((bound, i) => {
      const what = `${cases[i].type} from ${JSON.stringify(cases[i].text)}`;
      assert.equal(bound.type, 'Binary', what);
      assert.equal(bound.nullable, false, what);
      assert.deepEqual([...bound.column.get(0)], cases[i].bytes, what);
    });
  });

  const invalid = [
    { text: 'deadbeef', source: "UnknownBase('d')" },
    { text: 'éa', source: "UnknownBase('é')" },
    { text: '\u0001ab', source: "UnknownBase('\\u{1}')" },
    { text: '', source: 'InvalidBaseString' },
    { text: 'fxyz', source: 'InvalidBaseString' },
    { text: 'M3q2+7w', source: 'InvalidBaseString' },
  ];
  for (const { text, source } of invalid) {
    test(`${JSON.stringify(text)} is refused with ${source}`, async (t) => {
      const { server, client } = await serverDeclaring(t, [field('blob', new arrow.Binary())]);
      await assert.rejects(client.preparedQuery('SELECT ?', [['blob', text]]), (error) => {
        assert.equal(error.message, `binary parameter must be multibase encoded: ${source}`);
        assert.equal(error.code, 'GenericFailure');
        return true;
      });
      assert.equal(server.counts.DoPut, 0);
    });
  }
});

describe('the "parameter" log event', () => {
  async function runChild(port) {
    const script = `
      const { createOrvane } = require(${JSON.stringify(ROOT)});
      (async () => {
        const client = await createOrvane({ headers: [], tls: false, host: '127.0.0.1', port: ${port} });
        const run = (params) => client.preparedQuery('SELECT ?', params)
          .then(() => console.log('resolved'), (error) => console.log('rejected: ' + error.message));
        await run([['id', '12'], ['name', 'x'], ['tags', 'red'], ['at', 'noon']]);
        await run([['blob', 'deadbeef']]);
        await run([['Id', '1']]);
      })();`;
    const run = await runScript(script, { env: { NO_COLOR: '1', LOG_FILTER: undefined } });
    assert.equal(run.code, 0, run.stderr);
    return run.stdout;
  }

  test('comes once per parameter, in list order, before its value is converted', async (t) => {
    const { server } = await serverDeclaring(t, [
      field('id', new arrow.Int64()), field('name', new arrow.Utf8()), field('blob', new arrow.Binary()),
      field('tags', new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32())),
      field('at', new arrow.TimestampMillisecond('+02:00')),
    ]);
    const stdout = await runChild(server.port);
    const lines = stdout.split('\n')
      .filter((line) => / orvane: /.test(line) || /^(resolved|rejected)/.test(line))
      .map((line) => line.replace(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z /, ''));
    assert.deepEqual(lines, [
      ' INFO orvane: parameter name="id" field_type=Int64',
      ' INFO orvane: parameter name="name" field_type=Utf8',
      ' INFO orvane: parameter name="tags" field_type=Dictionary(Int32, Utf8)',
      ' INFO orvane: parameter name="at" field_type=Timestamp(Millisecond, Some("+02:00"))',
      'resolved',
      ' INFO orvane: parameter name="blob" field_type=Binary',
      "rejected: binary parameter must be multibase encoded: UnknownBase('d')",
      'rejected: failed to find field name in parameter schemas: SchemaError("Unable to get field named \\"Id\\". '
        + 'Valid fields: [\\"id\\", \\"name\\", \\"blob\\", \\"tags\\", \\"at\\"]")',
    ]);
  });
});
