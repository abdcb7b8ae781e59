'use strict';

// The FlightService implementation: which script entry answers each method
// and what each record holds besides the common fields.

const { unary, serverStream } = require('./shapes');
const { handshake, doPut, doExchange } = require('./bidi');
const { commandOf, decodeRequest } = require('./request');

// Flight actions whose body is the request message itself, not an Any.
const FLIGHT_ACTION_REQUESTS = {
  SetSessionOptions: 'SetSessionOptionsRequest',
  GetSessionOptions: 'GetSessionOptionsRequest',
  CloseSession: 'CloseSessionRequest',
  CancelFlightInfo: 'CancelFlightInfoRequest',
};

function describeDescriptor(record, descriptor) {
  record.descriptor = descriptor;
  record.command = commandOf(descriptor);
}

function describeTicket(record, request) {
  record.ticket = request.ticket;
  record.ticketText = request.ticket.toString('utf8');
  record.written = 0;
  record.flushed = 0;
}

function describeAction(record, action) {
  record.action = { type: action.type, body: action.body };
  const requestType = FLIGHT_ACTION_REQUESTS[action.type];
  if (requestType) {
    record.command = null;
    record.actionRequest = decodeRequest(requestType, action.body);
    return;
  }
  record.command = action.body.length > 0 ? commandOf({ cmd: action.body }) : null;
}

function flightServiceImplementation(ctx) {
  const descriptorCall = (method, replyType, scriptName) => unary(ctx, {
    method, requestType: 'FlightDescriptor', replyType, scriptName, describe: describeDescriptor,
  });
  return {
    Handshake: handshake(ctx),
    ListFlights: serverStream(ctx, {
      method: 'ListFlights', requestType: 'Criteria', replyType: 'FlightInfo', scriptName: 'listFlights',
    }),
    GetFlightInfo: descriptorCall('GetFlightInfo', 'FlightInfo', 'getFlightInfo'),
    PollFlightInfo: descriptorCall('PollFlightInfo', 'PollInfo', 'pollFlightInfo'),
    GetSchema: descriptorCall('GetSchema', 'SchemaResult', 'getSchema'),
    DoGet: serverStream(ctx, {
      method: 'DoGet', requestType: 'Ticket', replyType: 'FlightData', scriptName: 'doGet', describe: describeTicket,
    }),
    DoPut: doPut(ctx),
    DoExchange: doExchange(ctx),
    DoAction: serverStream(ctx, {
      method: 'DoAction', requestType: 'Action', replyType: 'Result', scriptName: 'doAction', describe: describeAction,
    }),
    ListActions: serverStream(ctx, {
      method: 'ListActions', requestType: 'Empty', replyType: 'ActionType', scriptName: 'listActions',
    }),
  };
}

module.exports = { flightServiceImplementation };
