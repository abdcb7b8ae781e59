// Fetching a FlightInfo's endpoints several at once while the result is
// still written in endpoint order (see execute_flight_each).
#pragma once

#include "error/error.h"
#include "flight/endpoint_stream.h"
#include "flight/protocol.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

class ResultAssembly;

// Every endpoint of `flight_info`, up to `from.max_streams` at once, each
// read on a routine of its own one batch ahead, handed to `assembly` in
// endpoint order on this routine. Returns once every stream has ended:
// after the first failure (which cancels the others) or the last batch.
runtime::Task<Outcome<Unit>> fetch_in_parallel(const Retrieval& from, const pb::FlightInfo& flight_info,
                                               ResultAssembly& assembly, runtime::Cancellation* cancellation);

}  // namespace orvane::flight
