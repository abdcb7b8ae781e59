// The call bridge: how every asynchronous function and method crosses from
// JavaScript into a routine and back.
//
// On the JavaScript thread a call reads its arguments, holds its receiver,
// unwraps the native object, converts the arguments (a failure throws at
// once and nothing starts), makes the Promise, and starts the routine: a
// method's right here up to its first wait while few calls are pending, else
// on the worker pool (kMostStartedHere). A routine that ends
// on a worker queues its outcome on its environment's settle channel: one
// thread-safe function per environment, woken once for whatever outcomes
// queued up meanwhile, which settles them on the JavaScript thread and
// releases their receiver holds. A routine that ended before it ever left
// the JavaScript thread settles its Promise right there, without the
// channel. Routines see only C++ values, never napi_env or napi_value.
#pragma once

#include <node_api.h>

#include <array>
#include <coroutine>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "addon/bridge/abort_signal.h"
#include "addon/bridge/to_js.h"
#include "error/error.h"
#include "addon/napi/classes.h"
#include "addon/napi/host_error.h"
#include "runtime/detach.h"
#include "runtime/home.h"
#include "runtime/task.h"

namespace orvane::bridge {

template <class T>
using Routine = runtime::Task<Outcome<T>>;

// The outcome of one call on its way to the JavaScript thread.
class Settlement {
 public:
  Settlement(napi_deferred deferred, napi_ref receiver_hold, AbortWatch watch)
      : deferred_(deferred), hold_(receiver_hold), watch_(std::move(watch)) {}
  virtual ~Settlement() = default;

  // On the JavaScript thread: releases the hold and the signal, then
  // resolves or rejects (an AbortError with the signal's reason as cause).
  void settle(napi_env env);
  // On the JavaScript thread, for a call that never started.
  void discard(napi_env env) { watch_.finish(env); }

 protected:
  virtual napi::HostResult<napi_value> value(napi_env env) = 0;
  napi::HostError* error_ = nullptr;

 private:
  napi_deferred deferred_;
  napi_ref hold_;
  AbortWatch watch_;
};

namespace detail {

template <class T>
class TypedSettlement final : public Settlement {
 public:
  using Settlement::Settlement;

  void set_value(T value) { value_.emplace(std::move(value)); }
  void set_error(napi::HostError error) {
    stored_error_ = std::move(error);
    error_ = &stored_error_;
  }

 private:
  napi::HostResult<napi_value> value(napi_env env) override { return to_js(env, std::move(*value_)); }

  std::optional<T> value_;
  napi::HostError stored_error_{napi_ok, {}};
};

// The environment's settle channel, and the home (runtime::Home) of the
// routines that started on its JavaScript thread: a routine waiting for a
// small message comes back through it to finish there. Node destroys a
// thread-safe function when its environment is torn down (a Worker that
// ends), whatever threads still hold it; its finalizer closes the channel
// under the lock, so a routine that ends afterwards frees its outcome
// instead of calling into the destroyed function, and one that would come
// back goes to the pool.
class SettleChannel final : public runtime::Home {
 public:
  // On the JavaScript thread: the environment's channel, made by its first
  // call. Fails when it cannot be made.
  static napi::HostResult<std::shared_ptr<SettleChannel>> of(napi_env env);

  // On the JavaScript thread: a call has started, or has been settled. The
  // channel keeps the event loop alive while any call is pending, as a
  // routine still running must.
  void begin(napi_env env);
  void end(napi_env env);
  // On the JavaScript thread: calls begun and not yet settled.
  size_t pending() const { return pending_; }
  // A call that may start on the JavaScript thread does so only while fewer
  // than this many are pending. With many in flight, one turn of the loop
  // settles many calls and their callers start the next ones at once: each
  // first stretch (building and sending a request through gRPC) would then
  // lengthen that turn, where on the pool they run side by side.
  static constexpr size_t kMostStartedHere = 4;

  // From any thread: queues the settlement; the first item queued since the
  // last drain wakes the JavaScript thread.
  void send(Settlement* settlement);
  // From any thread: the routine continues on the JavaScript thread, unless
  // kMostResumes routines are already on their way there (since its last
  // drain).
  bool resume(std::coroutine_handle<> coroutine) override;
  static constexpr size_t kMostResumes = 1;

 private:
  struct Item {
    Settlement* settlement = nullptr;
    std::coroutine_handle<> resume;
  };
  // Holds mutex_; false when closed.
  bool queue(Item item);
  static void drain(napi_env env, napi_value, void* context, void*);
  static void close(napi_env, void* data, void*);

