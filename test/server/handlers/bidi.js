'use strict';

// Calls whose client side is a stream: Handshake, DoPut and DoExchange.
// Each incoming message is decoded and appended to the record as it
// arrives; the script's answer starts at a point that depends on the call
// (see `startAt`).

const { resolveEntry, runStream, failCall, toServiceError } = require('../answers');
const { MalformedRequest, decodeRequest, malformedStatus, commandOf } = require('./request');
const { tableFromFlightData } = require('../arrow_ipc');
const arrow = require('apache-arrow');

// Rows and record batches of an upload, counted from each message's header
// as it arrives, so that they are known even where the bodies are not kept.
// A header that does not decode counts nothing; the table's decoding at the
// end reports it.
function countBatch(record, message) {
  const header = message.data_header;
  if (!header || header.length === 0) return;
  try {
    const decoded = arrow.Message.decode(header);
    if (decoded.headerType !== arrow.MessageHeader.RecordBatch) return;
    record.batches += 1;
    record.rows += Number(decoded.header().length);
  } catch {
    // left to the table's decoding
  }
}

// startAt 'first': on the first client message, or at the client's end if
// it sends none (Handshake: a client may wait for the answer's headers
// before it closes its side). startAt 'end': once the client half-closes
// (DoPut: the uploaded batches are complete only then).
// `earlyName`: a script entry (record, message) => { status } | undefined
// asked at each client message; a status ends the call there, while the
// client may still be sending (DoPut: a server that refuses an upload
// before it is complete).
function bidi(ctx, {
  method, requestType, replyType, scriptName, listName, startAt, earlyName, onOpen, onMessage, onEnd,
}) {
  return (call) => {
    const record = ctx.recorder.open(method, call);
    record[listName] = [];
    if (onOpen) onOpen(record);
    let clientEnded;
    Object.defineProperty(record, 'clientDone', {
      value: new Promise((resolve) => { clientEnded = resolve; }),
    });
    let started = false;
    let failed = false;

    const start = () => {
      if (started || failed || record.state !== 'open') return;
      started = true;
      (async () => {
        if (onEnd) onEnd(record);
        const answer = await resolveEntry(ctx.script[scriptName], scriptName, record, call);
        await runStream({ answer, typeName: replyType, record, call });
      })().catch((error) => failCall({ error, record, call, errors: ctx.recorder.errors }));
    };

    call.on('data', (bytes) => {
      if (failed) return;
      try {
        const message = decodeRequest(requestType, bytes);
        record[listName].push(message);
        if (onMessage) onMessage(record, message);
      } catch (error) {
        failed = true;
        if (!(error instanceof MalformedRequest)) {
          failCall({ error, record, call, errors: ctx.recorder.errors });
          return;
        }
        const status = malformedStatus(error);
        record.finish('error', status);
        call.emit('error', toServiceError(status));
        return;
      }
      const early = earlyName && ctx.script[earlyName];
      if (typeof early === 'function') {
        const answer = early(record, record[listName][record[listName].length - 1]);
        if (answer && answer.status) {
          failed = true;
          const error = toServiceError(answer.status);
          record.finish('error', { code: error.code, details: error.details });
          call.emit('error', error);
          return;
        }
      }
      if (startAt === 'first') start();
    });
    call.on('end', () => {
      clientEnded();
      start();
    });
    // A client that goes away without half-closing still settles clientDone.
    record.done.then(() => clientEnded());
  };
}

function handshake(ctx) {
  return bidi(ctx, {
    method: 'Handshake',
    requestType: 'HandshakeRequest',
    replyType: 'HandshakeResponse',
    scriptName: 'handshake',
    listName: 'requests',
    startAt: 'first',
  });
}

// Records every FlightData, the descriptor and decoded command of the first
// message that carries one, the rows and record batches counted as they
// arrive, and at the end the uploaded batches as an apache-arrow Table
// (`table`, or `tableError` when they do not decode). A server started with
// `keepUploads: false` keeps each message's header but not its body (only
// `data_body_length`) and decodes no table, for uploads too large to keep.
function doPut(ctx) {
  const put = bidi(ctx, {
    method: 'DoPut',
    requestType: 'FlightData',
    replyType: 'PutResult',
    scriptName: 'doPut',
    listName: 'messages',
    startAt: 'end',
    earlyName: 'doPutEarly',
    onOpen: (record) => {
      record.rows = 0;
      record.batches = 0;
    },
    onMessage: (record, message) => {
      if (record.descriptor === undefined && message.flight_descriptor) {
        record.descriptor = message.flight_descriptor;
        record.command = commandOf(message.flight_descriptor);
      }
      countBatch(record, message);
      if (!ctx.keepUploads && message.data_body) {
        message.data_body_length = message.data_body.length;
        message.data_body = Buffer.alloc(0);
      }
    },
    onEnd: (record) => {
      if (record.descriptor === undefined) {
        record.descriptor = null;
        record.command = null;
      }
      record.table = null;
      record.tableError = null;
      if (!ctx.keepUploads) return;
      try {
        record.table = tableFromFlightData(record.messages);
      } catch (error) {
        record.tableError = error.message;
      }
    },
  });
  return put;
}

function doExchange(ctx) {
  return bidi(ctx, {
    method: 'DoExchange',
    requestType: 'FlightData',
    replyType: 'FlightData',
    scriptName: 'doExchange',
    listName: 'messages',
    startAt: 'end',
  });
}

module.exports = { handshake, doPut, doExchange };
