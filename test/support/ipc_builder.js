'use strict';

// Arrow IPC messages written node by node and buffer by buffer, for batches
// that no Arrow writer would produce (a wrong length, a decreasing offset)
// and for types apache-arrow cannot write (run-end encoded, list views).
// The flatbuffers come from apache-arrow's generated Arrow format code.
//
//   const schema = schemaMessage([field('s', T.utf8())]);
//   const batch = batchMessage({ length: 2, nodes: [[2, 0]], buffers: [none, i32(0, 1, 3), text('abc')] });
//   server.flightInfoFor([schema, batch]);   // FlightData objects
//
// Buffers are laid out in the body in order, each at a multiple of 8.

const path = require('node:path');

const arrowDir = path.dirname(require.resolve('apache-arrow'));
const flatbuffers = require(require.resolve('flatbuffers', { paths: [arrowDir] }));
const fb = (name) => require(path.join(arrowDir, 'fb', `${name}.js`));

const { Message } = fb('message');
const { MessageHeader } = fb('message-header');
const { MetadataVersion } = fb('metadata-version');
const { Schema } = fb('schema');
const { Field } = fb('field');
const { Type } = fb('type');
const { DictionaryEncoding } = fb('dictionary-encoding');
const { RecordBatch } = fb('record-batch');
const { DictionaryBatch } = fb('dictionary-batch');
const { FieldNode } = fb('field-node');
const { Buffer: BufferStruct } = fb('buffer');
const { Int } = fb('int');
const { FloatingPoint } = fb('floating-point');
const { FixedSizeBinary } = fb('fixed-size-binary');
const { FixedSizeList } = fb('fixed-size-list');
const { Map: MapType } = fb('map');
const { Union } = fb('union');
const { Precision } = fb('precision');
const { UnionMode } = fb('union-mode');

// Tables without parameters: start, end.
const EMPTY_TABLES = {
  Null: fb('null').Null,
  Bool: fb('bool').Bool,
  Utf8: fb('utf8').Utf8,
  Binary: fb('binary').Binary,
  LargeUtf8: fb('large-utf8').LargeUtf8,
  LargeBinary: fb('large-binary').LargeBinary,
  Utf8View: fb('utf8-view').Utf8View,
  BinaryView: fb('binary-view').BinaryView,
  List: fb('list').List,
  LargeList: fb('large-list').LargeList,
  ListView: fb('list-view').ListView,
  LargeListView: fb('large-list-view').LargeListView,
  Struct_: fb('struct-').Struct_,
  RunEndEncoded: fb('run-end-encoded').RunEndEncoded,
};

// Types: { tag, children, ...parameters }. Children are fields.
const T = {
  null: () => ({ tag: 'Null' }),
  bool: () => ({ tag: 'Bool' }),
  int: (bits = 32, signed = true) => ({ tag: 'Int', bits, signed }),
  float64: () => ({ tag: 'FloatingPoint', precision: Precision.DOUBLE }),
  utf8: () => ({ tag: 'Utf8' }),
  binary: () => ({ tag: 'Binary' }),
  largeUtf8: () => ({ tag: 'LargeUtf8' }),
  utf8View: () => ({ tag: 'Utf8View' }),
  binaryView: () => ({ tag: 'BinaryView' }),
  fixedSizeBinary: (width) => ({ tag: 'FixedSizeBinary', width }),
  list: (item) => ({ tag: 'List', children: [item] }),
  largeList: (item) => ({ tag: 'LargeList', children: [item] }),
  listView: (item) => ({ tag: 'ListView', children: [item] }),
  largeListView: (item) => ({ tag: 'LargeListView', children: [item] }),
  fixedSizeList: (size, item) => ({ tag: 'FixedSizeList', size, children: [item] }),
  struct: (...children) => ({ tag: 'Struct_', children }),
  map: (key, value) => ({ tag: 'Map', children: [field('entries', T.struct(key, value), { nullable: false })] }),
  sparseUnion: (typeIds, ...children) => ({ tag: 'Union', mode: UnionMode.Sparse, typeIds, children }),
  denseUnion: (typeIds, ...children) => ({ tag: 'Union', mode: UnionMode.Dense, typeIds, children }),
  runEndEncoded: (runEnds, values) => ({ tag: 'RunEndEncoded', children: [runEnds, values] }),
};

// `dictionary: { id, index }` makes the field dictionary-encoded with
// `type` as its value type and `index` (an Int type) as its index type.
function field(name, type, { nullable = true, dictionary } = {}) {
  return { name, type, nullable, dictionary };
}

function encodeType(b, type) {
  switch (type.tag) {
    case 'Int': return Int.createInt(b, type.bits, type.signed);
    case 'FloatingPoint': return FloatingPoint.createFloatingPoint(b, type.precision);
    case 'FixedSizeBinary': return FixedSizeBinary.createFixedSizeBinary(b, type.width);
    case 'FixedSizeList': return FixedSizeList.createFixedSizeList(b, type.size);
    case 'Map': return MapType.createMap(b, false);
    case 'Union': return Union.createUnion(b, type.mode, Union.createTypeIdsVector(b, type.typeIds));
    default: {
      const table = EMPTY_TABLES[type.tag];
      table[`start${type.tag}`](b);
      return table[`end${type.tag}`](b);
    }
  }
}