  std::mutex mutex_;
  std::vector<Item> queue_;  // guarded by mutex_
  bool open_ = true;         // guarded by mutex_
  bool woken_ = false;       // a drain is on its way; guarded by mutex_
  size_t resumes_ = 0;       // routines in queue_; guarded by mutex_
  napi_threadsafe_function function_ = nullptr;
  size_t pending_ = 0;  // calls begun and not yet settled; JavaScript thread only
};

// A hold is tracked by its environment until it is released, so that the
// holds of calls still pending when the environment ends are deleted then.
void track_hold(napi_env env, napi_ref hold);
void release_hold(napi_env env, napi_ref hold);

}  // namespace detail

// Steps from the Promise on: returns the Promise, or throws (returns nullptr)
// if it cannot be made, releasing `hold`.
template <class T>
napi_value start(napi_env env, napi_ref hold, Routine<T> routine, runtime::StartOn start_on, AbortWatch watch = {}) {
  napi_deferred deferred;
  napi_value promise;
  if (const napi_status status = napi_create_promise(env, &deferred, &promise); status != napi_ok) {
    detail::release_hold(env, hold);
    watch.finish(env);
    return napi::throw_error(env, napi::HostError{status, ""});
  }
  auto channel = detail::SettleChannel::of(env);
  if (!channel.ok()) {
    napi_value ignored;
    napi_get_undefined(env, &ignored);
    napi_resolve_deferred(env, deferred, ignored);  // a deferred must be settled to be freed
    detail::release_hold(env, hold);
    watch.finish(env);
    return napi::throw_error(env, channel.error());
  }
  auto* settlement = new detail::TypedSettlement<T>(deferred, hold, std::move(watch));
  std::shared_ptr<detail::SettleChannel> to = std::move(channel).value();
  if (start_on == runtime::StartOn::caller && to->pending() >= detail::SettleChannel::kMostStartedHere) {
    start_on = runtime::StartOn::pool;
  }
  to->begin(env);
  bool started;
  {
    const runtime::Home::Scope here(to.get());
    started = runtime::detach(std::move(routine), [env, to, settlement](runtime::Completion<Outcome<T>> done) {
      if (!done.value) {
        settlement->set_error({napi_generic_failure, done.stop_text});
      } else if (!done.value->ok()) {
        settlement->set_error(napi::from_error(done.value->error()));
      } else {
        settlement->set_value(std::move(*done.value).value());
      }
      if (runtime::Home::is_current(to.get())) {
        // On the JavaScript thread: still inside this call, or back on it.
        settlement->settle(env);
        delete settlement;
        to->end(env);
        return;
      }
      to->send(settlement);
    }, start_on);
  }
  if (!started) {
    // The runtime is gone (the host is shutting down): the Promise stays
    // pending, as for every routine dropped at shutdown.
    to->end(env);
    detail::release_hold(env, hold);
    settlement->discard(env);
    delete settlement;
  }
  return promise;
}

// The receiver and arguments of one call.
template <size_t N>
struct CallArgs {
  napi_value self = nullptr;
  std::array<napi_value, N == 0 ? 1 : N> args{};
};

napi::HostResult<Unit> read_call(napi_env env, napi_callback_info info, size_t count, napi_value* self,
                                 napi_value* args);

// A bridged function (no receiver): `convert(args)` yields the routine.
template <size_t N, class Convert>
napi_value call_function(napi_env env, napi_callback_info info, Convert convert) {
  CallArgs<N> call;
  if (auto read = read_call(env, info, N, &call.self, call.args.data()); !read.ok()) {
    return napi::throw_error(env, read.error());
  }
  auto routine = convert(call.args);
  if (!routine.ok()) return napi::throw_error(env, routine.error());
  return start(env, nullptr, std::move(routine).value(), runtime::StartOn::pool);
}

// What a method's conversion yields: the routine to start, with the
// AbortSignal it listens to; no routine when that signal had fired already
// (the call is then rejected at once, and nothing starts).
template <class T>
struct Prepared {
  std::optional<Routine<T>> routine;
  AbortWatch watch;
};

// A bridged method of the class `info` whose native object is a Native:
// `convert(std::shared_ptr<Native>, args)` yields the routine, or a
// Prepared<T>.
template <class Native, size_t N, class Convert>
napi_value call_method(napi_env env, napi_callback_info info, const napi::ClassInfo& cls, Convert convert,
                       runtime::StartOn start_on = runtime::StartOn::pool) {
  CallArgs<N> call;
  if (auto read = read_call(env, info, N, &call.self, call.args.data()); !read.ok()) {
    return napi::throw_error(env, read.error());
  }
  if (call.self == nullptr) return napi::throw_error(env, {napi_invalid_arg, "referenced ptr is null"});
  napi_ref hold;
  if (const napi_status status = napi_create_reference(env, call.self, 1, &hold); status != napi_ok) {
    return napi::throw_error(env, {status, "failed to create napi ref"});
  }
  detail::track_hold(env, hold);
  auto native = napi::unwrap<Native>(env, call.self, cls);
  if (!native.ok()) {
    detail::release_hold(env, hold);
    return napi::throw_error(env, native.error());
  }
  auto converted = convert(std::move(native).value(), call.args);
  if (!converted.ok()) {
    detail::release_hold(env, hold);
    return napi::throw_error(env, converted.error());
  }
  if constexpr (requires { converted->watch; }) {
    auto prepared = std::move(converted).value();
    if (!prepared.routine) {
      detail::release_hold(env, hold);
      napi_value promise = reject_aborted(env, prepared.watch);
      prepared.watch.finish(env);
      return promise;
    }
    return start(env, hold, std::move(*prepared.routine), start_on, std::move(prepared.watch));
  } else {
    return start(env, hold, std::move(converted).value(), start_on);
  }
}

}  // namespace orvane::bridge
