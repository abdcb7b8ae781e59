'use strict';

// Typed parameters of a kept statement's executions (query, feedQuery,
// executeUpdate): JavaScript values cast to the types the server declares,
// or typed from the values when it declares none; rows by position, by
// name, several at once; and an Arrow IPC stream sent as it is. Each case is
// read back from the DoPut the server decoded.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const arrow = require('apache-arrow');

const { parameterRows } = require('..');
const { connect } = require('./support/client');
const { withTestServer } = require('./support/flight_server');
const { rejectsWith, escapeRegExp } = require('./support/errors');
const { drain } = require('./support/results');

const field = (name, type, nullable = true) => new arrow.Field(name, type, nullable);
const item = (type) => field('item', type);

// A server whose statements declare `fields` (none: no parameter schema at
// all), a client, and one statement prepared on it.
async function statementDeclaring(t, fields) {
  const server = await withTestServer(t);
  server.defaults.parameterSchema = fields === undefined ? undefined : new arrow.Schema(fields);
  const client = await connect(server);
  const statement = await client.prepare('SELECT ?');
  server.clear();
  return { server, client, statement };
}

// What the server received: per column, [name, type, nullable] from the
// Schema message itself (apache-arrow's Table mixes up fields of equal
// names) and the decoded column.
function uploaded(server) {
  const put = server.last('DoPut');
  assert.ok(put, 'a DoPut was sent');
  assert.equal(put.tableError, null);
  const { fields } = arrow.Message.decode(put.messages[0].data_header).header();
  return {
    rows: put.table.numRows,
    fields: fields.map((f) => [f.name, String(f.type), f.nullable]),
    columns: fields.map((_, i) => put.table.getChildAt(i)),
  };
}

// The little-endian integer a fixed-width value is stored as, for types
// apache-arrow reads back in another unit (decimals, dates, timestamps).
function stored(column, row = 0) {
  if (column.get(row) === null) return null;
  const { values, type } = column.data[0];
  const width = type.bitWidth ? type.bitWidth / 8 : values.BYTES_PER_ELEMENT * (type.stride || 1);
  const bytes = new Uint8Array(values.buffer, values.byteOffset + row * width, width);
  let result = 0n;
  for (let i = bytes.length - 1; i >= 0; i -= 1) result = (result << 8n) | BigInt(bytes[i]);
  return BigInt.asIntN(width * 8, result);
}
const plain = (column) => column.get(0);
const bytesOf = (column) => [...column.get(0)];
const listOf = (column) => (column.get(0) === null ? null : [...column.get(0)]);
const nestedList = (column) => [...column.get(0)].map((inner) => (inner === null ? null : [...inner]));

const DAY = Date.UTC(2024, 2, 31);

