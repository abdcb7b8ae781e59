// Conversion of prepared-statement parameters, which the methods of more
// than one class take: the text pairs of preparedQuery, and the typed
// parameters of a PreparedStatement's executions.
#pragma once

#include <node_api.h>

#include "addon/arguments.h"
#include "arrow/cast/parameter_value.h"
#include "client/requests.h"

namespace orvane::addon {

// A [name, value] pair; elements past the second are ignored.
template <>
struct FromJs<client::Parameter> {
  static napi::HostResult<client::Parameter> convert(napi_env env, napi_value value) {
    ORVANE_TRY(auto pair, napi::to_array(env, value));
    if (pair.size() < 2) return fail(napi::HostError{napi_invalid_arg, "Array length < 2"});
    ORVANE_TRY(auto name, napi::to_string(env, pair[0]));
    ORVANE_TRY(auto text, napi::to_string(env, pair[1]));
    return client::Parameter{std::move(name), std::move(text)};
  }
};

// One typed value: string, number, bigint, boolean, null or undefined,
// Date, Buffer or Uint8Array, or an array of these (nested up to 32 deep).
// Anything else throws (InvalidArg) naming the value.
template <>
struct FromJs<ParameterValue> {
  static napi::HostResult<ParameterValue> convert(napi_env env, napi_value value);
};

// The parameters of a PreparedStatement's executions: undefined or null
// (none); [name, text] pairs as preparedQuery takes them (an array whose
// every element is an array starting with two strings); any other array
// (one row of typed values by position); a plain object (one row by name:
// its own enumerable string keys); what parameterRows() made (several rows,
// all of one form and size; rows by name all with the same keys); or a
// Buffer or Uint8Array holding an Arrow IPC stream (sent as it is). Shapes
// that fit none throw (InvalidArg), as do values of no parameter type.
template <>
struct FromJs<client::TypedParameters> {
  static napi::HostResult<client::TypedParameters> convert(napi_env env, napi_value value);
};

// parameterRows(rows): a frozen object { rows } (a copy of the array) that
// the executions take as several rows at once. Throws unless `rows` is an
// array.
napi_value parameter_rows(napi_env env, napi_callback_info info);

}  // namespace orvane::addon
