'use strict';

// Bulk ingest: client.ingest and transaction.ingest as the server decodes
// their DoPut (the CommandStatementIngest of every mode and option, unset
// apart from empty), the data in each form it may take, data refused before
// anything is sent or, for an iterable, by cancelling the DoPut, the count
// read from the answer, and the call options.
const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const arrow = require('apache-arrow');

const { connect } = require('./support/client');
const { withTestServer, gate } = require('./support/flight_server');
const { rejectsWith } = require('./support/errors');
const { settlesWithin } = require('./support/wait');
const { T, field, schemaMessage, batchMessage, none, i32, text } = require('./support/ipc_builder');
const flight = require('./server');

const EOS = Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]);

// Three rows; `name` is dictionary-encoded (apache-arrow's choice for
// strings), so a dictionary batch travels too.
const rowsTable = () => arrow.tableFromArrays({ id: Int32Array.from([1, 2, 3]), name: ['a', 'b', 'c'] });
const ROWS = [{ id: 1, name: 'a' }, { id: 2, name: 'b' }, { id: 3, name: 'c' }];
const streamOf = (table) => Buffer.from(arrow.tableToIPC(table, 'stream'));
const fileOf = (table) => Buffer.from(arrow.tableToIPC(table, 'file'));

// FlightData-like { data_header, data_body } messages framed as an IPC stream.
function framed(messages, { end = true } = {}) {
  const parts = [];
  for (const { data_header: header, data_body: body } of messages) {
    const padded = (header.length + 7) & ~7;
    const prefix = Buffer.alloc(8);
    prefix.writeUInt32LE(0xffffffff, 0);
    prefix.writeUInt32LE(padded, 4);
    parts.push(prefix, header, Buffer.alloc(padded - header.length), body);
  }
  if (end) parts.push(EOS);
  return Buffer.concat(parts);
}

// A Utf8 batch whose offsets go down: well-formed flatbuffers, a body of
// the right size, and a batch that breaks its layout.
const decreasingOffsets = () => framed([
  schemaMessage([field('s', T.utf8())]),
  batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i32(0, 3, 1), text('abc')] }),
]);

// Where each message of an IPC stream starts, and where the last ends.
function messageStarts(stream) {
  const starts = [];
  let at = 0;
  while (at + 8 <= stream.length && stream.readUInt32LE(at + 4) !== 0) {
    starts.push(at);
    const length = stream.readUInt32LE(at + 4);
    at += 8 + length + Number(arrow.Message.decode(stream.subarray(at + 8, at + 8 + length)).bodyLength);
  }
  starts.push(at);
  return starts;
}
// The first `count` whole messages of a stream.
const firstMessages = (stream, count) => stream.subarray(0, messageStarts(stream)[count]);
// The last message of a stream, without the end marker.
const lastMessage = (stream) => {
  const starts = messageStarts(stream);
  return stream.subarray(starts[starts.length - 2], starts[starts.length - 1]);
};

function piecesOf(bytes, size) {
  const pieces = [];
  for (let at = 0; at < bytes.length; at += size) pieces.push(bytes.subarray(at, at + size));
  return pieces;
}

// A readable stream of `bytes` written to a file of its own.
function fileStream(bytes, highWaterMark) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-ingest-')), 'data.arrows');
  fs.writeFileSync(file, bytes);
  const stream = fs.createReadStream(file, { highWaterMark });
  stream.on('close', () => fs.rmSync(path.dirname(file), { recursive: true, force: true }));
  return stream;
}

async function* slowly(pieces) {
  for (const piece of pieces) {
    await new Promise(setImmediate);
    yield piece;
  }
}

const rowsOf = (put) => put.table.toArray().map((row) => row.toJSON());
const kinds = (put) => put.messages.map((m) => (m.data_header.length === 0
  ? 'none' : arrow.MessageHeader[arrow.Message.decode(m.data_header).headerType]));

// The file's record batch block says its message lies at `offset` +
// `shift`: found by its offset and metadata length in the footer.
function shiftBatchBlock(file, shift) {
  const footerLength = file.readInt32LE(file.length - 10);
  const footerStart = file.length - 10 - footerLength;
  const copy = Buffer.from(file);
  // Messages from byte 8 on, each a prefix, its metadata and its body.
  const blocks = [];
  for (let at = 8; at < footerStart;) {
    const length = copy.readUInt32LE(at + 4);
    if (length === 0) break;
    const body = Number(arrow.Message.decode(copy.subarray(at + 8, at + 8 + length)).bodyLength);
    blocks.push({ at, metadata: length + 8 });
    at += 8 + length + body;
  }
  const last = blocks[blocks.length - 1];
  for (let i = footerStart; i + 12 <= file.length - 10; i += 4) {
    if (copy.readBigInt64LE(i) === BigInt(last.at) && copy.readInt32LE(i + 8) === last.metadata) {
      copy.writeBigInt64LE(BigInt(last.at + shift), i);
      return copy;
    }
  }
  throw new Error('no block of the last message in the footer');
}