describe('declared parameter types', () => {
  // One statement declaring every case's type, executed once; `sent` is the
  // type on the wire where it differs from the declared one.
  const cases = [
    { type: new arrow.Int8(), value: 5, expect: 5 },
    { type: new arrow.Int8(), value: -128n, expect: -128 },
    { type: new arrow.Int8(), value: '12', expect: 12 },
    { type: new arrow.Uint16(), value: 65535, expect: 65535 },
    { type: new arrow.Int32(), value: ' 42 ', expect: 42 },
    { type: new arrow.Int64(), value: 2 ** 60, expect: 2n ** 60n },
    { type: new arrow.Int64(), value: 9007199254740993n, expect: 9007199254740993n },
    { type: new arrow.Uint64(), value: 18446744073709551615n, expect: 18446744073709551615n },
    { type: new arrow.Int32(), value: null, expect: null },
    { type: new arrow.Int32(), value: undefined, expect: null },
    { type: new arrow.Float16(), value: 1.5, expect: 1.5 },
    { type: new arrow.Float32(), value: 0.1, expect: Math.fround(0.1) },
    { type: new arrow.Float32(), value: 1e39, expect: Infinity },
    { type: new arrow.Float64(), value: -1e308, expect: -1e308 },
    { type: new arrow.Float64(), value: NaN, expect: NaN },
    { type: new arrow.Float64(), value: 12n, expect: 12 },
    { type: new arrow.Float64(), value: '-2.5e3', expect: -2500 },
    { type: new arrow.Decimal(2, 10, 128), value: 123.45, read: stored, expect: 12345n },
    { type: new arrow.Decimal(2, 10, 128), value: 1.005, read: stored, expect: 101n },
    { type: new arrow.Decimal(2, 10, 128), value: 7n, read: stored, expect: 700n },
    { type: new arrow.Decimal(2, 10, 128), value: '-1.5', read: stored, expect: -150n },
    { type: new arrow.Decimal(0, 40, 256), value: 10n ** 39n, read: stored, expect: 10n ** 39n },
    { type: new arrow.DateDay(), value: new Date(DAY + 86399999), read: stored, expect: 19813n },
    { type: new arrow.DateDay(), value: new Date(DAY - 1), read: stored, expect: 19812n },
    { type: new arrow.DateDay(), value: 19813, read: stored, expect: 19813n },
    { type: new arrow.DateDay(), value: '2024-03-31', read: stored, expect: 19813n },
    { type: new arrow.DateMillisecond(), value: new Date(DAY + 1), read: stored, expect: BigInt(DAY + 1) },
    { type: new arrow.TimeSecond(), value: 45296, expect: 45296 },
    { type: new arrow.TimeMicrosecond(), value: '00:00:01.5', expect: 1500000n },
    { type: new arrow.TimeNanosecond(), value: 1n, expect: 1n },
    { type: new arrow.TimestampMillisecond('UTC'), value: new Date(DAY + 123), read: stored, expect: BigInt(DAY + 123) },
    { type: new arrow.TimestampSecond(), value: new Date(DAY + 999), read: stored, expect: BigInt(DAY / 1000) },
    { type: new arrow.TimestampSecond(), value: new Date(-1), read: stored, expect: -1n },
    { type: new arrow.TimestampMicrosecond('+02:00'), value: new Date(DAY + 1), read: stored, expect: BigInt(DAY + 1) * 1000n },
    { type: new arrow.TimestampNanosecond(), value: new Date(DAY), read: stored, expect: BigInt(DAY) * 1000000n },
    { type: new arrow.TimestampNanosecond(), value: 1711886400000000001n, read: stored, expect: 1711886400000000001n },
    { type: new arrow.TimestampMillisecond(), value: '2024-03-31T00:00:00.5Z', read: stored, expect: BigInt(DAY + 500) },
    { type: new arrow.DurationSecond(), value: -42, expect: -42n },
    { type: new arrow.IntervalYearMonth(), value: '1 year 2 months', read: stored, expect: 14n },
    { type: new arrow.Bool(), value: true, expect: true },
    { type: new arrow.Bool(), value: 'no', expect: false },
    { type: new arrow.Utf8(), value: 'héllo "x"', expect: 'héllo "x"' },
    { type: new arrow.LargeUtf8(), value: '', expect: '' },
    { type: new arrow.Utf8View(), value: 'a text longer than twelve bytes', expect: 'a text longer than twelve bytes' },
    { type: new arrow.Binary(), value: Buffer.from([0xde, 0xad]), read: bytesOf, expect: [0xde, 0xad] },
    { type: new arrow.Binary(), value: Uint8Array.of(1, 2, 3).subarray(1), read: bytesOf, expect: [2, 3] },
    { type: new arrow.Binary(), value: 'é', read: bytesOf, expect: [0xc3, 0xa9] },
    { type: new arrow.LargeBinary(), value: Buffer.alloc(0), read: bytesOf, expect: [] },
    { type: new arrow.FixedSizeBinary(2), value: Buffer.from([7, 8]), read: bytesOf, expect: [7, 8] },
    { type: new arrow.BinaryView(), value: Buffer.alloc(20, 9), read: bytesOf, expect: Array(20).fill(9) },
    { type: new arrow.Null(), value: null, expect: null },
    { type: new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32()), value: 'red', sent: 'Utf8', expect: 'red' },
    { type: new arrow.List(item(new arrow.Int32())), value: [1, null, '3'], read: listOf, expect: [1, null, 3] },
    { type: new arrow.List(item(new arrow.Int32())), value: [], read: listOf, expect: [] },
    { type: new arrow.List(item(new arrow.Int32())), value: null, read: listOf, expect: null },
    { type: new arrow.LargeList(item(new arrow.Utf8())), value: ['a', 'b'], read: listOf, expect: ['a', 'b'] },
    { type: new arrow.FixedSizeList(2, item(new arrow.Int8())), value: [1, 2], read: listOf, expect: [1, 2] },
    { type: new arrow.List(item(new arrow.List(item(new arrow.Int64())))), value: [[1n], null, []], read: nestedList, expect: [[1n], null, []] },
  ].map((c, i) => ({ ...c, name: `p${i + 1}` }));

  test('every value becomes its parameter\'s declared type, by position', async (t) => {
    const { server, statement } = await statementDeclaring(t, cases.map((c) => field(c.name, c.type)));
    await statement.query(cases.map((c) => c.value));
    const sent = uploaded(server);
    assert.equal(sent.rows, 1);
    assert.equal(sent.fields.length, cases.length);
    cases.forEach((c, i) => {
      const what = `${c.type} from ${typeof c.value === 'bigint' ? `${c.value}n` : String(c.value)}`;
      assert.deepEqual(sent.fields[i], [c.name, c.sent || String(c.type), true], what);
      assert.deepEqual((c.read || plain)(sent.columns[i]), c.expect, what);
    });
  });

  test('by name, the columns follow the declared order and take each parameter\'s name and nullability', async (t) => {
    const { server, statement } = await statementDeclaring(t, [
      field('day', new arrow.DateDay(), false), field('id', new arrow.Int64(), false), field('note', new arrow.Utf8(), false),
    ]);
    await statement.query({ note: null, id: 1n, day: new Date(DAY) });
    const sent = uploaded(server);
    // A null in a column the server declares not nullable is still sent,
    // in a nullable field: the server decides.
    assert.deepEqual(sent.fields, [['day', 'Date32<DAY>', false], ['id', 'Int64', false], ['note', 'Utf8', true]]);
    assert.deepEqual([stored(sent.columns[0]), plain(sent.columns[1]), plain(sent.columns[2])], [19813n, 1n, null]);
  });

  // The first failing value decides; each call fails before anything is
  // sent, naming the parameter (by position or name, and row).
  const failures = [
    { type: new arrow.Int8(), value: 128, cause: 'InvalidArgumentError("the number 128 is out of range of Int8")' },
    { type: new arrow.Int32(), value: 1.5, cause: 'InvalidArgumentError("the number 1.5 is not an integer, which Int32 needs")' },
    { type: new arrow.Int64(), value: Infinity, cause: 'InvalidArgumentError("the number Infinity is not an integer, which Int64 needs")' },
    { type: new arrow.Uint64(), value: -1n, cause: 'InvalidArgumentError("the bigint -1 is out of range of UInt64")' },
    { type: new arrow.Int64(), value: 2n ** 63n, cause: 'InvalidArgumentError("the bigint 9223372036854775808 is out of range of Int64")' },
    { type: new arrow.Int32(), value: 'abc', cause: 'CastError("the string \\"abc\\" is no text of Int32")' },
    { type: new arrow.Int32(), value: true, cause: 'CastError("the boolean true cannot be bound as Int32")' },
    { type: new arrow.Int32(), value: new Date(0), cause: 'CastError("the Date 1970-01-01T00:00:00.000Z cannot be bound as Int32")' },
    { type: new arrow.Utf8(), value: 5, cause: 'CastError("the number 5 cannot be bound as Utf8")' },
    { type: new arrow.Utf8(), value: Buffer.from('x'), cause: 'CastError("a Buffer of 1 bytes cannot be bound as Utf8")' },
    { type: new arrow.Bool(), value: 1, cause: 'CastError("the number 1 cannot be bound as Boolean")' },
    { type: new arrow.Bool(), value: 'maybe', cause: 'CastError("the string \\"maybe\\" is no text of Boolean")' },
    { type: new arrow.Null(), value: 0, cause: 'CastError("the number 0 cannot be bound as Null")' },
    { type: new arrow.Decimal(2, 5, 128), value: 1000, cause: 'InvalidArgumentError("the number 1000 is out of range of Decimal128(5, 2)")' },
    { type: new arrow.Decimal(2, 5, 128), value: NaN, cause: 'InvalidArgumentError("the number NaN is not a finite number, which Decimal128(5, 2) needs")' },
    { type: new arrow.TimeSecond(), value: 86400, cause: 'InvalidArgumentError("the number 86400 is out of range of Time32(Second)")' },
    { type: new arrow.TimestampNanosecond(), value: new Date(8.64e15), cause: 'InvalidArgumentError("the Date +275760-09-13T00:00:00.000Z is out of range of Timestamp(Nanosecond, None)")' },
    { type: new arrow.TimestampMillisecond(), value: new Date(NaN), cause: 'InvalidArgumentError("an invalid Date cannot be bound as Timestamp(Millisecond, None)")' },
    { type: new arrow.FixedSizeBinary(2), value: Buffer.from([1, 2, 3]), cause: 'InvalidArgumentError("a Buffer of 3 bytes has 3 bytes, FixedSizeBinary(2) takes 2")' },
    { type: new arrow.List(item(new arrow.Int32())), value: [1, 'a'], cause: 'CastError("item 2 of the array: the string \\"a\\" is no text of Int32")' },
    { type: new arrow.List(item(new arrow.Int32())), value: 1, cause: /^CastError\("the number 1 cannot be bound as List\(Field \{ name: \\"item\\", data_type: Int32, / },
    { type: new arrow.FixedSizeList(2, item(new arrow.Int8())), value: [1], cause: /^InvalidArgumentError\("an array of 1 items does not fill FixedSizeList\(/ },
  ];
  for (const { type, value, cause } of failures) {
    const shown = typeof value === 'bigint' ? `${value}n` : (value instanceof Date ? 'a Date' : JSON.stringify(value) ?? String(value));
    test(`${shown} for ${type} fails naming the parameter, with nothing sent`, async (t) => {
      const { server, statement } = await statementDeclaring(t, [field('ok', new arrow.Int64()), field('bad', type)]);
      const expected = (label) => (typeof cause === 'string'
        ? `failed to bind parameter ${label}: ${cause}`
        : new RegExp(`^${escapeRegExp(`failed to bind parameter ${label}: `)}${cause.source.slice(1)}`));
      await rejectsWith(statement.query([1, value]), expected('2'));
      await rejectsWith(statement.executeUpdate({ ok: 1, bad: value }), expected('"bad"'));
      await rejectsWith(statement.feedQuery(parameterRows([[1, null], [2, value]])), expected('2 of row 2'));
      assert.equal(server.requests.length, 0);
    });
  }

  test('a Struct parameter takes no JavaScript value, not even null', async (t) => {
    const { server, statement } = await statementDeclaring(t, [field('s', new arrow.Struct([field('a', new arrow.Int32())]))]);
    for (const value of [null, 1, [1]]) {
      await rejectsWith(statement.query([value]), new RegExp(`^failed to bind parameter 1: CastError\\("${
        escapeRegExp(value === null ? 'null' : (value === 1 ? 'the number 1' : 'an array of 1 items'))} cannot be bound as Struct\\(`));
    }
    assert.equal(server.requests.length, 0);
  });

  const shapes = [
    { what: 'too few values by position', params: [1], message: 'failed to bind parameters: InvalidArgumentError("the statement takes 2 parameters, 1 was given")' },
    { what: 'too many values by position', params: [1, 'a', 2], message: 'failed to bind parameters: InvalidArgumentError("the statement takes 2 parameters, 3 were given")' },
    { what: 'no parameters at all', params: undefined, message: 'failed to bind parameters: InvalidArgumentError("the statement takes 2 parameters, 0 were given")' },
    { what: 'a name the server does not declare', params: { id: 1, name: 'a', Name: 'b' }, message: 'failed to find field name in parameter schemas: SchemaError("Unable to get field named \\"Name\\". Valid fields: [\\"id\\", \\"name\\"]")' },
    { what: 'a declared parameter left out', params: { id: 1 }, message: 'failed to bind parameters: InvalidArgumentError("no value was given for parameter \\"name\\"")' },
  ];
  for (const { what, params, message } of shapes) {
    test(`${what} fails before anything is sent`, async (t) => {
      const { server, statement } = await statementDeclaring(t, [field('id', new arrow.Int64()), field('name', new arrow.Utf8())]);
      await rejectsWith(statement.query(params), message);
      assert.equal(server.requests.length, 0);
    });
  }

  test('by name needs parameters with names of their own', async (t) => {
    const { server, statement } = await statementDeclaring(t, [field('', new arrow.Int64()), field('', new arrow.Utf8())]);
    await rejectsWith(statement.query({ a: 1, b: 'x' }),
      'failed to bind parameters: InvalidArgumentError("the statement\'s parameters have no names of their own: give them by position")');
    await statement.query([1, 'x']);
    assert.deepEqual(uploaded(server).fields, [['', 'Int64', true], ['', 'Utf8', true]]);
  });

  test('several rows travel as one batch, one DoPut then one execution', async (t) => {
    const { server, statement } = await statementDeclaring(t, [field('id', new arrow.Int64()), field('tags', new arrow.List(item(new arrow.Utf8())))]);
    const rows = [[1, ['a']], [2n, null], ['3', []]];
    await statement.query(parameterRows(rows));
    assert.deepEqual(server.requests.map((r) => r.method), ['DoPut', 'GetFlightInfo', 'DoGet']);
    const sent = uploaded(server);
    assert.equal(sent.rows, 3);
    assert.deepEqual([0, 1, 2].map((r) => sent.columns[0].get(r)), [1n, 2n, 3n]);
    assert.deepEqual([0, 1, 2].map((r) => sent.columns[1].get(r)?.toArray() ?? null), [['a'], null, []]);
    // A single row holding lists is one row, not a batch.
    await statement.query([4, ['x', 'y']]);
    assert.equal(uploaded(server).rows, 1);
  });

  test('query, feedQuery and executeUpdate bind the same way', async (t) => {
    const { server, statement } = await statementDeclaring(t, [field('id', new arrow.Int64()), field('name', new arrow.Utf8())]);
    const sent = [];
    await statement.query([1, 'a']);
    sent.push(uploaded(server));
    await drain(await statement.feedQuery([1, 'a']));
    sent.push(uploaded(server));
    await statement.executeUpdate([1, 'a']);
    sent.push(uploaded(server));
    const kinds = server.requestsOf('DoPut').map((r) => r.command.type);
    assert.deepEqual(kinds, ['CommandPreparedStatementQuery', 'CommandPreparedStatementQuery', 'CommandPreparedStatementUpdate']);
    for (const one of sent) {
      assert.deepEqual(one.fields, [['id', 'Int64', true], ['name', 'Utf8', true]]);
      assert.deepEqual([plain(one.columns[0]), plain(one.columns[1])], [1n, 'a']);
    }
  });
});

describe('parameter types from the values, when the server declares none', () => {
  test('each JavaScript value travels as its own Arrow type, positional columns named "1", "2", ...', async (t) => {
    const { server, statement } = await statementDeclaring(t, undefined);
    const values = [
      ['text', 'Utf8', 'text'],
      [7, 'Int64', 7n],
      [-0, 'Int64', 0n],
      [2 ** 62, 'Int64', 2n ** 62n],
      [2 ** 63, 'Float64', 2 ** 63],
      [1.5, 'Float64', 1.5],
      [NaN, 'Float64', NaN],
      [9007199254740993n, 'Int64', 9007199254740993n],
      [-(2n ** 63n), 'Int64', -(2n ** 63n)],
      [2n ** 63n, 'Uint64', 2n ** 63n],
      [false, 'Bool', false],
      [new Date(DAY + 5), 'Timestamp<MILLISECOND, UTC>', DAY + 5],
      [Buffer.from([1, 2]), 'Binary', Uint8Array.of(1, 2)],
      [null, 'Null', null],
      [undefined, 'Null', null],
      [[1, 2.5, null], 'List<Float64>', [1, 2.5, null]],
      [[], 'List<Null>', []],
      [[[1n], null], 'List<List<Int64>>', [[1n], null]],
    ];
    await statement.executeUpdate(values.map(([value]) => value));
    const sent = uploaded(server);
    values.forEach(([value, type, expect], i) => {
      const what = `${typeof value === 'bigint' ? `${value}n` : String(value)}`;
      assert.deepEqual(sent.fields[i], [String(i + 1), type, true], what);
      const got = sent.columns[i].get(0);
      const readable = got !== null && typeof got === 'object' && type.startsWith('List')
        ? [...got].map((x) => (x !== null && typeof x === 'object' ? [...x] : x)) : got;
      assert.deepEqual(readable, expect, what);
    });
  });

  test('by name the columns keep the names in the object\'s own order', async (t) => {
    const { server, statement } = await statementDeclaring(t, []);
    await statement.query({ zeta: 1, alpha: 'a', 10: true, 2: null, 'n\u0000ul': 'x' });
    // JavaScript lists integer-like keys first, in ascending order; a name
    // may hold a NUL.
    assert.deepEqual(uploaded(server).fields,
      [['2', 'Null', true], ['10', 'Bool', true], ['zeta', 'Int64', true], ['alpha', 'Utf8', true], ['n\u0000ul', 'Utf8', true]]);
    assert.equal(uploaded(server).columns[4].get(0), 'x');
  });

  test('several rows share one type per column: null takes the others\' type, integers and fractions meet in Float64', async (t) => {
    const { server, statement } = await statementDeclaring(t, undefined);
    await statement.executeUpdate(parameterRows([[1, null, 1n], [2.5, 'x', 2n ** 64n - 1n], [null, 'y', 3]]));
    const sent = uploaded(server);
    assert.deepEqual(sent.fields, [['1', 'Float64', true], ['2', 'Utf8', true], ['3', 'Uint64', true]]);
    assert.deepEqual([0, 1, 2].map((r) => sent.columns.map((c) => c.get(r))),
      [[1, null, 1n], [2.5, 'x', 2n ** 64n - 1n], [null, 'y', 3n]]);
  });

  const failures = [
    { what: 'a bigint beyond UInt64', params: [2n ** 64n], message: 'failed to bind parameter 1: InvalidArgumentError("the bigint 18446744073709551616 is out of range of Int64 and UInt64")' },
    { what: 'an array of mixed items', params: [[1, 'a']], message: 'failed to bind parameter 1: CastError("item 2 of the array: values of Int64 and of Utf8 cannot travel as one type")' },
    { what: 'rows of different types', params: parameterRows([['a'], [1]]), message: 'failed to bind parameter 1 of row 2: CastError("values of Utf8 and of Int64 cannot travel as one type")' },
    { what: 'a negative value in a column that needs UInt64', params: parameterRows([{ n: 2n ** 63n }, { n: -1 }]), message: 'failed to bind parameter "n" of row 2: InvalidArgumentError("the number -1 is out of range of UInt64")' },
  ];
  for (const { what, params, message } of failures) {
    test(`${what} fails before anything is sent`, async (t) => {
      const { server, statement } = await statementDeclaring(t, undefined);
      await rejectsWith(statement.query(params), message);
      assert.equal(server.requests.length, 0);
    });
  }

  test('no parameters: the query runs without DoPut, an update uploads a batch without columns', async (t) => {
    const { server, statement } = await statementDeclaring(t, undefined);
    for (const none of [undefined, null, [], {}]) {
      server.clear();
      await statement.query(none);
      assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet']);
    }
    await statement.executeUpdate();
    assert.deepEqual(uploaded(server).fields, []);
  });
});

describe('the shapes parameters come in', () => {
  const cyclic = [];
  cyclic.push(cyclic);
  let deep = 1;
  for (let i = 0; i < 33; i += 1) deep = [deep];
  // Shapes and values that are no parameters throw at once, before anything
  // is sent, naming where they are.
  const refused = [
    { what: 'a string', params: 'id=1', message: 'Cannot convert string to parameters: give an array, a plain object, parameterRows(...) or an Arrow IPC stream' },
    { what: 'a Map', params: new Map([['id', 1]]), message: 'Cannot convert object {} to parameters: give an array, a plain object, parameterRows(...) or an Arrow IPC stream' },
    { what: 'a symbol', params: [1, Symbol('x')], message: 'Cannot bind symbol as a parameter on parameter 2' },
    { what: 'a function', params: { f: () => 1 }, message: 'Cannot bind function f as a parameter on parameter "f"' },
    { what: 'an object as a value', params: { a: { b: 1 } }, message: 'Cannot bind object {"b":1} as a parameter on parameter "a"' },
    { what: 'an Int32Array', params: [Int32Array.of(1)], message: 'Cannot bind object {"0":1} as a parameter: of the typed arrays only Uint8Array holds bytes on parameter 1' },
    { what: 'arrays nested 33 deep', params: [deep], message: 'Cannot bind arrays nested deeper than 32 levels on parameter 1' },
    { what: 'an array holding itself', params: [cyclic], message: 'Cannot bind arrays nested deeper than 32 levels on parameter 1' },
    { what: 'parameterRows of no row', params: parameterRows([]), message: 'parameterRows() needs at least one row' },
    { what: 'rows of both forms', params: parameterRows([[1], { a: 1 }]), message: 'Row 2 of the parameter rows is not an array, as row 1 is' },
    { what: 'rows of different sizes', params: parameterRows([[1], [1, 2]]), message: 'Row 2 of the parameter rows has 2 values, row 1 has 1' },
    { what: 'rows of different names', params: parameterRows([{ a: 1 }, { b: 1 }]), message: 'Row 2 of the parameter rows names other parameters than row 1' },
    { what: 'a bad value in a later row', params: parameterRows([[1], [Symbol('x')]]), message: 'Cannot bind symbol as a parameter on parameter 1 of row 2' },
  ];
  for (const { what, params, message } of refused) {
    test(`${what} throws at once`, async (t) => {
      const { server, statement } = await statementDeclaring(t, undefined);
      for (const run of [() => statement.query(params), () => statement.feedQuery(params), () => statement.executeUpdate(params)]) {
        let returned;
        assert.throws(() => { returned = run(); }, (error) => {
          assert.equal(error.message, message);
          assert.equal(error.code, 'InvalidArg');
          return true;
        });
        assert.equal(returned, undefined);
      }
      await statement.query([]);
      assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet']);
    });
  }

  test('parameterRows takes an array, copies it and freezes what it gives', () => {
    assert.throws(() => parameterRows('x'), { message: 'parameterRows() takes an array of rows, not string', code: 'InvalidArg' });
    const rows = [[1]];
    const given = parameterRows(rows);
    rows.push([2]);
    assert.deepEqual(given.rows, [[1]]);
    assert.ok(Object.isFrozen(given) && Object.isFrozen(given.rows));
    // Only what parameterRows made is read as rows: a look-alike is one row
    // by name.
    assert.deepEqual(Object.keys(given), ['rows']);
  });

  // The form preparedQuery takes stays as it is for a statement's runs: an
  // array whose every element is an array starting with two strings.
  test('[name, text] pairs bind as preparedQuery binds them; the same arrays in parameterRows are List values', async (t) => {
    const { server, statement } = await statementDeclaring(t, undefined);
    await statement.query([['a', 'x'], ['b', '2', 'ignored']]);
    assert.deepEqual(uploaded(server).fields, [['a', 'Utf8', true], ['b', 'Utf8', true]]);
    assert.deepEqual(uploaded(server).columns.map(plain), ['x', '2']);
    await statement.query(parameterRows([[['a', 'x'], ['b', '2']]]));
    assert.deepEqual(uploaded(server).fields, [['1', 'List<Utf8>', true], ['2', 'List<Utf8>', true]]);
    assert.deepEqual(uploaded(server).columns.map(listOf), [['a', 'x'], ['b', '2']]);
    // Anything else is a row of typed values.
    await statement.query([['a', 'x'], [1, 2]]);
    assert.deepEqual(uploaded(server).fields, [['1', 'List<Utf8>', true], ['2', 'List<Int64>', true]]);
  });

  test('an object that only looks like parameterRows is one row by name', async (t) => {
    const { server, statement } = await statementDeclaring(t, undefined);
    await statement.query({ rows: [[1], [2]] });
    const sent = uploaded(server);
    assert.equal(sent.rows, 1);
    assert.deepEqual(sent.fields, [['rows', 'List<List<Int64>>', true]]);
  });
});

describe('parameters as an Arrow IPC stream', () => {
  function streamOf(table) {
    return Buffer.from(arrow.tableToIPC(table, 'stream'));
  }

  test('travels as it is: any type, field metadata and all rows, whatever the server declares', async (t) => {
    const { server, statement } = await statementDeclaring(t, [field('id', new arrow.Int64())]);
    const schema = new arrow.Schema([
      new arrow.Field('point', new arrow.Struct([field('x', new arrow.Int32()), field('y', new arrow.Int32())]), true, new Map([['unit', 'm']])),
    ], new Map([['origin', 'test']]));
    const points = arrow.vectorFromArray([{ x: 1, y: 2 }, { x: 3, y: 4 }], schema.fields[0].type);
    const table = new arrow.Table(schema, [new arrow.RecordBatch(schema, arrow.makeData({
      type: new arrow.Struct(schema.fields), length: 2, nullCount: 0, children: [points.data[0]],
    }))]);
    await statement.query(streamOf(table));
    const put = server.last('DoPut');
    const sentSchema = arrow.Message.decode(put.messages[0].data_header).header();
    assert.equal(sentSchema.fields[0].metadata.get('unit'), 'm');
    assert.equal(sentSchema.metadata.get('origin'), 'test');
    assert.deepEqual(put.table.toArray().map((row) => row.toJSON().point.toJSON()), [{ x: 1, y: 2 }, { x: 3, y: 4 }]);
  });

  const broken = [
    { what: 'an IPC file instead of a stream', bytes: () => Buffer.from(arrow.tableToIPC(new arrow.Table({ a: arrow.vectorFromArray([1]) }), 'file')), message: 'failed to read parameter stream: InvalidArgumentError("message 1 of the Arrow IPC stream is cut short in its metadata")' },
    { what: 'a stream cut in its body', bytes: (stream) => stream.subarray(0, stream.length - 20), message: /^failed to read parameter stream: InvalidArgumentError\("message 2 of the Arrow IPC stream is cut short in its body"\)$/ },
    { what: 'a batch without its schema', bytes: (stream) => stream.subarray(stream.readUInt32LE(4) + 8), message: 'failed to read parameter stream: InvalidArgumentError("message 1 of the Arrow IPC stream is a RecordBatch message, not the Schema")' },
    { what: 'no message at all', bytes: () => Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]), message: 'failed to read parameter stream: InvalidArgumentError("the Arrow IPC stream holds no Schema message")' },
  ];
  for (const { what, bytes, message } of broken) {
    test(`${what} fails before anything is sent`, async (t) => {
      const { server, statement } = await statementDeclaring(t, undefined);
      const stream = streamOf(new arrow.Table({ a: arrow.vectorFromArray([1, 2, 3], new arrow.Int32()) }));
      await rejectsWith(statement.executeUpdate(bytes(stream)), message);
      assert.equal(server.requests.length, 0);
    });
  }
});
