// How a routine's value becomes a JavaScript value, on the JavaScript thread.
// One overload of `to_js` per result type; the bridge picks it by type.
#pragma once

#include <node_api.h>

#include <memory>
#include <optional>

#include "addon/js_class.h"
#include "addon/napi/host_error.h"
#include "client/session.h"
#include "memory/owned_bytes.h"

namespace orvane::bridge {

// Non-empty bytes become an external Buffer over the same memory (freed by
// its finalizer); where the host forbids external buffers they are copied
// and freed at once; empty bytes become a fresh zero-length Buffer. Up to
// kCopiedBytes (a small cursor step, a tiny answer) are copied into a plain
// Buffer too: copying them costs less than an external Buffer's finalizer,
// which the JavaScript thread runs in a callback of its own once V8 has
// collected the Buffer.
napi::HostResult<napi_value> to_js(napi_env env, OwnedBytes bytes);
inline constexpr size_t kCopiedBytes = size_t{16} << 10;

// undefined, for routines that yield nothing.
napi::HostResult<napi_value> to_js(napi_env env, Unit);

// A Buffer, or null for nothing.
napi::HostResult<napi_value> to_js(napi_env env, std::optional<OwnedBytes> bytes);

// A number: counts (exact up to 2^53, which the routines check).
napi::HostResult<napi_value> to_js(napi_env env, int64_t number);

// A new object of the JavaScript class that stands for Native (a client, a
// cursor), owning `native`.
template <class Native>
napi::HostResult<napi_value> to_js(napi_env env, std::shared_ptr<Native> native) {
  return napi::create_instance(env, addon::JsClass<Native>::info, std::move(native));
}

// Session options. Objects made from the server's option names hold them as
// own properties (a name such as "__proto__" stays a name).
//
// Options by name: string, boolean, bigint (64-bit integer), number
// (double), array of strings, or null for an option without a value.
napi::HostResult<napi_value> to_js(napi_env env, client::SessionOptions options);
// { errors: { name: "INVALID_NAME" | "INVALID_VALUE" | "ERROR" | "UNSPECIFIED" } }
napi::HostResult<napi_value> to_js(napi_env env, client::SessionOptionErrors result);
// { status: "CLOSED" | "CLOSING" | "NOT_CLOSEABLE" | "UNSPECIFIED" }
napi::HostResult<napi_value> to_js(napi_env env, client::SessionClosing result);

}  // namespace orvane::bridge
