// StreamCall: one streaming gRPC call as a coroutine-friendly object.
//
// Every streaming Flight method (Handshake, DoGet, DoPut, DoAction) goes
// through the generic bidirectional form: the request messages are written
// in order and the write side is closed right after the last one, then the
// answer is read one message at a time. A server-streaming method cannot
// tell this apart from its own client on the wire.
//
// Reading ahead: the reactor keeps reading on gRPC's thread while fewer
// messages wait than its ReadAhead allows, so that the routine finds a
// message that is already in without a hand-off to gRPC's thread and back:
// `read()` then returns at once, on the thread that asked. Only a read that
// finds nothing in waits, and resumes on a worker thread of the runtime
// (never inline on a gRPC thread) once something has arrived.
//
// Awaitables: `head()` and `read()`. One may be outstanding at a time. An
// event that has already happened continues on the calling thread; a wait
// resumes on a worker, or (as its ReadAhead allows) on the home of the
// thread that waited (runtime::Home) unless it brings a message larger than
// kSmallMessage.
// Messages arrive as grpc::ByteBuffer, whose slices the
// caller can keep without copying. Each takes the cancellation of the call
// that waits (cancelling it cancels the whole gRPC call: there is no
// cancelling one read), and cancel() cancels from any thread.
//
// Lifetime: the gRPC reactor is freed when both this handle is gone and gRPC
// has reported the end of the call. Dropping the handle before the end
// cancels the call.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// A message this small that was read on a thread other than a worker (a
// cursor's next() on the JavaScript thread) is decoded there; a wait for
// one returns to that thread when it arrives (runtime::Home). A larger one
// goes to the pool.
inline constexpr size_t kSmallMessage = size_t{64} << 10;

// How far a stream reads ahead of its reader.
struct ReadAhead {
  size_t messages = 1;   // at most this many read and not yet asked for
  size_t bytes = 0;      // ... holding at most this much together; 0: only the count bounds them
  bool at_start = true;  // the first read starts with the call; else with the first read()
  // A read that waits on a thread with a runtime::Home returns there when a
  // small message arrives; else every wait resumes on a worker.
  bool home = false;
  // Once reading ahead has stopped (the bounds are reached), the reader
  // starts it again when it leaves at most this many messages waiting; gRPC's
  // thread then reads on up to the bounds by itself. A read started by the
  // reader's thread contends for gRPC's completion queue with gRPC's own
  // threads and wakes one of them, so a reader on the JavaScript thread
  // starts one every few messages rather than after each.
  size_t restart_at = SIZE_MAX;

  // One message, from the start: the answer of DoAction, DoPut, Handshake;
  // a method that waits for it on the JavaScript thread goes on there.
  static ReadAhead first_message() { return {1, 0, true, true}; }
  // A stream read to its end at once (query): a few messages, a few MiB; a
  // query waiting on the JavaScript thread takes its small messages there
  // (its reader goes to the pool past a budget, see fetch_in_turn).
  static ReadAhead whole_stream() { return {16, size_t{8} << 20, true, true}; }
  // One of several endpoints read at once (query's lanes): one message
  // besides the batch its routine holds, so that a stream waiting for the
  // writer leaves the rest of its answer in gRPC's flow control.
  static ReadAhead lane() { return {1, 0, true, false}; }
  // A cursor's stream, once the cursor reads it: up to 32 messages while
  // they hold less than kSmallMessage together, so a large one is read one
  // ahead and small ones far enough ahead that the next step finds its
  // message in, started again by next() once no more than 16 wait; a next()
  // waiting on the JavaScript thread finishes there.
  static ReadAhead cursor() { return {32, kSmallMessage, false, true, 16}; }
};

class StreamCall {
 public:
  // Starts the call at once. `head_timeout` bounds the wait for the head of
  // the answer (not the reading of the stream after it).
  StreamCall(grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
             std::vector<grpc::ByteBuffer> requests, std::chrono::milliseconds head_timeout,
             ReadAhead read_ahead = ReadAhead::first_message());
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
  // that long while the reader waits, as DeadlineExceeded with a text naming
  // streamIdleTimeoutMs.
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
