#include "addon/session_options.h"

namespace orvane::addon {
namespace {

constexpr const char* kRecord = "SessionOptions";

napi::HostResult<client::SessionOptionValue> to_value(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (const napi_status status = napi_typeof(env, value, &type); status != napi_ok) {
    return fail(napi::HostError{status, "Failed to get the type of a session option value"});
  }
  switch (type) {
    case napi_null: return client::SessionOptionValue{};
    case napi_string: {
      ORVANE_TRY(auto text, napi::to_string(env, value));
      return client::SessionOptionValue{std::move(text)};
    }
    case napi_boolean: {
      ORVANE_TRY(bool flag, napi::to_bool(env, value));
      return client::SessionOptionValue{flag};
    }
    case napi_number: {
      double number = 0;
      if (const napi_status status = napi_get_value_double(env, value, &number); status != napi_ok) {
        return fail(napi::HostError{status, "Failed to read a number"});
      }
      return client::SessionOptionValue{number};
    }
    case napi_bigint: {
      int64_t integer = 0;
      bool lossless = false;
      if (const napi_status status = napi_get_value_bigint_int64(env, value, &integer, &lossless);
          status != napi_ok) {
        return fail(napi::HostError{status, "Failed to read a bigint"});
      }
      if (!lossless) {
        return fail(napi::HostError{napi_generic_failure,
                                    "The " + napi::describe_value(env, value) + " does not fit in 64 bits"});
      }
      return client::SessionOptionValue{integer};
    }
    case napi_object: {
      bool is_array = false;
      napi_is_array(env, value, &is_array);
      if (!is_array) break;
      ORVANE_TRY(auto list, from_js<std::vector<std::string>>(env, value));
      return client::SessionOptionValue{std::move(list)};
    }
    default: break;
  }
  return fail(napi::HostError{napi_invalid_arg,
                              "Cannot convert " + napi::describe_value(env, value) + " to a session option value"});
}

}  // namespace

napi::HostResult<client::SessionOptions> FromJs<client::SessionOptions>::convert(napi_env env, napi_value value) {
  ORVANE_TRY(auto properties, napi::defined_properties(env, value, "session options", "session options"));
  client::SessionOptions options;
  options.reserve(properties.size());
  for (auto& [name, raw] : properties) {
    auto converted = to_value(env, raw);
    if (!converted.ok()) return fail(std::move(converted).error().on(kRecord, name));
    options.push_back({std::move(name), std::move(converted).value()});
  }
  return options;
}

}  // namespace orvane::addon
