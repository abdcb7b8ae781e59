// in_turn: how every operation on a client, a cursor or a statement is run,
// one at a time and in call order.
//
// `in_turn(object, call, operation, args...)` decides at once, on the
// calling thread (the JavaScript thread, while the call is being made),
// whether the object still takes calls (a closed one refuses: nothing is
// sent), takes the object's next place in its line and starts the call's
// timeout, and returns the routine that waits for that place without
// blocking a thread and runs `operation(*object, args...)`. The turn ends
// with the routine's frame, once its outcome is on its way to settle the
// Promise, so two calls made one after another are served in that order,
// whichever routine reaches a worker first, and their Promises settle in
// that order too. A call given up (its
// signal, its timeout) while it waits leaves the line at once; given up
// while it runs, its requests are cancelled and it fails as given up. The
// routine holds the object by shared_ptr for as long as it runs.
//
// What in_turn asks of an object:
//   runtime::AsyncMutex& lock();            the line its operations wait in
//   std::optional<Error> refusal() const;   why it takes no more calls
//   void set_call(const Call* call);        the call whose turn it is, or null
//
// An operation takes its object by reference and every other argument by
// value: the routine's frame owns the arguments until the operation is done.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "client/call.h"
#include "error/error.h"
#include "runtime/async_mutex.h"
#include "runtime/runtime.h"
#include "runtime/task.h"

namespace orvane::client {

template <class Object, class T, class... Params>
using Operation = runtime::Task<Outcome<T>> (*)(Object&, Params...);

namespace detail {

// Cancels the call's timer when the routine ends.
class TimeoutTimer {
 public:
  explicit TimeoutTimer(runtime::TimerService::TimerId id) : id_(id) {}
  TimeoutTimer(TimeoutTimer&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  TimeoutTimer(const TimeoutTimer&) = delete;
  ~TimeoutTimer() {
    if (id_ != 0) runtime::timers().cancel(id_);
  }

 private:
  runtime::TimerService::TimerId id_;
};

inline TimeoutTimer start_timeout(const Call& call) {
  if (!call.timeout || call.timeout->count() <= 0) return TimeoutTimer(0);
  return TimeoutTimer(runtime::timers().schedule(
      runtime::TimerService::Clock::now() + *call.timeout,
      [cancellation = call.cancellation] { cancellation->cancel(runtime::Cancellation::Reason::timed_out); }));
}

template <class Object>
class CallScope {
 public:
  CallScope(Object& object, const Call& call) : object_(object) { object_.set_call(&call); }
  ~CallScope() { object_.set_call(nullptr); }

 private:
  Object& object_;
};

template <class T>
runtime::Task<Outcome<T>> refuse(Error error) {
  co_return fail(std::move(error));
}

template <class Object, class T, class... Params>
runtime::Task<Outcome<T>> run_in_turn(std::shared_ptr<Object> object, runtime::AsyncMutex::Turn turn, Call call,
                                      TimeoutTimer timer, Operation<Object, T, Params...> operation,
                                      Params... args) {
  // `turn` is a parameter: it ends when the frame is freed, after the
  // outcome has been handed on.
  TimeoutTimer timing = std::move(timer);
  if (!co_await turn.wait(call.cancel())) co_return fail(call.ended());
  CallScope<Object> scope(*object, call);
  Outcome<T> outcome = co_await operation(*object, std::move(args)...);
  if (!outcome.ok() && call.given_up()) co_return fail(call.ended());
  co_return outcome;
}

}  // namespace detail

// A routine that yields `value` at once, for calls with nothing to wait for.
template <class T>
runtime::Task<Outcome<T>> settled(T value) {
  co_return std::move(value);
}

template <class Object, class T, class... Params>
runtime::Task<Outcome<T>> in_turn(std::shared_ptr<Object> object, Call call,
                                  Operation<Object, T, Params...> operation, std::type_identity_t<Params>... args) {
  static_assert((!std::is_reference_v<Params> && ...), "operations take their arguments by value");
  if (auto refusal = object->refusal()) return detail::refuse<T>(std::move(*refusal));
  auto turn = object->lock().reserve();
  auto timer = detail::start_timeout(call);
  return detail::run_in_turn(std::move(object), std::move(turn), std::move(call), std::move(timer), operation,
                             std::move(args)...);
}

// in_turn for an operation whose object decided, on the calling thread, to
// take the call and refuses every later one (the end of a transaction):
// the same line and timeout, without asking the object again.
template <class Object, class T, class... Params>
runtime::Task<Outcome<T>> in_turn_decided(std::shared_ptr<Object> object, Call call,
                                          Operation<Object, T, Params...> operation,
                                          std::type_identity_t<Params>... args) {
  static_assert((!std::is_reference_v<Params> && ...), "operations take their arguments by value");
  auto turn = object->lock().reserve();
  auto timer = detail::start_timeout(call);
  return detail::run_in_turn(std::move(object), std::move(turn), std::move(call), std::move(timer), operation,
                             std::move(args)...);
}

}  // namespace orvane::client
