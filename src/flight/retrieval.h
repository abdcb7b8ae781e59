// Fetching what a FlightInfo points to: every endpoint's DoGet stream, read
// to its end (execute_flight_each) or only opened (execute_flight_stream,
// open_cursor_stream), each from where open_endpoint finds it.
#pragma once

#include <functional>
#include <vector>

#include "arrow/record_batch.h"
#include "error/error.h"
#include "flight/endpoint_stream.h"
#include "flight/protocol.h"
#include "flight/record_batch_stream.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

// Receives the batches of execute_flight_each one at a time, in result
// order, on the routine's worker thread.
using BatchSink = std::function<void(arrow::RecordBatch)>;

// Hands `sink` the zero-row batch of the result's schema, then every batch
// of every endpoint, endpoint after endpoint and each in arrival order, so
// that a caller can encode a result while it arrives and drop each received
// body at once. The result's schema is the first stream's (its names are
// what the data carries), or the FlightInfo's when no stream brings one.
// Every stream must match the FlightInfo's schema, or the first stream's
// when the FlightInfo has none, up to names, metadata and nullability
// (arrow/schema_compatibility.h); its batches are then carried over to the
// result's schema.
//
// Up to `from.max_streams` endpoints are fetched at once, each stream on a
// routine of its own that reads one batch ahead and then waits for the
// writer to take it: an endpoint not yet being written holds at most one
// decoded batch, and what its server sends beyond that waits in gRPC's flow
// control. A further endpoint starts once one has been written whole. The
// first failure of any endpoint cancels every other stream; the routine
// returns once they have all ended.
//
// Errors: "creating schema from flight info" (a schema that does not
// decode, or none anywhere), "do_get_request", "collect data stream" (also
// for a stream whose schema does not match); an endpoint without a ticket
// stops the routine with the fixed text "did not get ticket" when it is its
// turn to start. After a failure the caller discards what its sink was
// given. `cancellation`: that of the call that fetches; the caller keeps
// `flight_info` until the routine is done.
runtime::Task<Outcome<Unit>> execute_flight_each(const Retrieval& from, const pb::FlightInfo& flight_info,
                                                 const BatchSink& sink, runtime::Cancellation* cancellation);

// The schema a cursor holds its streams to: the FlightInfo's, or null when
// it has none or it does not decode (each batch is a file of its own).
arrow::SchemaPtr cursor_schema(const pb::FlightInfo& flight_info);

// Opens the stream of endpoint `number` (from 1; it has a ticket) and holds
// it to `schema` when there is one. Errors: "do_get_request".
runtime::Task<Outcome<RecordBatchStreamPtr>> open_cursor_stream(const Retrieval& from,
                                                                const pb::FlightEndpoint& endpoint, int number,
                                                                const arrow::SchemaPtr& schema,
                                                                runtime::Cancellation* cancellation);

// The open, unread streams of the first `count` endpoints, in endpoint
// order, opened one after another as open_cursor_stream does; every later
// endpoint is only checked for its ticket. Errors: "do_get_request" (the
// streams opened so far are closed), the missing ticket as above.
runtime::Task<Outcome<std::vector<RecordBatchStreamPtr>>> execute_flight_stream(
    const Retrieval& from, const pb::FlightInfo& flight_info, size_t count, runtime::Cancellation* cancellation);

}  // namespace orvane::flight
