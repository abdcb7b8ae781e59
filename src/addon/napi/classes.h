// The module's JavaScript classes and how it makes their objects.
//
// JavaScript cannot construct any of them: the constructor throws unless
// this thread's construction flag is set, which only `create_instance` does.
// Each object carries its class's type tag, so a method called on an object
// of another class (or on any foreign object) is refused instead of
// reinterpreting its native pointer.
#pragma once

#include <node_api.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "addon/napi/host_error.h"

namespace orvane::bridge::detail {
class SettleChannel;
}

namespace orvane::napi {

struct ClassInfo {
  const char* name;   // "Orvane", "FeedQuery"
  napi_type_tag tag;  // distinguishes the native object behind it
};

// Per-environment state: the class registry (constructor references, count
// 1, by class name), the receiver holds of pending calls and the channel
// that settles their Promises (made by the first call, see
// addon/bridge/call.h). Lives as the environment's instance data, whose
// finalizer deletes every reference left.
struct EnvironmentState {
  std::map<std::string, napi_ref> constructors;
  std::set<napi_ref> receiver_holds;
  std::shared_ptr<bridge::detail::SettleChannel> settle_channel;
};

EnvironmentState* environment_state(napi_env env);

// Defines the class with its prototype methods (writable, enumerable,
// configurable), registers its constructor and returns it.
HostResult<napi_value> define_class(napi_env env, const ClassInfo& info,
                                    const napi_property_descriptor* methods, size_t method_count);

// Wraps `native` (a heap shared_ptr, freed by the finalizer) in a new object
// of the class. On failure `native` is released.
template <class Native>
HostResult<napi_value> create_instance(napi_env env, const ClassInfo& info, std::shared_ptr<Native> native);

// The native object behind `value`, if it is an object of this class.
template <class Native>
HostResult<std::shared_ptr<Native>> unwrap(napi_env env, napi_value value, const ClassInfo& info);

namespace detail {
HostResult<napi_value> construct(napi_env env, const ClassInfo& info);
HostResult<void*> unwrap_tagged(napi_env env, napi_value value, const ClassInfo& info);
HostResult<Unit> attach(napi_env env, napi_value object, const ClassInfo& info, void* native,
                        napi_finalize finalize);
}  // namespace detail

template <class Native>
HostResult<napi_value> create_instance(napi_env env, const ClassInfo& info, std::shared_ptr<Native> native) {
  auto object = detail::construct(env, info);
  if (!object.ok()) return object;
  auto* holder = new std::shared_ptr<Native>(std::move(native));
  auto attached = detail::attach(env, *object, info, holder, [](napi_env, void* data, void*) {
    delete static_cast<std::shared_ptr<Native>*>(data);
  });
  if (!attached.ok()) {
    delete holder;
    return fail(std::move(attached).error());
  }
  return object;
}

template <class Native>
HostResult<std::shared_ptr<Native>> unwrap(napi_env env, napi_value value, const ClassInfo& info) {
  auto raw = detail::unwrap_tagged(env, value, info);
  if (!raw.ok()) return fail(std::move(raw).error());
  return *static_cast<std::shared_ptr<Native>*>(*raw);
}

}  // namespace orvane::napi
