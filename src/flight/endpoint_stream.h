// Opening the DoGet stream of one endpoint: over the client's own
// connection, or, when the client follows locations, from the endpoint's
// locations in their order.
#pragma once

#include "error/arrow_error.h"
#include "flight/connection.h"
#include "flight/locations.h"
#include "flight/protocol.h"
#include "flight/record_batch_stream.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

// Where a client fetches endpoints from and how many at once.
struct Retrieval {
  ConnectionPtr connection;   // the client's own
  LocationPoolPtr locations;  // null: locations are not followed
  // How many endpoints execute_flight_each fetches at once, or how many
  // streams a cursor keeps open; at least 1.
  size_t max_streams = 1;
};

// The open stream of `endpoint` (which has a ticket), the `number`th of its
// FlightInfo (from 1). Without locations to follow, or when the endpoint
// lists none: do_get over the client's own connection, failing as do_get
// does. Else each location in turn: the reuse URI over the client's own
// connection, any other over the connection the pool keeps for it. A
// location the pool refuses, or one whose DoGet fails without the
// connection being up afterwards (refused, unreachable, a failed TLS
// handshake, no answer in time), passes on to the next; a server that
// answered with a refusal ends the search with that refusal. When no
// location is left: the last failure as it is if every one tried was the
// client's own connection, else an IpcError naming each location and why
// it was not used ("endpoint 2: no location could be used: grpc+tcp://…:
// …"). Each location tried is logged at DEBUG. `read_ahead`: as do_get's.
runtime::Task<Result<RecordBatchStreamPtr, ArrowError>> open_endpoint(
    const Retrieval& from, const pb::FlightEndpoint& endpoint, int number, runtime::Cancellation* cancellation,
    ReadAhead read_ahead = ReadAhead::whole_stream());

}  // namespace orvane::flight
