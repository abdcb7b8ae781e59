// A JavaScript method or function bound to the routine behind it.
//
// The routine's own signature says everything: its parameters after the
// object decide how many arguments are read and how each is converted
// (FromJs, arguments.h), and one more may follow, the call's options
// (`{ signal, timeoutMs }`, call_options.h); a method's receiver is unwrapped
// as the routine's object (the class JsClass names for it), and the routine
// runs in that object's turn (client/in_turn.h). So a method is one entry in
// its class's table:
//
//   {"getTables", method<&client::get_tables>},
#pragma once

#include <node_api.h>

#include <optional>
#include <tuple>
#include <utility>

#include "addon/arguments.h"
#include "addon/bridge/call.h"
#include "addon/call_options.h"
#include "addon/js_class.h"
#include "client/in_turn.h"
#include "error/error.h"

namespace orvane::addon {
namespace detail {

// Converts the arguments in order; the first failure is the call's.
template <class... Params, size_t... I>
napi::HostResult<std::tuple<Params...>> convert_arguments(napi_env env, const napi_value* args,
                                                           std::index_sequence<I...>) {
  std::tuple<std::optional<Params>...> converted;
  std::optional<napi::HostError> failure;
  [[maybe_unused]] const auto convert = [&]<size_t Index>(std::integral_constant<size_t, Index>) {
    if (failure) return;
    using Param = std::tuple_element_t<Index, std::tuple<Params...>>;
    auto value = from_js<Param>(env, args[Index]);
    if (value.ok()) {
      std::get<Index>(converted).emplace(std::move(value).value());
    } else {
      failure = std::move(value).error();
    }
  };
  (convert(std::integral_constant<size_t, I>{}), ...);
  if (failure) return fail(std::move(*failure));
  return std::tuple<Params...>(std::move(*std::get<I>(converted))...);
}

// The Call of a method's call: its cancellation, and the timeout of its
// options or else the object's default.
template <class Object>
client::Call make_call(const Object& object, const JsCallOptions& options) {
  client::Call call;
  if (options.timeout) {
    call.timeout = options.timeout;
  } else if (auto fallback = object.call_timeout()) {
    call.timeout = fallback;
    call.timeout_name = "callTimeoutMs";
  }
  return call;
}

// Reads a call's options, makes its Call and watches its signal; `start`
// makes the routine from the Call, unless the signal had fired already.
template <class T, class Object, class Start>
napi::HostResult<bridge::Prepared<T>> prepare_call(napi_env env, const Object& object, napi_value options_value,
                                                   Start start) {
  ORVANE_TRY(auto options, read_call_options(env, options_value));
  client::Call call = make_call(object, options);
  bridge::Prepared<T> prepared;
  if (options.signal) {
    auto watch = bridge::AbortWatch::watch(env, *options.signal, call.cancellation);
    if (!watch.ok()) return fail(std::move(watch).error().on("CallOptions", "signal"));
    prepared.watch = std::move(watch).value();
    if (prepared.watch.fired_before()) return prepared;
  }
  prepared.routine = start(std::move(call));
  return prepared;
}

template <auto Operation, runtime::StartOn start_on, class Signature = decltype(Operation)>
struct BoundMethod;

// An operation run in its object's turn; its last argument may be the
// call's options.
template <auto Operation, runtime::StartOn start_on, class Object, class T, class... Params>
struct BoundMethod<Operation, start_on, runtime::Task<Outcome<T>> (*)(Object&, Params...)> {
  static napi_value call(napi_env env, napi_callback_info info) {
    constexpr size_t kCount = sizeof...(Params);
    return bridge::call_method<Object, kCount + 1>(
        env, info, JsClass<Object>::info,
        [env](std::shared_ptr<Object> object, auto& args) -> napi::HostResult<bridge::Prepared<T>> {
          ORVANE_TRY(auto values, convert_arguments<Params...>(env, args.data(), std::index_sequence_for<Params...>{}));
          return prepare_call<T>(env, *object, args[kCount], [&](client::Call call) {
            return std::apply(
                [&](Params&... value) {
                  return client::in_turn(std::move(object), std::move(call), Operation, std::move(value)...);
                },
                values);
          });
        },
        start_on);
  }
};

// A method that takes its object itself (close): it manages its turn.
template <auto Operation, runtime::StartOn start_on, class Object, class T, class... Params>
struct BoundMethod<Operation, start_on, runtime::Task<Outcome<T>> (*)(std::shared_ptr<Object>, Params...)> {
  static napi_value call(napi_env env, napi_callback_info info) {
    return bridge::call_method<Object, sizeof...(Params)>(
        env, info, JsClass<Object>::info,
        [env](std::shared_ptr<Object> object, auto& args) -> napi::HostResult<bridge::Routine<T>> {
          ORVANE_TRY(auto values, convert_arguments<Params...>(env, args.data(), std::index_sequence_for<Params...>{}));
          return std::apply([&](Params&... value) { return Operation(std::move(object), std::move(value)...); },
                            values);
        },
        start_on);
  }
};

// A method that takes its object itself and the call (commit, rollback): it
// decides on this thread whether the object takes the call and manages its
// turn; its last argument may be the call's options.
template <auto Operation, runtime::StartOn start_on, class Object, class T, class... Params>
struct BoundMethod<Operation, start_on,
                   runtime::Task<Outcome<T>> (*)(std::shared_ptr<Object>, client::Call, Params...)> {
  static napi_value call(napi_env env, napi_callback_info info) {
    constexpr size_t kCount = sizeof...(Params);
    return bridge::call_method<Object, kCount + 1>(
        env, info, JsClass<Object>::info,
        [env](std::shared_ptr<Object> object, auto& args) -> napi::HostResult<bridge::Prepared<T>> {
          ORVANE_TRY(auto values, convert_arguments<Params...>(env, args.data(), std::index_sequence_for<Params...>{}));
          return prepare_call<T>(env, *object, args[kCount], [&](client::Call call) {
            return std::apply(
                [&](Params&... value) { return Operation(std::move(object), std::move(call), std::move(value)...); },
                values);
          });
        },
        start_on);
  }
};

template <auto Routine, class Signature = decltype(Routine)>
struct BoundFunction;

template <auto Routine, class T, class... Params>
struct BoundFunction<Routine, runtime::Task<Outcome<T>> (*)(Params...)> {
  static napi_value call(napi_env env, napi_callback_info info) {
    return bridge::call_function<sizeof...(Params)>(env, info, [env](auto& args) -> napi::HostResult<bridge::Routine<T>> {
      ORVANE_TRY(auto values, convert_arguments<Params...>(env, args.data(), std::index_sequence_for<Params...>{}));
      return std::apply([](Params&... value) { return Routine(std::move(value)...); }, values);
    });
  }
};

}  // namespace detail

// `Operation`: runtime::Task<Outcome<T>> (*)(Object&, Params...), run in the
// receiver's turn, or (std::shared_ptr<Object>, Params...), which runs as it
// is, or (std::shared_ptr<Object>, client::Call, Params...), which runs as it
// is with the call. `start_on`: see runtime::StartOn; a method's routine
// starts on the JavaScript thread, where it takes its turn and sends its
// first request (or finds it must wait), and goes on to the pool at its
// first wait (on the pool from the start while many calls are pending:
// bridge::start). So whatever a call must decide when it is made (its place
// in line, refusing it, a close) is done by the operation itself, as a plain
// function, before it returns the routine.
template <auto Operation, runtime::StartOn start_on = runtime::StartOn::caller>
inline constexpr napi_callback method = &detail::BoundMethod<Operation, start_on>::call;

// `Routine`: runtime::Task<Outcome<T>> (*)(Params...), a function without
// a receiver.
template <auto Routine>
inline constexpr napi_callback function = &detail::BoundFunction<Routine>::call;

}  // namespace orvane::addon
