// StreamCall: one streaming gRPC call as a coroutine-friendly object.
//
// Every streaming Flight method (Handshake, DoGet, DoPut, DoAction) goes
// through the generic bidirectional form: the request messages are written
// in order and the write side is closed right after the last one, then the
// answer is read one message at a time. A server-streaming method cannot
// tell this apart from its own client on the wire.
//
// Awaitables: `head()` and `read()`. One may be outstanding at a time; each
// resumes its coroutine on a worker thread of the runtime (never inline on a
// gRPC thread). Messages arrive as grpc::ByteBuffer, whose slices the caller
// can keep without copying. Each takes the cancellation of the call that
// waits (cancelling it cancels the whole gRPC call: there is no cancelling
// one read), and cancel() cancels from any thread.
//
// Lifetime: the gRPC reactor is freed when both this handle is gone and gRPC
// has reported the end of the call. Dropping the handle before the end
// cancels the call.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "error/grpc_status.h"
#include "flight/metadata.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

class StreamReactor;

class StreamCall {
 public:
  // Starts the call at once. `head_timeout` bounds the wait for the head of
  // the answer (not the reading of the stream after it).
  StreamCall(grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
             std::vector<grpc::ByteBuffer> requests, std::chrono::milliseconds head_timeout);
  ~StreamCall();
  StreamCall(const StreamCall&) = delete;
  StreamCall& operator=(const StreamCall&) = delete;

  // The server's initial metadata once the head has arrived, or the call's
  // final status when it ended without one (a refusal, a transport failure,
  // the timeout).
  runtime::Task<Result<Metadata, GrpcStatus>> head(runtime::Cancellation* cancellation = nullptr);

  // The next message, nothing at a clean end (status OK), or the status the
  // call ended with. After the end every further read gives the same answer.
  // `idle_limit` (zero: none) fails the call when no message has come for
  // that long, as DeadlineExceeded with a text naming streamIdleTimeoutMs.
  runtime::Task<Result<std::optional<grpc::ByteBuffer>, GrpcStatus>> read(
      runtime::Cancellation* cancellation = nullptr, std::chrono::milliseconds idle_limit = {});

  // Cancels the call; any thread.
  void cancel();

  // Whether the call was ended by its own head timeout or idle limit rather
  // than by the server, the transport or a cancellation.
  bool timed_out() const;

 private:
  StreamReactor* reactor_;
};

}  // namespace orvane::flight
