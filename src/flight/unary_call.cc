#include "flight/unary_call.h"

#include <coroutine>
#include <memory>
#include <mutex>

#include "flight/grpc_failure.h"
#include "runtime/home.h"
#include "runtime/runtime.h"

namespace orvane::flight {
namespace {

// Shared between the awaiting routine and gRPC's completion callback, which
// may run before or after the routine suspends.
struct UnaryState {
  grpc::ClientContext context;
  grpc::ByteBuffer request;
  grpc::ByteBuffer response;
  grpc::Status status;
  std::mutex mutex;
  bool finished = false;
  std::coroutine_handle<> waiter;
  std::shared_ptr<runtime::Home> home;  // of the thread the waiter waited on
};

struct AwaitFinish {
  UnaryState& state;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> waiting) {
    std::lock_guard lock(state.mutex);
    if (state.finished) return false;
    state.waiter = waiting;
    state.home = runtime::Home::current();
    return true;
  }
  void await_resume() const noexcept {}
};

}  // namespace

runtime::Task<Result<grpc::ByteBuffer, GrpcStatus>> unary_call(grpc::GenericStub& stub, const std::string& method,
                                                               const Metadata& metadata, grpc::ByteBuffer request,
                                                               std::chrono::milliseconds timeout,
                                                               runtime::Cancellation* cancellation) {
  auto state = std::make_shared<UnaryState>();
  state->request = std::move(request);
  for (const auto& [name, value] : metadata) state->context.AddMetadata(name, value);
  state->context.set_deadline(std::chrono::system_clock::now() + timeout);
  // The routine's frame owns the state; the callback must not touch it once
  // the routine may have resumed, so it posts only after unlocking.
  UnaryState* shared = state.get();
  stub.UnaryCall(&state->context, method, grpc::StubOptions(), &state->request, &state->response,
                 [shared](grpc::Status status) {
                   std::coroutine_handle<> waiter;
                   std::shared_ptr<runtime::Home> home;
                   {
                     std::lock_guard lock(shared->mutex);
                     shared->status = std::move(status);
                     shared->finished = true;
                     waiter = std::exchange(shared->waiter, {});
                     home = std::move(shared->home);
                   }
                   if (waiter && !(home && home->resume(waiter))) runtime::post(waiter);
                 });
  runtime::Cancellation::Registration registration;
  if (cancellation) registration = cancellation->on_cancel([shared] { shared->context.TryCancel(); });
  co_await AwaitFinish{*state};
  registration.reset();
  if (!state->status.ok()) co_return fail(to_grpc_status(state->status, state->context));
  co_return std::move(state->response);
}

}  // namespace orvane::flight
