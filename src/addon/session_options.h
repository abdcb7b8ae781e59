// The argument of setSessionOptions: a plain object whose own enumerable
// string keys name the options. A value is a string, a boolean, a number
// (sent as a double), a bigint (sent as a 64-bit integer), an array of
// strings, or null (asks the server to remove the option); an undefined
// value leaves the option out, as an absent field would.
#pragma once

#include "addon/arguments.h"
#include "client/session.h"

namespace orvane::addon {

template <>
struct FromJs<client::SessionOptions> {
  // Failures name the option: "Cannot convert symbol to a session option
  // value on SessionOptions.name".
  static napi::HostResult<client::SessionOptions> convert(napi_env env, napi_value value);
};

}  // namespace orvane::addon