describe('ingest: the command', () => {
  const DEFAULT_DEFINITION = { if_not_exist: 'TABLE_NOT_EXIST_OPTION_CREATE', if_exists: 'TABLE_EXISTS_OPTION_FAIL' };
  // Unset fields are absent from the decoded command; empty ones present.
  const cases = [
    { what: 'no options: create, nothing else set', options: undefined, command: { table_definition_options: DEFAULT_DEFINITION } },
    { what: 'an empty options object', options: {}, command: { table_definition_options: DEFAULT_DEFINITION } },
    { what: 'mode create', options: { mode: 'create' }, command: { table_definition_options: DEFAULT_DEFINITION } },
    {
      what: 'mode append',
      options: { mode: 'append' },
      command: { table_definition_options: { if_not_exist: 'TABLE_NOT_EXIST_OPTION_FAIL', if_exists: 'TABLE_EXISTS_OPTION_APPEND' } },
    },
    {
      what: 'mode replace',
      options: { mode: 'replace' },
      command: { table_definition_options: { if_not_exist: 'TABLE_NOT_EXIST_OPTION_CREATE', if_exists: 'TABLE_EXISTS_OPTION_REPLACE' } },
    },
    {
      what: 'mode createOrAppend',
      options: { mode: 'createOrAppend' },
      command: { table_definition_options: { if_not_exist: 'TABLE_NOT_EXIST_OPTION_CREATE', if_exists: 'TABLE_EXISTS_OPTION_APPEND' } },
    },
    {
      what: 'empty catalog, schema and transaction id, set but empty',
      options: { catalog: '', dbSchema: '', transaction: Buffer.alloc(0) },
      command: { table_definition_options: DEFAULT_DEFINITION, catalog: '', schema: '', transaction_id: '' },
    },
    {
      what: 'every field',
      options: {
        mode: 'replace', catalog: 'main', dbSchema: 'sales', temporary: true, transaction: Buffer.from('tx-7'),
        options: { 'adbc.ingest.x': 'yes', '': '', skipped: undefined },
      },
      command: {
        table_definition_options: { if_not_exist: 'TABLE_NOT_EXIST_OPTION_CREATE', if_exists: 'TABLE_EXISTS_OPTION_REPLACE' },
        catalog: 'main', schema: 'sales', temporary: true, transaction_id: 'tx-7', options: { 'adbc.ingest.x': 'yes', '': '' },
      },
    },
    { what: 'temporary false', options: { temporary: false }, command: { table_definition_options: DEFAULT_DEFINITION } },
    { what: 'a transaction id as a Uint8Array', options: { transaction: new Uint8Array([0, 255]) }, command: { table_definition_options: DEFAULT_DEFINITION, transaction_id: '\u0000\u00ff' } },
  ];
  for (const { what, options, command } of cases) {
    test(`${what}`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      assert.equal(await client.ingest('events é', streamOf(rowsTable()), options), 3);
      assert.deepEqual(server.requests.map((r) => r.method), ['DoPut']);
      const put = server.last('DoPut');
      assert.equal(put.command.type, 'CommandStatementIngest');
      const { transaction_id: id, ...message } = put.command.message;
      const decoded = id === undefined ? message : { ...message, transaction_id: Buffer.from(id).toString('latin1') };
      assert.deepEqual(decoded, { table: 'events é', temporary: false, options: {}, ...command });
    });
  }

  test('the first FlightData carries the descriptor and the Schema, the others the batches as they were', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server, { token: 'secret' });
    await client.ingest('t', streamOf(rowsTable()));
    const put = server.last('DoPut');
    assert.equal(put.metadata.authorization, 'Bearer secret');
    assert.deepEqual(kinds(put), ['Schema', 'DictionaryBatch', 'RecordBatch']);
    assert.deepEqual(put.messages.map((m) => Boolean(m.flight_descriptor)), [true, false, false]);
    assert.equal(put.descriptor.type, 'CMD');
    assert.deepEqual(rowsOf(put), ROWS);
  });
});

