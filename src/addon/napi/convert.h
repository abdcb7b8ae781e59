// Converters from JavaScript values to native ones, with the module's
// conversion messages. All run on the JavaScript thread.
#pragma once

#include <node_api.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addon/napi/host_error.h"

namespace orvane::napi {

// A JavaScript string only, as UTF-8. Anything else fails with the host's
// status (StringExpected) and a reason that names the value.
HostResult<std::string> to_string(napi_env env, napi_value value);

// A JavaScript boolean only (BooleanExpected otherwise).
HostResult<bool> to_bool(napi_env env, napi_value value);

// A JavaScript number, taken modulo 2^32 as the host's uint32 conversion
// does, that must then fit 16 bits.
HostResult<uint16_t> to_port(napi_env env, napi_value value);

// A JavaScript number that is finite and not negative, as whole
// milliseconds (rounded up).
HostResult<std::chrono::milliseconds> to_milliseconds(napi_env env, napi_value value);

// A JavaScript number that is a whole number from `lowest` to `highest`.
HostResult<double> to_integer(napi_env env, napi_value value, double lowest, double highest);

// The elements of an array, in index order; holes read as undefined.
HostResult<std::vector<napi_value>> to_array(napi_env env, napi_value value);

// An object's own enumerable string keys (numbers as strings), in the
// object's order; `what` names them in the failure ("parameters").
HostResult<std::vector<napi_value>> own_keys(napi_env env, napi_value object, const std::string& what);

// A plain object's (not an array's) own enumerable string-keyed properties,
// in the object's order, leaving out those whose value is undefined. `into`
// names what the object was to become in the failure for anything else
// ("session options"); `what` names its keys as for own_keys.
HostResult<std::vector<std::pair<std::string, napi_value>>> defined_properties(napi_env env, napi_value object,
                                                                               const std::string& into,
                                                                               const std::string& what);

// "number 42", "string \"x\"", "object {\"a\":1}", "function f", "undefined".
std::string describe_value(napi_env env, napi_value value);

// Reads one named property. Empty optional when the value is undefined (the
// field is absent); null is present. Fails when the object has no
// properties at all (undefined or null receiver).
HostResult<std::optional<napi_value>> read_field(napi_env env, napi_value object, const char* field);

HostError missing_field(const char* field);

// Reads `field` of `record` and converts it with `convert`; a failure of the
// read or of the conversion gets the " on Record.field" suffix.
template <class Convert>
auto read_optional(napi_env env, napi_value object, const char* record, const char* field, Convert convert)
    -> HostResult<std::optional<typename decltype(convert(env, napi_value{}))::value_type>> {
  using T = typename decltype(convert(env, napi_value{}))::value_type;
  auto raw = read_field(env, object, field);
  if (!raw.ok()) return fail(std::move(raw).error().on(record, field));
  if (!raw->has_value()) return std::optional<T>{};
  auto converted = convert(env, **raw);
  if (!converted.ok()) return fail(std::move(converted).error().on(record, field));
  return std::optional<T>(std::move(converted).value());
}

template <class Convert>
auto read_required(napi_env env, napi_value object, const char* record, const char* field, Convert convert)
    -> HostResult<typename decltype(convert(env, napi_value{}))::value_type> {
  auto value = read_optional(env, object, record, field, convert);
  if (!value.ok()) return fail(std::move(value).error());
  if (!value->has_value()) return fail(missing_field(field));
  return std::move(**value);
}

}  // namespace orvane::napi