function encodeField(b, f) {
  const name = b.createString(f.name);
  const children = Field.createChildrenVector(b, (f.type.children || []).map((child) => encodeField(b, child)));
  const type = encodeType(b, f.type);
  let dictionary = 0;
  if (f.dictionary) {
    const index = encodeType(b, f.dictionary.index);
    DictionaryEncoding.startDictionaryEncoding(b);
    DictionaryEncoding.addId(b, BigInt(f.dictionary.id));
    DictionaryEncoding.addIndexType(b, index);
    dictionary = DictionaryEncoding.endDictionaryEncoding(b);
  }
  Field.startField(b);
  Field.addName(b, name);
  Field.addNullable(b, f.nullable);
  Field.addTypeType(b, Type[f.type.tag]);
  Field.addType(b, type);
  if (dictionary) Field.addDictionary(b, dictionary);
  Field.addChildren(b, children);
  return Field.endField(b);
}

function finish(b, headerType, header, bodyLength) {
  b.finish(Message.createMessage(b, MetadataVersion.V5, headerType, header, BigInt(bodyLength), 0));
  return Buffer.from(b.asUint8Array());
}

function flightData(header, body, kind) {
  return Object.defineProperty({ data_header: header, data_body: body }, 'kind', { value: kind });
}

// The Schema message of `fields`, as a FlightData object.
function schemaMessage(fields) {
  const b = new flatbuffers.Builder(256);
  const encoded = fields.map((f) => encodeField(b, f));
  const schema = Schema.createSchema(b, 0, Schema.createFieldsVector(b, encoded), 0, 0);
  return flightData(finish(b, MessageHeader.Schema, schema, 0), Buffer.alloc(0), 'Schema');
}

// The schema in the encapsulated form of FlightInfo.schema.
function schemaBytes(fields) {
  const header = schemaMessage(fields).data_header;
  const prefix = Buffer.alloc(8);
  prefix.writeUInt32LE(0xffffffff, 0);
  prefix.writeUInt32LE(header.length, 4);
  return Buffer.concat([prefix, header]);
}

function encodeBatch(b, { length, nodes, buffers, variadic }) {
  const regions = [];
  let at = 0;
  for (const buffer of buffers) {
    regions.push([at, buffer.length]);
    at += Math.ceil(buffer.length / 8) * 8;
  }
  const body = Buffer.alloc(at);
  buffers.forEach((buffer, i) => Buffer.from(buffer).copy(body, regions[i][0]));
  RecordBatch.startNodesVector(b, nodes.length);
  for (const [n, nulls] of [...nodes].reverse()) FieldNode.createFieldNode(b, BigInt(n), BigInt(nulls));
  const nodeVector = b.endVector();
  RecordBatch.startBuffersVector(b, regions.length);
  for (const [offset, size] of [...regions].reverse()) BufferStruct.createBuffer(b, BigInt(offset), BigInt(size));
  const bufferVector = b.endVector();
  const variadicVector = variadic ? RecordBatch.createVariadicBufferCountsVector(b, variadic.map(BigInt)) : 0;
  RecordBatch.startRecordBatch(b);
  RecordBatch.addLength(b, BigInt(length));
  RecordBatch.addNodes(b, nodeVector);
  RecordBatch.addBuffers(b, bufferVector);
  if (variadicVector) RecordBatch.addVariadicBufferCounts(b, variadicVector);
  return { batch: RecordBatch.endRecordBatch(b), body };
}

// A RecordBatch message: `length` rows, `nodes` as [length, null count]
// pairs in field order, `buffers` as byte arrays, `variadic` the data
// buffer counts of view columns.
function batchMessage(layout) {
  const b = new flatbuffers.Builder(256);
  const { batch, body } = encodeBatch(b, layout);
  return flightData(finish(b, MessageHeader.RecordBatch, batch, body.length), body, 'RecordBatch');
}

// A DictionaryBatch message for dictionary `id`, its values laid out as a
// one-column batch.
function dictionaryMessage(id, layout) {
  const b = new flatbuffers.Builder(256);
  const { batch, body } = encodeBatch(b, layout);
  DictionaryBatch.startDictionaryBatch(b);
  DictionaryBatch.addId(b, BigInt(id));
  DictionaryBatch.addData(b, batch);
  return flightData(finish(b, MessageHeader.DictionaryBatch, DictionaryBatch.endDictionaryBatch(b), body.length),
    body, 'DictionaryBatch');
}

// Buffer contents.
const none = Buffer.alloc(0);
const typed = (Type, values) => Buffer.from(Type.from(values).buffer);
const i8 = (...values) => typed(Int8Array, values);
const i16 = (...values) => typed(Int16Array, values);
const i32 = (...values) => typed(Int32Array, values);
const i64 = (...values) => typed(BigInt64Array, values.map(BigInt));
const f64 = (...values) => typed(Float64Array, values);
const text = (value) => Buffer.from(value, 'utf8');
// Validity bitmap from 1s and 0s, first value first.
const bits = (...flags) => {
  const out = Buffer.alloc(Math.ceil(flags.length / 8));
  flags.forEach((flag, i) => { if (flag) out[i >> 3] |= 1 << (i & 7); });
  return out;
};
// A binary view: inline for up to 12 bytes, else prefix, buffer and offset.
const view = (size, content, bufferIndex = 0, offset = 0) => {
  const out = Buffer.alloc(16);
  out.writeInt32LE(size, 0);
  const bytes = Buffer.from(content);
  if (size <= 12) {
    bytes.copy(out, 4);
  } else {
    bytes.subarray(0, 4).copy(out, 4);
    out.writeInt32LE(bufferIndex, 8);
    out.writeInt32LE(offset, 12);
  }
  return out;
};

module.exports = {
  T, field, schemaMessage, schemaBytes, batchMessage, dictionaryMessage,
  none, i8, i16, i32, i64, f64, text, bits, view,
};
