'use strict';

// Every received batch is checked before it reaches a result: one case per
// rule, each a malformed batch and its control, the same batch made right,
// which must be read back with its values. Both go through query() and
// through a cursor's next(); the malformed one must fail naming its column
// and the rule, and the client must go on serving.
if (process.env.LOG_FILTER === undefined) process.env.LOG_FILTER = 'off';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const A = require('apache-arrow');

const { createOrvane } = require('..');
const { startTestServer } = require('./support/flight_server');
const { benchPeersInstalled } = require('./support/peers');
const {
  T, field, schemaMessage, schemaBytes, batchMessage, dictionaryMessage,
  none, i8, i16, i32, i64, f64, text, bits, view,
} = require('./support/ipc_builder');

const VENV_PYTHON = path.join(process.env.ORVANE_VENV || path.resolve(__dirname, '..', '.venv'), 'bin', 'python');

// Rows as apache-arrow reads them, BigInts as numbers.
function arrowRows(buffer) {
  const rows = A.tableFromIPC(buffer).toArray().map((row) => row.toJSON());
  return JSON.parse(JSON.stringify(rows, (_, v) => (typeof v === 'bigint' ? Number(v) : v)));
}

// Rows as pyarrow reads them after its full validation: for the types
// apache-arrow cannot read (run-end encoded, list views).
function pyarrowRows(buffer) {
  const program = 'import json, sys, pyarrow as pa\n' +
    't = pa.ipc.open_file(pa.py_buffer(sys.stdin.buffer.read())).read_all()\n' +
    't.validate(full=True)\n' +
    'print(json.dumps(t.to_pylist()))\n';
  const run = spawnSync(VENV_PYTHON, ['-c', program], { input: buffer, encoding: 'utf8' });
  assert.equal(run.status, 0, `pyarrow could not read the result: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

const utf8 = (name) => field(name, T.utf8());
const int32 = (name) => field(name, T.int(32));
const dictionary = (name, id = 0) => field(name, T.utf8(), { dictionary: { id, index: T.int(8) } });

// A dictionary of utf8 values.
const utf8Dictionary = (id, values, offsets) => dictionaryMessage(id, {
  length: values.length,
  nodes: [[values.length, 0]],
  buffers: [none, offsets || i32(...values.reduce((acc, v) => [...acc, acc.at(-1) + v.length], [0])), text(values.join(''))],
});

// rule: what is broken; fields: the schema; messages(bad): what follows the
// Schema message; error: the rule's text in the failure (an IpcError when
// `category` says so); rows: what the control reads as; pyarrow: read the
// control with pyarrow instead of apache-arrow.
const CASES = [
  {
    rule: 'a column longer than its batch',
    fields: [int32('v')],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[bad ? 4 : 3, 0]], buffers: [none, i32(1, 2, 3, 4)] })],
    error: 'column "v": length 4 differs from the batch\'s length 3',
    rows: [{ v: 1 }, { v: 2 }, { v: 3 }],
  },
  {
    rule: 'a batch that claims 2^40 rows over a 16-byte body',
    fields: [int32('v')],
    messages: (bad) => {
      const rows = bad ? 2 ** 40 : 4;
      return [batchMessage({ length: rows, nodes: [[rows, 0]], buffers: [none, i32(1, 2, 3, 0)] })];
    },
    error: 'column "v": values buffer of 16 bytes does not hold 1099511627776 values of 4 bytes',
    rows: [{ v: 1 }, { v: 2 }, { v: 3 }, { v: 0 }],
  },
  {
    rule: 'a null count above the length',
    fields: [int32('v')],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, bad ? 4 : 1]], buffers: [bits(1, 0, 1), i32(1, 2, 3)] })],
    category: 'IpcError',
    error: 'field node 0 has length 3 and null count 4',
    rows: [{ v: 1 }, { v: null }, { v: 3 }],
  },
  {
    rule: 'nulls without a validity buffer',
    fields: [int32('v')],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, 1]], buffers: [bad ? none : bits(1, 0, 1), i32(1, 2, 3)] })],
    error: 'column "v": null count 1 without a validity buffer',
    rows: [{ v: 1 }, { v: null }, { v: 3 }],
  },
  {
    rule: 'a validity buffer shorter than the length',
    fields: [int32('v')],
    messages: (bad) => [batchMessage({
      length: 9, nodes: [[9, 1]], buffers: [bad ? Buffer.from([0xfe]) : bits(0, 1, 1, 1, 1, 1, 1, 1, 1), i32(...Array(9).fill(5))],
    })],
    error: 'column "v": validity buffer of 1 bytes does not hold 9 bits',
    rows: [{ v: null }, ...Array(8).fill({ v: 5 })],
  },
  {
    rule: 'a null count that differs from the validity buffer',
    fields: [int32('v')],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, bad ? 2 : 1]], buffers: [bits(1, 0, 1), i32(1, 2, 3)] })],
    error: 'column "v": null count 2 differs from the 1 nulls of the validity buffer',
    rows: [{ v: 1 }, { v: null }, { v: 3 }],
  },
  {
    rule: 'fixed-width values short of the length',
    fields: [field('v', T.int(64))],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, 0]], buffers: [none, bad ? i64(1, 2) : i64(1, 2, 3)] })],
    error: 'column "v": values buffer of 16 bytes does not hold 3 values of 8 bytes',
    rows: [{ v: 1 }, { v: 2 }, { v: 3 }],
  },
  {
    rule: 'Boolean values short of the length in bits',
    fields: [field('b', T.bool())],
    messages: (bad) => [batchMessage({
      length: 9, nodes: [[9, 0]], buffers: [none, bad ? bits(1, 0, 1) : bits(1, 0, 1, 0, 0, 0, 0, 0, 1)],
    })],
    error: 'column "b": values buffer of 1 bytes does not hold 9 bits',
    rows: [true, false, true, false, false, false, false, false, true].map((b) => ({ b })),
  },
  {
    rule: 'offsets short of length + 1 entries',
    fields: [utf8('s')],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, 0]], buffers: [none, bad ? i32(0, 1, 3) : i32(0, 1, 3, 3), text('abc')] })],
    error: 'column "s": offsets buffer of 12 bytes does not hold 4 offsets',
    rows: [{ s: 'a' }, { s: 'bc' }, { s: '' }],
  },
  {
    rule: 'a negative first offset',
    fields: [utf8('s')],
    messages: (bad) => [batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i32(bad ? -1 : 0, 1, 3), text('abc')] })],
    error: 'column "s": first offset -1 is negative',
    rows: [{ s: 'a' }, { s: 'bc' }],
  },
  {
    rule: 'decreasing offsets',
    fields: [utf8('s')],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, 0]], buffers: [none, i32(0, 2, bad ? 1 : 2, 3), text('abc')] })],
    error: 'column "s": offset 2 (1) is less than offset 1 (2)',
    rows: [{ s: 'ab' }, { s: '' }, { s: 'c' }],
  },
  {
    rule: 'decreasing 64-bit offsets',
    fields: [field('s', T.largeUtf8())],
    messages: (bad) => [batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i64(0, bad ? 3 : 1, 2), text('ab')] })],
    error: 'column "s": offset 2 (2) is less than offset 1 (3)',
    rows: [{ s: 'a' }, { s: 'b' }],
  },
  {
    rule: 'offsets that end beyond the data buffer',
    fields: [utf8('s')],
    messages: (bad) => [batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i32(0, 1, bad ? 9 : 3), text('abc')] })],
    error: 'column "s": last offset 9 lies beyond the data buffer\'s 3 bytes',
    rows: [{ s: 'a' }, { s: 'bc' }],
  },
  {
    rule: 'list offsets that end beyond the child',
    fields: [field('l', T.list(int32('item')))],
    messages: (bad) => [batchMessage({
      length: 2, nodes: [[2, 0], [3, 0]], buffers: [none, i32(0, 1, bad ? 5 : 3), none, i32(7, 8, 9)],
    })],
    error: 'column "l": last offset 5 lies beyond the child\'s 3 values',
    rows: [{ l: [7] }, { l: [8, 9] }],
  },
  {
    rule: 'map offsets that end beyond the entries',
    fields: [field('m', T.map(field('key', T.utf8(), { nullable: false }), int32('value')))],
    messages: (bad) => [batchMessage({
      length: 1,
      nodes: [[1, 0], [2, 0], [2, 0], [2, 0]],
      buffers: [none, i32(0, bad ? 3 : 2), none, none, i32(0, 1, 2), text('ab'), none, i32(1, 2)],
    })],
    error: 'column "m": last offset 3 lies beyond the child\'s 2 values',
    rows: [{ m: { a: 1, b: 2 } }],
  },
  {
    rule: 'map keys with nulls',
    fields: [field('m', T.map(field('key', T.utf8(), { nullable: false }), int32('value')))],
    messages: (bad) => [batchMessage({
      length: 1,
      nodes: [[1, 0], [2, 0], [2, bad ? 1 : 0], [2, 0]],
      buffers: [none, i32(0, 2), none, bad ? bits(1, 0) : none, i32(0, 1, 2), text('ab'), none, i32(1, 2)],
    })],
    error: 'column "m": map keys have 1 nulls',
    rows: [{ m: { a: 1, b: 2 } }],
  },
  {
    rule: 'a struct child shorter than the struct',
    fields: [field('s', T.struct(int32('a')))],
    messages: (bad) => [batchMessage({ length: 3, nodes: [[3, 0], [bad ? 2 : 3, 0]], buffers: [none, none, i32(1, 2, 3)] })],
    error: 'column "s": child "a" has 2 values, fewer than the struct\'s 3',
    rows: [{ s: { a: 1 } }, { s: { a: 2 } }, { s: { a: 3 } }],
  },
  {
    rule: 'a fixed-size list child short of length × size',
    fields: [field('f', T.fixedSizeList(2, int32('item')))],
    messages: (bad) => [batchMessage({ length: 2, nodes: [[2, 0], [bad ? 3 : 4, 0]], buffers: [none, none, i32(1, 2, 3, 4)] })],
    error: 'column "f": child has 3 values, fewer than 2 lists of 2',
    rows: [{ f: [1, 2] }, { f: [3, 4] }],
  },
  {
    rule: 'fixed-size binaries short of length × width',
    fields: [field('f', T.fixedSizeBinary(4))],
    messages: (bad) => [batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, text(bad ? 'abcdefg' : 'abcdefgh')] })],
    error: 'column "f": values buffer of 7 bytes does not hold 2 values of 4 bytes',
    rows: [{ f: { 0: 97, 1: 98, 2: 99, 3: 100 } }, { f: { 0: 101, 1: 102, 2: 103, 3: 104 } }],
  },
  {
    rule: 'a sparse union type id that is not declared',
    fields: [field('u', T.sparseUnion([5, 7], int32('i'), utf8('s')))],
    messages: (bad) => [batchMessage({
      length: 2, nodes: [[2, 0], [2, 0], [2, 0]], buffers: [i8(5, bad ? 6 : 7), none, i32(1, 2), none, i32(0, 1, 2), text('xy')],
    })],
    error: 'column "u": type id 6 of value 1 is not declared',
    rows: [{ u: 1 }, { u: 'y' }],
  },
  {
    rule: 'a sparse union slot beyond the child it selects',
    fields: [field('u', T.sparseUnion([0, 1], int32('i'), utf8('s')))],
    messages: (bad) => [batchMessage({
      length: 3, nodes: [[3, 0], [3, 0], [2, 0]], buffers: [i8(0, 1, bad ? 1 : 0), none, i32(1, 2, 3), none, i32(0, 1, 2), text('xy')],
    })],
    error: 'column "u": value 2 selects child "s", which has 2 values',
    rows: [{ u: 1 }, { u: 'y' }, { u: 3 }],
  },
  {
    rule: 'a dense union offset beyond its child',
    fields: [field('u', T.denseUnion([0, 1], int32('i'), utf8('s')))],
    messages: (bad) => [batchMessage({
      length: 3,
      nodes: [[3, 0], [2, 0], [1, 0]],
      buffers: [i8(0, 1, 0), i32(0, 0, bad ? 2 : 1), none, i32(10, 20), none, i32(0, 1), text('x')],
    })],
    error: 'column "u": offset 2 of value 2 lies outside the 2 values of child "i"',
    rows: [{ u: 10 }, { u: 'x' }, { u: 20 }],
  },
  {
    rule: 'a dense union type id that is not declared',
    fields: [field('u', T.denseUnion([0, 1], int32('i'), utf8('s')))],
    messages: (bad) => [batchMessage({
      length: 2,
      nodes: [[2, 0], [1, 0], [1, 0]],
      buffers: [i8(0, bad ? -3 : 1), i32(0, 0), none, i32(10), none, i32(0, 1), text('x')],
    })],
    error: 'column "u": type id -3 of value 1 is not declared',
    rows: [{ u: 10 }, { u: 'x' }],
  },
  {
    rule: 'run ends that do not increase',
    fields: [field('r', T.runEndEncoded(field('run_ends', T.int(32), { nullable: false }), utf8('values')))],
    messages: (bad) => [batchMessage({
      length: 5,
      nodes: [[5, 0], [3, 0], [3, 0]],
      buffers: [none, i32(2, bad ? 2 : 4, 5), none, i32(0, 1, 2, 3), text('abc')],
    })],
    error: 'column "r": run end 1 (2) does not exceed run end 0 (2)',
    pyarrow: true,
    rows: [{ r: 'a' }, { r: 'a' }, { r: 'b' }, { r: 'b' }, { r: 'c' }],
  },
  {
    rule: 'run ends that stop short of the length',
    fields: [field('r', T.runEndEncoded(field('run_ends', T.int(16), { nullable: false }), int32('values')))],
    messages: (bad) => [batchMessage({
      length: 4, nodes: [[4, 0], [2, 0], [2, 0]], buffers: [none, i16(1, bad ? 3 : 4), none, i32(8, 9)],
    })],
    error: 'column "r": last run end 3 falls short of the length 4',
    pyarrow: true,
    rows: [{ r: 8 }, { r: 9 }, { r: 9 }, { r: 9 }],
  },
  {
    rule: 'a view that names a data buffer the batch does not have',
    fields: [field('v', T.utf8View())],
    messages: (bad) => [batchMessage({
      length: 2,
      nodes: [[2, 0]],
      buffers: [none, Buffer.concat([view(2, 'ab'), view(14, 'a long string!', bad ? 1 : 0, 0)]), text('a long string!')],
      variadic: [1],
    })],
    error: 'column "v": view 1 refers to data buffer 1 of 1',
    rows: [{ v: 'ab' }, { v: 'a long string!' }],
  },
  {
    rule: 'a view whose bytes lie beyond its data buffer',
    fields: [field('v', T.binaryView())],
    messages: (bad) => [batchMessage({
      length: 1,
      nodes: [[1, 0]],
      buffers: [none, view(14, 'xx a long value', 0, bad ? 4 : 2), text('xxxx a long value')],
      variadic: [1],
    })],
    error: 'column "v": view 0 covers bytes 4 to 18 of data buffer 0, which holds 17',
    rows: [{ v: { ...[...Buffer.from('xx a long valu')] } }],
  },
  {
    rule: 'a list view beyond its child',
    fields: [field('l', T.listView(int32('item')))],
    messages: (bad) => [batchMessage({
      length: 2, nodes: [[2, 0], [3, 0]], buffers: [none, i32(0, 1), i32(1, bad ? 3 : 2), none, i32(4, 5, 6)],
    })],
    error: 'column "l": list view 1 at offset 1 of size 3 does not lie within the child\'s 3 values',
    pyarrow: true,
    rows: [{ l: [4] }, { l: [5, 6] }],
  },
  {
    rule: 'a dictionary index beyond its dictionary',
    fields: [dictionary('d')],
    messages: (bad) => [
      utf8Dictionary(0, ['x', 'y']),
      batchMessage({ length: 3, nodes: [[3, 1]], buffers: [bits(1, 0, 1), i8(1, 99, bad ? 2 : 0)] }),
    ],
    error: 'column "d": index 2 (2) is outside the 2 values of dictionary 0',
    rows: [{ d: 'y' }, { d: null }, { d: 'x' }],
  },
  {
    rule: 'an index beyond the dictionary that replaced a longer one',
    fields: [dictionary('d')],
    messages: (bad) => [
      utf8Dictionary(0, ['x', 'y', 'z']),
      utf8Dictionary(0, ['p', 'q']),
      batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i8(0, bad ? 2 : 1)] }),
    ],
    error: 'column "d": index 1 (2) is outside the 2 values of dictionary 0',
    rows: [{ d: 'p' }, { d: 'q' }],
  },
  {
    rule: 'a dictionary batch with decreasing offsets',
    fields: [dictionary('d', 3)],
    messages: (bad) => [
      utf8Dictionary(3, ['ab', 'c'], i32(0, 2, bad ? 1 : 3)),
      batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i8(1, 0)] }),
    ],
    error: 'dictionary 3 of column "d": offset 2 (1) is less than offset 1 (2)',
    rows: [{ d: 'c' }, { d: 'ab' }],
  },
  {
    rule: 'a nested column breaks a rule',
    fields: [field('s', T.struct(field('l', T.list(utf8('item')))))],
    messages: (bad) => [batchMessage({
      length: 1,
      nodes: [[1, 0], [1, 0], [2, 0]],
      buffers: [none, none, i32(0, 2), none, i32(0, 1, bad ? 0 : 2), text('ab')],
    })],
    error: 'column "s.l.item": offset 2 (0) is less than offset 1 (1)',
    rows: [{ s: { l: ['a', 'b'] } }],
  },
];

const expectedText = (c) => `Arrow(${c.category || 'InvalidArgumentError'}(${JSON.stringify(c.error)}))`;

function readRows(c, buffer) {
  return c.pyarrow ? pyarrowRows(buffer) : arrowRows(buffer);
}

async function rejectsWith(promise, message) {
  await assert.rejects(promise, (error) => {
    assert.equal(error.code, 'GenericFailure');
    assert.equal(error.message, message);
    return true;
  });
}

describe('malformed batches and their controls', () => {
  let server;
  let client;
  before(async () => {
    server = await startTestServer();
    client = await createOrvane({ headers: [], tls: false, host: '127.0.0.1', port: server.port });
  });
  after(() => server.stop());

  const answer = (c, bad) => {
    server.script.query = () => server.flightInfoFor({
      endpoints: [[schemaMessage(c.fields), ...c.messages(bad)]],
      schema: schemaBytes(c.fields),
    });
  };
  const plain = (name, value) => ({ fields: [int32(name)], messages: () => [batchMessage({ length: 1, nodes: [[1, 0]], buffers: [none, i32(value)] })] });

  for (const c of CASES) {
    const skip = c.pyarrow && !benchPeersInstalled() ? 'pyarrow is not installed in .venv (bench/peers/setup)' : false;

    test(`query(): ${c.rule}`, { skip }, async () => {
      answer(c, false);
      assert.deepEqual(readRows(c, await client.query('control')), c.rows);
      answer(c, true);
      await rejectsWith(client.query('malformed'), `collect data stream: ${expectedText(c)}`);
      answer(plain('after', 7), false);
      assert.deepEqual(arrowRows(await client.query('after')), [{ after: 7 }]);
    });

    test(`next(): ${c.rule}`, { skip }, async () => {
      answer(c, false);
      const control = await client.feedQuery('control');
      assert.deepEqual(readRows(c, await control.next()), c.rows);
      assert.equal(await control.next(), null);
      answer(c, true);
      const malformed = await client.feedQuery('malformed');
      await rejectsWith(malformed.next(), `failed to read next batch from server: ${expectedText(c)}`);
      assert.equal(await malformed.next(), null, 'the failed stream is dropped');
      answer(plain('after', 8), false);
      const next = await client.feedQuery('after');
      assert.deepEqual(arrowRows(await next.next()), [{ after: 8 }]);
      // Read to its end: no call is left open when the file's server stops.
      assert.equal(await next.next(), null);
    });
  }
});
