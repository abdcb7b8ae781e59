// PutCall: a DoPut whose messages the caller writes one at a time.
//
// StreamCall takes every request up front, which suits the small uploads of
// parameters; an ingest may be far larger than memory should hold at once.
// Here each write() waits until gRPC has taken the message (its slices are
// then gRPC's to release), so the caller produces the next one only then and
// at most one message is in the caller's hands beyond what gRPC holds.
//
// After the last write, answer() closes the write side and yields the first
// message of the server's answer, as first_answer does for a whole upload.
// The head-of-answer limit counts from that moment: an upload may take as
// long as it needs, but the answer to it may not.
//
// Every awaitable resumes on a worker thread (never inline on a gRPC
// thread) and takes the cancellation of the call that waits; cancel()
// cancels from any thread. Dropping the handle before the end cancels the
// call; the reactor is freed once gRPC has reported the end.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/result.h"
#include "error/grpc_status.h"
#include "flight/metadata.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

class PutReactor;

class PutCall {
 public:
  // Starts the call at once; nothing is written yet.
  PutCall(grpc::GenericStub& stub, const std::string& method, const Metadata& metadata);
  ~PutCall();
  PutCall(const PutCall&) = delete;
  PutCall& operator=(const PutCall&) = delete;

  // Writes one message and waits until gRPC has taken it. False when the
  // call has ended (the server answered early, it was cancelled, the
  // connection broke): answer() then tells why.
  runtime::Task<bool> write(grpc::ByteBuffer message, runtime::Cancellation* cancellation);

  // Closes the write side (unless a write failed) and yields the first
  // message of the answer, nothing when the answer ends cleanly without
  // one, or the status the call ended with. The head of the answer must come
  // within `head_timeout` of this call. With `read_once_more` (a connection
  // that keeps cookies) one more message is read after the first, so that
  // the trailers of an answer that ends there are seen and its status counts.
  runtime::Task<Result<std::optional<grpc::ByteBuffer>, GrpcStatus>> answer(runtime::Cancellation* cancellation,
                                                                          std::chrono::milliseconds head_timeout,
                                                                          bool read_once_more);

  // After answer() gave a message: reads the answer once more, as
  // first_answer does, so that a failure after the answer counts (arrow-go's
  // ingest sends the rows it took, then the error that stopped it). Fails
  // with the status the call ends with; a further message, or nothing
  // within `grace`, is no failure (the caller then cancels the call).
  runtime::Task<Result<Unit, GrpcStatus>> rest(runtime::Cancellation* cancellation, std::chrono::milliseconds grace);

  // Cancels the call; any thread.
  void cancel();

 private:
  PutReactor* reactor_;
};

}  // namespace orvane::flight