describe('ingest: the forms of the data', () => {
  // Each gives the server one stream: one Schema message, then the batches.
  const table = rowsTable();
  // Two batches of one schema (plain strings: dictionaries would differ).
  const plain = (ids, names) => arrow.tableFromArrays({ id: Int32Array.from(ids), name: arrow.vectorFromArray(names, new arrow.Utf8()) });
  const two = new arrow.Table([...plain([1, 2, 3], ['a', 'b', 'c']).batches, ...plain([4], ['d']).batches]);
  const forms = [
    { what: 'a stream Buffer', data: () => streamOf(table), rows: ROWS },
    { what: 'a stream as the Uint8Array tableToIPC gives', data: () => arrow.tableToIPC(table, 'stream'), rows: ROWS },
    { what: 'a file Buffer (apache-arrow writes its schema only in the footer)', data: () => fileOf(table), rows: ROWS },
    { what: 'a file of two batches', data: () => fileOf(two), rows: [...ROWS, { id: 4, name: 'd' }] },
    { what: 'a Buffer of two streams one after the other', data: () => Buffer.concat([streamOf(table), streamOf(table)]), rows: [...ROWS, ...ROWS] },
    { what: 'an async iterable of 7-byte pieces (boundaries inside prefixes, flatbuffers and bodies)', data: () => slowly(piecesOf(streamOf(table), 7)), rows: ROWS },
    { what: 'an array of 1-byte pieces', data: () => piecesOf(streamOf(table), 1), rows: ROWS },
    { what: 'a generator with empty pieces between', data: () => (function* pieces() { for (const piece of piecesOf(streamOf(table), 100)) { yield Buffer.alloc(0); yield piece; } }()), rows: ROWS },
    { what: 'an apache-arrow stream writer (an async iterable of Uint8Arrays)', data: () => arrow.RecordBatchStreamWriter.writeAll(two), rows: [...ROWS, { id: 4, name: 'd' }] },
    { what: 'a Node.js readable stream of a file, 64 bytes a chunk', data: () => fileStream(streamOf(table), 64), rows: ROWS },
    { what: 'an iterable of two whole streams of one schema', data: () => [streamOf(table), streamOf(table)], rows: [...ROWS, ...ROWS] },
    { what: 'two streams without an end-of-stream marker between', data: () => [streamOf(table).subarray(0, -8), streamOf(table)], rows: [...ROWS, ...ROWS] },
  ];
  for (const { what, data, rows } of forms) {
    test(`${what}`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      assert.equal(await client.ingest('t', data()), rows.length);
      const put = server.last('DoPut');
      assert.deepEqual(rowsOf(put), rows);
      assert.equal(kinds(put).filter((kind) => kind === 'Schema').length, 1);
      assert.equal(put.rows, rows.length);
    });
  }

  test('a piece is copied: a producer may overwrite its buffer once the piece is taken', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const stream = streamOf(rowsTable());
    const reused = Buffer.alloc(16);
    async function* reusing() {
      for (let at = 0; at < stream.length; at += reused.length) {
        const n = stream.copy(reused, 0, at, at + reused.length);
        yield reused.subarray(0, n);
        reused.fill(0xee);
      }
    }
    assert.equal(await client.ingest('t', reusing()), 3);
    assert.deepEqual(rowsOf(server.last('DoPut')), ROWS);
  });

  test('pieces are pulled one at a time: the next only once the call has taken the last', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const hold = gate();
    // The client's line is busy, so the ingest cannot take a piece yet.
    const answer = server.script.getCatalogs;
    server.script.getCatalogs = async (record, call) => ({ waitFor: hold.promise, reply: await answer(record, call) });
    const busy = client.getCatalogs();
    await server.waitFor('GetFlightInfo');
    let pulled = 0;
    function* counting() {
      for (const piece of piecesOf(streamOf(rowsTable()), 64)) {
        pulled += 1;
        yield piece;
      }
    }
    const ingest = client.ingest('t', counting());
    await new Promise(setImmediate);
    await new Promise(setImmediate);
    assert.equal(pulled, 1);
    hold.open();
    await busy;
    assert.equal(await ingest, 3);
    assert.equal(pulled, Math.ceil(streamOf(rowsTable()).length / 64));
  });
});

