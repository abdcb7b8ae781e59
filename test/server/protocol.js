'use strict';

// Encoding and decoding of the Flight and Flight SQL messages, from the
// project's own proto/ files. The gRPC service definition comes from
// proto-loader; message bytes go through protobufjs types so that the server
// sees the exact bytes a client sent and can send bytes no encoder would make.

const path = require('node:path');
const protoLoader = require('@grpc/proto-loader');
const protobuf = require('protobufjs');

const PROTO_DIR = path.resolve(__dirname, '..', '..', 'proto');
const PROTO_FILES = ['Flight.proto', 'FlightSql.proto'].map((name) => path.join(PROTO_DIR, name));

const FLIGHT_PACKAGE = 'arrow.flight.protocol';
const SQL_PACKAGE = 'arrow.flight.protocol.sql';
const TYPE_URL_PREFIX = 'type.googleapis.com/';
const SQL_TYPE_URL_PREFIX = `${TYPE_URL_PREFIX}${SQL_PACKAGE}.`;

// Options shared with test clients so both sides agree on the object shape.
const LOADER_OPTIONS = Object.freeze({
  keepCase: true,
  longs: String,
  enums: String,
  defaults: true,
  oneofs: false,
});

// Decoded objects keep proto field names; int64 as decimal strings; unset
// `optional` fields stay absent so presence is visible to assertions.
const TO_OBJECT = Object.freeze({ enums: String, longs: String, defaults: true, arrays: true, oneofs: false });

const packageDefinition = protoLoader.loadSync(PROTO_FILES, LOADER_OPTIONS);
const serviceDefinition = packageDefinition[`${FLIGHT_PACKAGE}.FlightService`];

const root = new protobuf.Root();
root.loadSync(PROTO_FILES, { keepCase: true });
root.resolveAll();

// Declared standalone rather than as google.protobuf.Any so that protobufjs'
// JSON-style Any wrapper does not rewrite it; same wire form. protobufjs
// builds a type's codec only once the type belongs to a root.
const AnyType = new protobuf.Type('Any')
  .add(new protobuf.Field('type_url', 1, 'string'))
  .add(new protobuf.Field('value', 2, 'bytes'));
new protobuf.Root().add(AnyType);

function lookupType(name) {
  const fullName = name.includes('.') ? name : qualify(name);
  return root.lookupType(fullName);
}

// Bare names resolve to Flight SQL first (command names), then Flight.
function qualify(name) {
  if (root.lookup(`${SQL_PACKAGE}.${name}`)) return `${SQL_PACKAGE}.${name}`;
  return `${FLIGHT_PACKAGE}.${name}`;
}

function encode(typeName, object) {
  const type = lookupType(typeName);
  return Buffer.from(type.encode(type.fromObject(prepare(type, object, type.name))).finish());
}

// protobufjs' fromObject ignores unknown keys and reads strings given for
// bytes fields as base64; both hide mistakes in test scripts. Unknown keys
// fail here, and strings for bytes fields mean their UTF-8 bytes.
function prepare(type, object, where) {
  if (object === null || typeof object !== 'object' || Array.isArray(object)) {
    throw new Error(`${where}: expected an object for ${type.name}`);
  }
  const out = {};
  for (const [key, value] of Object.entries(object)) {
    if (value === undefined) continue;
    const field = type.fields[key];
    if (!field) throw new Error(`${where}: ${type.name} has no field "${key}"`);
    const convert = (item, at) => prepareValue(field, item, at);
    if (field.map) {
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        throw new Error(`${where}.${key}: map field needs an object`);
      }
      out[key] = Object.fromEntries(Object.entries(value).map(([k, item]) => [k, convert(item, `${where}.${key}.${k}`)]));
    } else if (field.repeated) {
      if (!Array.isArray(value)) throw new Error(`${where}.${key}: repeated field needs an array`);
      out[key] = value.map((item, i) => convert(item, `${where}.${key}[${i}]`));
    } else {
      out[key] = convert(value, `${where}.${key}`);
    }
  }
  return out;
}

function prepareValue(field, value, where) {
  if (value === null) return value;
  if (field.type === 'bytes' && typeof value === 'string') return Buffer.from(value, 'utf8');
  const resolved = field.resolvedType;
  if (resolved instanceof protobuf.Type) return prepare(resolved, value, where);
  return value;
}

function decode(typeName, bytes) {
  const type = lookupType(typeName);
  return type.toObject(type.decode(bytes), TO_OBJECT);
}

function typeUrlOf(typeName) {
  return `${TYPE_URL_PREFIX}${lookupType(typeName).fullName.slice(1)}`;
}

function packAnyBytes(typeUrl, valueBytes) {
  return Buffer.from(AnyType.encode({ type_url: typeUrl, value: valueBytes }).finish());
}

// `typeName` is a message name from our protos ('CommandStatementQuery').
function packAny(typeName, object = {}) {
  return packAnyBytes(typeUrlOf(typeName), encode(typeName, object));
}

// Returns { typeUrl, type, value, message } where `type` is the short name
// of a known message (else null) and `message` its decoded form; `error`
// says why the bytes or the inner message did not decode.
function unpackAny(bytes) {
  let any;
  try {
    any = AnyType.toObject(AnyType.decode(bytes), { defaults: true });
  } catch (err) {
    return { typeUrl: null, type: null, value: null, message: null, error: `not a protobuf Any: ${err.message}` };
  }
  const typeUrl = any.type_url;
  const value = Buffer.from(any.value);
  const type = knownTypeOf(typeUrl);
  if (!type) return { typeUrl, type: null, value, message: null };
  try {
    return { typeUrl, type, value, message: decode(type, value) };
  } catch (err) {
    return { typeUrl, type, value, message: null, error: `bad ${type}: ${err.message}` };
  }
}

function knownTypeOf(typeUrl) {
  if (typeof typeUrl !== 'string' || !typeUrl.startsWith(TYPE_URL_PREFIX)) return null;
  const fullName = typeUrl.slice(TYPE_URL_PREFIX.length);
  const found = root.lookup(fullName);
  if (!(found instanceof protobuf.Type)) return null;
  return fullName.startsWith(`${SQL_PACKAGE}.`) ? found.name : fullName;
}

module.exports = {
  PROTO_DIR,
  PROTO_FILES,
  LOADER_OPTIONS,
  FLIGHT_PACKAGE,
  SQL_PACKAGE,
  TYPE_URL_PREFIX,
  SQL_TYPE_URL_PREFIX,
  packageDefinition,
  serviceDefinition,
  encode,
  decode,
  typeUrlOf,
  packAny,
  packAnyBytes,
  unpackAny,
};
