// A unary gRPC call (GetFlightInfo) as an awaitable routine.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <string>

#include "common/result.h"
#include "error/grpc_status.h"
#include "flight/metadata.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

// Sends `request` and yields the answer, or the status the call failed with.
// A unary answer's head and body arrive together, so `timeout` bounds the
// whole call. `cancellation` (when given) cancels the call while it waits.
// Resumes on a worker thread, or back on the home (runtime::Home) of the
// thread that waited, where the answer is short work.
runtime::Task<Result<grpc::ByteBuffer, GrpcStatus>> unary_call(grpc::GenericStub& stub, const std::string& method,
                                                               const Metadata& metadata, grpc::ByteBuffer request,
                                                               std::chrono::milliseconds timeout,
                                                               runtime::Cancellation* cancellation = nullptr);

}  // namespace orvane::flight