describe('ingest: data refused before anything is sent', () => {
  const stream = streamOf(rowsTable());
  const file = fileOf(rowsTable());
  const read = (cause) => `failed to read ingest data: InvalidArgumentError(${JSON.stringify(cause)})`;
  const cases = [
    { what: 'bytes that are no Arrow IPC', bytes: () => Buffer.from('not arrow at all'), message: read('message 1 of the Arrow IPC stream is cut short in its metadata') },
    { what: 'no bytes', bytes: () => Buffer.alloc(0), message: read('the Arrow IPC stream holds no Schema message') },
    { what: 'an end-of-stream marker alone', bytes: () => EOS, message: read('the Arrow IPC stream holds no Schema message') },
    { what: 'a stream cut in its last body', bytes: () => stream.subarray(0, stream.length - 20), message: read('message 3 of the Arrow IPC stream is cut short in its body') },
    { what: 'a stream cut in its first flatbuffer', bytes: () => stream.subarray(0, 20), message: read('message 1 of the Arrow IPC stream is cut short in its metadata') },
    { what: 'a stream cut in a length', bytes: () => stream.subarray(0, 2), message: read('message 1 of the Arrow IPC stream is cut short in its length') },
    { what: 'batches without their schema', bytes: () => stream.subarray(stream.readUInt32LE(4) + 8), message: read('message 1 of the Arrow IPC stream is a DictionaryBatch message, not the Schema') },
    {
      what: 'a batch that breaks its layout (offsets going down)',
      bytes: decreasingOffsets,
      message: read('message 2 of the Arrow IPC stream does not decode: Arrow(InvalidArgumentError("column \\"s\\": offset 2 (1) is less than offset 1 (3)"))'),
    },
    {
      what: 'a flatbuffer that does not verify',
      bytes: () => { const copy = Buffer.from(stream); copy.fill(0xff, 8, 24); return copy; },
      message: read('message 1 of the Arrow IPC stream does not verify: IpcError("IPC message metadata is not a valid Message flatbuffer")'),
    },
    {
      what: 'a second stream of another schema',
      bytes: () => Buffer.concat([stream, streamOf(arrow.tableFromArrays({ id: Float64Array.from([1]) }))]),
      message: read('Arrow IPC stream 2 has another schema than the first: the stream has 1 fields and the first stream 2'),
    },
    {
      what: 'a second stream whose field is named otherwise',
      bytes: () => Buffer.concat([stream, streamOf(arrow.tableFromArrays({ key: Int32Array.from([1]), name: ['x'] }))]),
      message: read('Arrow IPC stream 2 has another schema than the first: field 1 is "key", not "id"'),
    },
    { what: 'a file cut short', bytes: () => file.subarray(0, file.length - 3), message: read('the Arrow IPC file does not end with its magic "ARROW1": it is cut short or no file') },
    {
      what: 'a file whose footer is longer than the file',
      bytes: () => { const copy = Buffer.from(file); copy.writeInt32LE(100000, copy.length - 10); return copy; },
      message: read(`the footer of the Arrow IPC file is said to have 100000 bytes, where the file has room for ${file.length - 18}`),
    },
    {
      what: 'a file whose batch block points into its footer',
      bytes: () => shiftBatchBlock(file, 64),
      message: /^failed to read ingest data: InvalidArgumentError\("record batch 1 of the Arrow IPC file lies outside the file's messages: its block says offset \d+, metadata \d+ bytes, body \d+ bytes, and the messages end at \d+"\)$/,
    },
    {
      what: 'a file whose batch block points at the wrong message',
      bytes: () => shiftBatchBlock(file, -file.readUInt32LE(12) - 8 + 8),
      message: /^failed to read ingest data: InvalidArgumentError\("record batch 1 of the Arrow IPC file /,
    },
  ];
  for (const { what, bytes, message } of cases) {
    test(`${what}, as a Buffer`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      await rejectsWith(client.ingest('t', bytes()), message);
      // A DoPut would have started on this connection before this call.
      await client.getTableTypes();
      assert.equal(server.counts.DoPut, 0);
    });
  }

  // An iterable's call starts with its first whole message.
  const early = [
    { what: 'bytes that are no Arrow IPC', pieces: () => [Buffer.from('not arrow'), Buffer.from(' at all')], message: read('message 1 of the Arrow IPC stream is cut short in its metadata') },
    { what: 'nothing at all', pieces: () => [], message: read('the Arrow IPC stream holds no Schema message') },
    { what: 'a first message that does not verify', pieces: () => { const copy = Buffer.from(stream); copy.fill(0xff, 8, 24); return piecesOf(copy, 5); }, message: read('message 1 of the Arrow IPC stream does not verify: IpcError("IPC message metadata is not a valid Message flatbuffer")') },
    {
      what: 'an Arrow IPC file, which needs its footer',
      pieces: () => piecesOf(file, 3),
      message: read('the data is an Arrow IPC file, which cannot be read in pieces: its footer, at its end, lists its schema and batches; give the whole file as one Buffer, or an Arrow IPC stream'),
    },
    { what: 'a first piece that is a string', pieces: () => ['ARROW'], message: read('piece 1 of the iterable is string, not a Buffer or Uint8Array') },
  ];
  for (const { what, pieces, message } of early) {
    test(`${what}, as an iterable`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      await rejectsWith(client.ingest('t', slowly(pieces())), message);
      await client.getTableTypes();
      assert.equal(server.counts.DoPut, 0);
    });
  }
});

