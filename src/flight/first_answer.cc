#include "flight/first_answer.h"

#include "flight/stream_call.h"

namespace orvane::flight {

runtime::Task<Result<std::optional<grpc::ByteBuffer>, ArrowError>> first_answer(
    Connection& connection, const std::string& method, std::vector<grpc::ByteBuffer> requests,
    runtime::Cancellation* cancellation) {
  auto metadata = connection.request_metadata();
  if (!metadata.ok()) co_return fail(std::move(metadata).error());
  StreamCall call(*connection.stub(), method, *metadata, std::move(requests), kRequestTimeout);
  auto head = co_await call.head(cancellation);
  if (!head.ok()) co_return fail(ArrowError::ipc(head.error().render()));
  auto message = co_await call.read(cancellation);
  if (!message.ok()) co_return fail(ArrowError::ipc(message.error().render()));
  if (!message->has_value()) co_return std::move(message).value();
  // The call is read on to its end rather than cancelled once the answer is
  // in. A client that resets every stream it is done with looks like the
  // HTTP/2 rapid-reset attack to a server's defences: Node's http2 then
  // refuses streams it has already handed to its application, and gRPC
  // sends those again, so a statement is prepared or an update applied
  // twice. Reading on also keeps the trailers' cookies and lets a failure
  // after the answer count. A server that neither ends nor sends more
  // within the grace is cancelled, so it cannot hold the client's line.
  auto rest = co_await call.read(cancellation, kAnswerEndGrace);
  if (!rest.ok() && !call.timed_out()) co_return fail(ArrowError::ipc(rest.error().render()));
  co_return std::move(message).value();
}

}  // namespace orvane::flight
