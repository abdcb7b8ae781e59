'use strict';

// Builders for the answers test scripts give: plain objects in the shape the
// encoder takes (proto field names), with Arrow schemas turned into their
// encapsulated IPC bytes and Flight SQL messages packed into Any.

const arrow = require('apache-arrow');
const { packAny, encode } = require('./protocol');
const { schemaBytes } = require('./arrow_ipc');

function toBytes(value, what) {
  if (value === undefined || value === null) return Buffer.alloc(0);
  if (typeof value === 'string') return Buffer.from(value, 'utf8');
  if (value instanceof Uint8Array) return Buffer.from(value.buffer, value.byteOffset, value.byteLength);
  throw new Error(`${what} must be a string or bytes`);
}

// An Arrow Schema becomes its IPC bytes; bytes pass unchanged, so a test can
// send an empty or broken schema on purpose.
function schemaField(schema, what) {
  if (schema === undefined || schema === null) return Buffer.alloc(0);
  if (schema instanceof arrow.Schema) return schemaBytes(schema);
  return toBytes(schema, what);
}

function timestamp(date) {
  const millis = date.getTime();
  const seconds = Math.floor(millis / 1000);
  return { seconds, nanos: (millis - seconds * 1000) * 1e6 };
}

// `ticket: null` makes an endpoint without a ticket (field absent on the
// wire); locations are URI strings.
function endpoint({ ticket, locations = [], expirationTime, appMetadata } = {}) {
  const result = { location: locations.map((uri) => ({ uri })) };
  if (ticket !== null) result.ticket = { ticket: toBytes(ticket, 'ticket') };
  if (expirationTime) result.expiration_time = timestamp(expirationTime);
  if (appMetadata !== undefined) result.app_metadata = toBytes(appMetadata, 'appMetadata');
  return result;
}

// `endpoints` entries are endpoint() options or finished endpoint objects.
function flightInfo({
  schema, endpoints = [], totalRecords = -1, totalBytes = -1, ordered = false, appMetadata, descriptor,
} = {}) {
  const info = {
    schema: schemaField(schema, 'schema'),
    endpoint: endpoints.map((e) => (isEndpointObject(e) ? e : endpoint(e))),
    total_records: totalRecords,
    total_bytes: totalBytes,
    ordered,
  };
  if (appMetadata !== undefined) info.app_metadata = toBytes(appMetadata, 'appMetadata');
  if (descriptor) info.flight_descriptor = descriptor;
  return info;
}

// endpoint() always sets `location`; options objects use `locations`.
function isEndpointObject(value) {
  return value !== null && typeof value === 'object' && 'location' in value;
}

function commandDescriptor(typeName, command = {}) {
  return { type: 'CMD', cmd: packAny(typeName, command) };
}

// A Result of the CreatePreparedStatement action.
function preparedStatementResult({ handle, datasetSchema, parameterSchema } = {}) {
  return {
    body: packAny('ActionCreatePreparedStatementResult', {
      prepared_statement_handle: toBytes(handle, 'handle'),
      dataset_schema: schemaField(datasetSchema, 'datasetSchema'),
      parameter_schema: schemaField(parameterSchema, 'parameterSchema'),
    }),
  };
}

// A Result whose body packs any Flight SQL message (for wrong-type answers).
function actionResult(typeName, message = {}) {
  return { body: packAny(typeName, message) };
}

// A Result of a Flight action (the session ones): the message serialized
// as it is, not packed in an Any.
function flightActionResult(typeName, message = {}) {
  return { body: encode(typeName, message) };
}

function putResult(appMetadata) {
  return { app_metadata: toBytes(appMetadata, 'appMetadata') };
}

// `handle` undefined leaves prepared_statement_handle unset.
function preparedStatementPutResult(handle) {
  const message = handle === undefined ? {} : { prepared_statement_handle: toBytes(handle, 'handle') };
  return putResult(packAny('DoPutPreparedStatementResult', message));
}

// The same message not packed in an Any: what real servers (the Arrow Go
// ones among them) put in app_metadata.
function barePreparedStatementPutResult(handle) {
  const message = handle === undefined ? {} : { prepared_statement_handle: toBytes(handle, 'handle') };
  return putResult(encode('DoPutPreparedStatementResult', message));
}

function updatePutResult(recordCount) {
  return putResult(packAny('DoPutUpdateResult', { record_count: recordCount }));
}

// The same message not packed in an Any, as servers send it.
function bareUpdatePutResult(recordCount) {
  return putResult(encode('DoPutUpdateResult', { record_count: recordCount }));
}

// A Result of the CancelFlightInfo action: its body is the bare message.
function cancelFlightInfoResult(cancelStatus) {
  return { body: encode('CancelFlightInfoResult', { status: cancelStatus }) };
}

function status(code, details = '', metadata) {
  return { status: { code, details, metadata } };
}

module.exports = {
  toBytes,
  endpoint,
  flightInfo,
  commandDescriptor,
  preparedStatementResult,
  actionResult,
  flightActionResult,
  putResult,
  preparedStatementPutResult,
  barePreparedStatementPutResult,
  updatePutResult,
  bareUpdatePutResult,
  cancelFlightInfoResult,
  status,
};