describe('ingest: an iterable that fails after its first messages went out', () => {
  const stream = streamOf(rowsTable());
  const read = (cause) => `failed to read ingest data: InvalidArgumentError(${JSON.stringify(cause)})`;
  // The DoPut is cancelled, so the server sees no complete upload; the
  // iterable is closed (its finally runs).
  const cases = [
    { what: 'a piece that is no Uint8Array', pieces: [firstMessages(stream, 1), new Uint16Array(4)], message: read('piece 2 of the iterable is a Uint16Array, not a Buffer or Uint8Array') },
    { what: 'a piece that is a plain object', pieces: [firstMessages(stream, 1), { length: 1 }], message: read('piece 2 of the iterable is an object, not a Buffer or Uint8Array') },
    { what: 'a stream that ends inside a body', pieces: [stream.subarray(0, stream.length - 20)], message: read('message 3 of the Arrow IPC stream is cut short in its body') },
    {
      what: 'a batch that breaks its layout',
      pieces: [decreasingOffsets()],
      message: read('message 2 of the Arrow IPC stream does not decode: Arrow(InvalidArgumentError("column \\"s\\": offset 2 (1) is less than offset 1 (3)"))'),
    },
    {
      what: 'a later stream of another schema',
      pieces: [stream, streamOf(arrow.tableFromArrays({ id: Float64Array.from([1]) }))],
      message: read('Arrow IPC stream 2 has another schema than the first: the stream has 1 fields and the first stream 2'),
    },
  ];
  for (const { what, pieces, message } of cases) {
    test(`${what}: the DoPut is cancelled`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      const closed = gate();
      async function* source() {
        try {
          for (const piece of pieces) yield piece;
        } finally {
          closed.open();
        }
      }
      await rejectsWith(client.ingest('t', source()), message);
      const [put] = await server.waitFor('DoPut');
      await put.done;
      assert.equal(put.state, 'cancelled');
      assert.equal(kinds(put)[0], 'Schema');
      await settlesWithin(closed.promise, 5000, 'the iterable\'s finally');
    });
  }

  test('an iterable that throws: the DoPut is cancelled and ingest rejects with that very error', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const failure = new Error('the source went away');
    async function* source() {
      yield firstMessages(streamOf(rowsTable()), 1);
      throw failure;
    }
    await assert.rejects(client.ingest('t', source()), (error) => error === failure);
    const [put] = await server.waitFor('DoPut');
    await put.done;
    assert.equal(put.state, 'cancelled');
    assert.equal(await client.ingest('t', streamOf(rowsTable())), 3);
  });

  test('an iterable whose iterator cannot even be made rejects with its error, nothing sent', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const failure = new TypeError('no iterator today');
    const source = { [Symbol.asyncIterator]() { throw failure; } };
    await assert.rejects(client.ingest('t', source), (error) => error === failure);
    await client.getTableTypes();
    assert.equal(server.counts.DoPut, 0);
  });
});

describe('ingest: the answer', () => {
  const counts = [
    { what: 'the rows, bare', answer: [flight.bareUpdatePutResult(42)], count: 42 },
    { what: 'a count packed in an Any', answer: [flight.updatePutResult(7)], count: 7 },
    { what: 'unknown', answer: [flight.bareUpdatePutResult(-1)], count: -1 },
    { what: 'the first of several PutResults', answer: [flight.bareUpdatePutResult(3), flight.bareUpdatePutResult(4)], count: 3 },
  ];
  for (const { what, answer, count } of counts) {
    test(`resolves with ${what}`, async (t) => {
      const server = await withTestServer(t);
      server.script.doPut = answer;
      const client = await connect(server);
      assert.equal(await client.ingest('t', streamOf(rowsTable())), count);
    });
  }

  const failed = (cause) => `failed to execute ingest: IpcError(${JSON.stringify(cause)})`;
  const malformed = [
    { what: 'no PutResult at all', answer: [], message: failed('the server answered the ingest without a PutResult') },
    { what: 'a PutResult that does not decode', answer: [Buffer.from([0x0a, 0x05, 0x01])], message: failed('the PutResult of the ingest does not decode') },
    { what: 'app_metadata that is no DoPutUpdateResult', answer: [flight.putResult(Buffer.from([0x0a, 0x01, 0x41]))], message: failed('the app_metadata of the PutResult is not a DoPutUpdateResult') },
    {
      what: 'an Any of another message',
      answer: [flight.preparedStatementPutResult('h')],
      message: failed('the PutResult of the ingest holds type.googleapis.com/arrow.flight.protocol.sql.DoPutPreparedStatementResult, '
        + 'not type.googleapis.com/arrow.flight.protocol.sql.DoPutUpdateResult'),
    },
    { what: 'a negative count other than -1', answer: [flight.bareUpdatePutResult(-2)], message: failed('the server reports -2 affected rows, which is neither a count up to 2^53 nor -1 for unknown') },
    { what: 'a count beyond 2^53', answer: [flight.bareUpdatePutResult('9007199254740993')], message: failed('the server reports 9007199254740993 affected rows, which is neither a count up to 2^53 nor -1 for unknown') },
  ];
  for (const { what, answer, message } of malformed) {
    for (const [form, data] of [['Buffer', () => streamOf(rowsTable())], ['iterable', () => piecesOf(streamOf(rowsTable()), 50)]]) {
      test(`a ${form}'s ingest answered with ${what} rejects, and the client goes on`, async (t) => {
        const server = await withTestServer(t);
        server.script.doPut = answer;
        const client = await connect(server);
        await rejectsWith(client.ingest('t', data()), message);
        server.resetScript();
        assert.equal(await client.ingest('t', data()), 3);
      });
    }
  }

  test('the server\'s status is the cause', async (t) => {
    const server = await withTestServer(t);
    server.script.doPut = flight.status('ALREADY_EXISTS', 'table t exists');
    const client = await connect(server);
    await rejectsWith(client.ingest('t', streamOf(rowsTable())),
      /^failed to execute ingest: IpcError\("Status \{ code: AlreadyExists, message: \\"table t exists\\", /);
  });

  // A count does not make the ingest good: the call's end does (arrow-go
  // sends the rows it took, then the error that stopped it).
  for (const [form, data] of [['Buffer', () => streamOf(rowsTable())], ['iterable', () => piecesOf(streamOf(rowsTable()), 50)]]) {
    test(`a ${form}'s ingest answered with a count, then a failing status, rejects with that status`, async (t) => {
      const server = await withTestServer(t);
      server.script.doPut = { steps: [flight.bareUpdatePutResult(2)], ...flight.status('INVALID_ARGUMENT', 'row 3 is bad') };
      const client = await connect(server);
      await rejectsWith(client.ingest('t', data()),
        /^failed to execute ingest: IpcError\("Status \{ code: InvalidArgument, message: \\"row 3 is bad\\", /);
    });
  }

  // Read once more after the count, as every one-answer call is: a server
  // that ends a moment later ends the call itself (no reset), one that
  // holds it open is cancelled and the count kept.
  test('a server that ends the call a moment after its count: the count, and the call ended by the server', async (t) => {
    const server = await withTestServer(t);
    server.script.doPut = [flight.bareUpdatePutResult(3), { run: () => new Promise((resolve) => { setImmediate(resolve); }) }];
    const client = await connect(server);
    assert.equal(await client.ingest('t', streamOf(rowsTable())), 3);
    const [put] = await server.waitFor('DoPut');
    await put.done;
    assert.equal(put.state, 'ok');
  });

  test('a server that keeps the call open after its count: the count, and the call cancelled', async (t) => {
    const server = await withTestServer(t);
    const never = gate();
    server.script.doPut = [flight.bareUpdatePutResult(5), { waitFor: never.promise }];
    const client = await connect(server);
    assert.equal(await client.ingest('t', piecesOf(streamOf(rowsTable()), 50)), 5);
    const [put] = await server.waitFor('DoPut');
    await put.done;
    assert.equal(put.state, 'cancelled');
  });

  test('a server that fails the call while the data is still coming: its status, and pulling stops', async (t) => {
    const server = await withTestServer(t);
    server.script.doPutEarly = (record) => (record.messages.length === 2 ? flight.status('NOT_FOUND', 'no table t') : undefined);
    const client = await connect(server);
    // The stream without its end, then its last message (the batch) again
    // and again: every piece completes a message that must be sent.
    const stream = streamOf(rowsTable()).subarray(0, -8);
    const closed = gate();
    async function* endless() {
      try {
        yield stream;
        for (;;) yield lastMessage(stream);
      } finally {
        closed.open();
      }
    }
    await rejectsWith(client.ingest('t', endless()),
      /^failed to execute ingest: IpcError\("Status \{ code: NotFound, message: \\"no table t\\", /);
    await settlesWithin(closed.promise, 5000, 'the iterable\'s finally');
  });
});

describe('ingest: call options and the client\'s line', () => {
  test('an abort while the server holds the answer rejects as an AbortError', async (t) => {
    const server = await withTestServer(t);
    const hold = gate();
    server.script.doPut = { waitFor: hold.promise, steps: [flight.bareUpdatePutResult(1)] };
    const client = await connect(server);
    const controller = new AbortController();
    const ingest = client.ingest('t', streamOf(rowsTable()), {}, { signal: controller.signal });
    const [put] = await server.waitFor('DoPut');
    controller.abort(new Error('enough'));
    await assert.rejects(ingest, (error) => error.name === 'AbortError' && error.cause.message === 'enough');
    await put.done;
    assert.equal(put.state, 'cancelled');
    hold.open();
    server.resetScript();
    assert.equal(await client.ingest('t', streamOf(rowsTable())), 3);
  });

  test('an abort while an iterable is between pieces: AbortError, the DoPut cancelled, the iterable closed', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const controller = new AbortController();
    const more = gate();
    const closed = gate();
    async function* source() {
      try {
        yield firstMessages(streamOf(rowsTable()), 2);
        await more.promise;
        yield streamOf(rowsTable()).subarray(firstMessages(streamOf(rowsTable()), 2).length);
      } finally {
        closed.open();
      }
    }
    const ingest = client.ingest('t', source(), undefined, { signal: controller.signal });
    const [put] = await server.waitFor('DoPut');
    controller.abort();
    await assert.rejects(ingest, { name: 'AbortError' });
    await put.done;
    assert.equal(put.state, 'cancelled');
    more.open();
    await closed.promise;
  });

  test('timeoutMs bounds the whole ingest: a TimeoutError', async (t) => {
    const server = await withTestServer(t);
    const hold = gate();
    server.script.doPut = { waitFor: hold.promise, steps: [flight.bareUpdatePutResult(1)] };
    const client = await connect(server);
    await assert.rejects(client.ingest('t', streamOf(rowsTable()), undefined, { timeoutMs: 50 }),
      { name: 'TimeoutError', message: 'The operation timed out after 50 ms (timeoutMs)' });
    hold.open();
  });

  test('a signal that has fired already rejects with nothing sent; an iterable is closed, at most its first piece pulled', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const signal = AbortSignal.abort();
    await assert.rejects(client.ingest('t', streamOf(rowsTable()), {}, { signal }), { name: 'AbortError' });
    let pulled = 0;
    const closed = gate();
    function* source() {
      try {
        for (const piece of piecesOf(streamOf(rowsTable()), 64)) {
          pulled += 1;
          yield piece;
        }
      } finally {
        closed.open();
      }
    }
    await assert.rejects(client.ingest('t', source(), {}, { signal }), { name: 'AbortError' });
    await settlesWithin(closed.promise, 5000, 'the iterable\'s finally');
    assert.equal(pulled, 1);
    // A readable stream is closed the same way, as leaving a for-await loop
    // closes it: it lets go of its file.
    const stream = fileStream(streamOf(rowsTable()), 64);
    const streamClosed = new Promise((resolve) => { stream.on('close', resolve); });
    await assert.rejects(client.ingest('t', stream, {}, { signal }), { name: 'AbortError' });
    await settlesWithin(streamClosed, 5000, 'the stream\'s close');
    assert.equal(stream.destroyed, true);
    await client.getTableTypes();
    assert.equal(server.counts.DoPut, 0);
  });

  test('calls run in line: an ingest waits for the call before it, and the one after waits for it', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const order = [];
    const calls = [
      client.getCatalogs().then(() => order.push('getCatalogs')),
      client.ingest('t', slowly(piecesOf(streamOf(rowsTable()), 40))).then(() => order.push('ingest')),
      client.getTableTypes().then(() => order.push('getTableTypes')),
    ];
    await Promise.all(calls);
    assert.deepEqual(order, ['getCatalogs', 'ingest', 'getTableTypes']);
    assert.deepEqual(server.requests.map((r) => r.method), ['GetFlightInfo', 'DoGet', 'DoPut', 'GetFlightInfo', 'DoGet']);
  });

  test('a closed client rejects at once; an iterable is closed, nothing sent', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    await client.close();
    const closed = gate();
    async function* source() { try { yield streamOf(rowsTable()); } finally { closed.open(); } }
    await rejectsWith(client.ingest('t', streamOf(rowsTable())), 'client is closed');
    await rejectsWith(client.ingest('t', source()), 'client is closed');
    assert.equal(server.counts.DoPut, 0);
    await settlesWithin(closed.promise, 5000, 'the iterable\'s finally');
  });
});

describe('ingest: arguments that do not convert throw at once', () => {
  const stream = streamOf(rowsTable());
  const cases = [
    { what: 'a table that is no string', args: [42, stream], message: 'Cannot convert number 42 to a string' },
    { what: 'data that is a string', args: ['t', 'bytes'], message: 'Cannot convert string to ingest data: a Buffer or Uint8Array holding an Arrow IPC stream or file, or an iterable of such pieces, is needed' },
    { what: 'no data', args: ['t'], message: 'Cannot convert undefined to ingest data: a Buffer or Uint8Array holding an Arrow IPC stream or file, or an iterable of such pieces, is needed' },
    { what: 'data of another typed array', args: ['t', new Uint16Array(8)], message: 'Cannot ingest a Uint16Array: of the typed arrays only Uint8Array holds bytes' },
    { what: 'an unknown mode', args: ['t', stream, { mode: 'upsert' }], message: 'Unknown ingest mode "upsert" (create, append, replace and createOrAppend are known) on IngestOptions.mode' },
    { what: 'a mode that is no string', args: ['t', stream, { mode: 1 }], message: 'Cannot convert number 1 to a string on IngestOptions.mode' },
    { what: 'a catalog of null', args: ['t', stream, { catalog: null }], message: 'Cannot convert null to a string on IngestOptions.catalog' },
    { what: 'a dbSchema that is no string', args: ['t', stream, { dbSchema: 5 }], message: 'Cannot convert number 5 to a string on IngestOptions.dbSchema' },
    { what: 'temporary as a string', args: ['t', stream, { temporary: 'yes' }], message: 'Cannot convert string to a boolean on IngestOptions.temporary' },
    { what: 'a transaction id as a string', args: ['t', stream, { transaction: 'tx' }], message: 'Cannot convert string to bytes: a Buffer or Uint8Array is needed on IngestOptions.transaction' },
    { what: 'an option value that is no string', args: ['t', stream, { options: { k: 1 } }], message: 'Cannot convert number 1 to a string for the key "k" on IngestOptions.options' },
    { what: 'options as an array', args: ['t', stream, { options: ['a'] }], message: 'Cannot convert object ["a"] to an object of strings on IngestOptions.options' },
    { what: 'a negative timeoutMs', args: ['t', stream, {}, { timeoutMs: -1 }], message: /^The number -1 is not a number of milliseconds .* on CallOptions\.timeoutMs$/ },
  ];
  for (const { what, args, message } of cases) {
    test(`${what}`, async (t) => {
      const server = await withTestServer(t);
      const client = await connect(server);
      assert.throws(() => client.ingest(...args), (error) => {
        if (typeof message === 'string') assert.equal(error.message, message);
        else assert.match(error.message, message);
        return true;
      });
      assert.equal(server.requests.length, 0);
    });
  }

  test('with an iterable, a bad option throws before a piece is pulled', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    let pulled = 0;
    function* source() { pulled += 1; yield stream; }
    assert.throws(() => client.ingest('t', source(), { mode: 'upsert' }), /^Error: Unknown ingest mode "upsert"/);
    await new Promise(setImmediate);
    assert.equal(pulled, 0);
  });
});

describe('transaction.ingest', () => {
  test('carries the transaction\'s id; the client\'s own ingest none', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const transaction = await client.beginTransaction();
    assert.equal(await transaction.ingest('t', piecesOf(streamOf(rowsTable()), 64), { mode: 'append', dbSchema: '' }), 3);
    const inside = server.last('DoPut').command.message;
    assert.equal(Buffer.from(inside.transaction_id).toString(), 'transaction-1');
    assert.equal(inside.schema, '');
    assert.equal(inside.table_definition_options.if_exists, 'TABLE_EXISTS_OPTION_APPEND');
    await client.ingest('t', streamOf(rowsTable()));
    assert.equal('transaction_id' in server.last('DoPut').command.message, false);
  });

  test('refuses a transaction id of its own at once; once committed it rejects with nothing sent', async (t) => {
    const server = await withTestServer(t);
    const client = await connect(server);
    const transaction = await client.beginTransaction();
    assert.throws(() => transaction.ingest('t', streamOf(rowsTable()), { transaction: Buffer.from('x') }),
      /^Error: A transaction's ingest carries its own transaction id on IngestOptions\.transaction$/);
    await transaction.commit();
    server.clear();
    await rejectsWith(transaction.ingest('t', streamOf(rowsTable())), 'transaction is committed');
    assert.equal(server.counts.DoPut, 0);
  });
});
