// How JavaScript arguments become the native values that operations take.
//
// FromJs<T>::convert reads one value as a T, with the module's conversion
// messages; the generic forms are here (strings, booleans, arrays), and each
// class's binding file specializes FromJs for the records and lists its own
// methods take. read_record reads an options object field by field, in the
// order given, each failure suffixed " on Record.field".
#pragma once

#include <node_api.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "addon/napi/convert.h"
#include "addon/napi/host_error.h"

namespace orvane::addon {

template <class T>
struct FromJs;

template <>
struct FromJs<std::string> {
  static napi::HostResult<std::string> convert(napi_env env, napi_value value) { return napi::to_string(env, value); }
};

template <>
struct FromJs<bool> {
  static napi::HostResult<bool> convert(napi_env env, napi_value value) { return napi::to_bool(env, value); }
};

// A number of milliseconds, finite and not negative; a fraction is rounded
// up, so that only 0 means 0 (which the options read as "no limit").
template <>
struct FromJs<std::chrono::milliseconds> {
  static napi::HostResult<std::chrono::milliseconds> convert(napi_env env, napi_value value) {
    return napi::to_milliseconds(env, value);
  }
};

// Whole numbers of a range, converted only when they are exactly such a
// number (no rounding, no wrapping).
template <>
struct FromJs<uint32_t> {
  static napi::HostResult<uint32_t> convert(napi_env env, napi_value value) {
    ORVANE_TRY(auto number, napi::to_integer(env, value, 0, 4294967295.0));
    return static_cast<uint32_t>(number);
  }
};

template <>
struct FromJs<int32_t> {
  static napi::HostResult<int32_t> convert(napi_env env, napi_value value) {
    ORVANE_TRY(auto number, napi::to_integer(env, value, -2147483648.0, 2147483647.0));
    return static_cast<int32_t>(number);
  }
};

// An optional argument: undefined is none.
template <class T>
struct FromJs<std::optional<T>> {
  static napi::HostResult<std::optional<T>> convert(napi_env env, napi_value value) {
    napi_valuetype type;
    if (napi_typeof(env, value, &type) == napi_ok && type == napi_undefined) return std::optional<T>();
    ORVANE_TRY(auto converted, FromJs<T>::convert(env, value));
    return std::optional<T>(std::move(converted));
  }
};

// Any value, as it is (an AbortSignal, which the bridge checks itself).
template <>
struct FromJs<napi_value> {
  static napi::HostResult<napi_value> convert(napi_env, napi_value value) { return value; }
};

// An array, element by element in index order; the first failing element's
// failure is the array's.
template <class T>
struct FromJs<std::vector<T>> {
  static napi::HostResult<std::vector<T>> convert(napi_env env, napi_value value) {
    ORVANE_TRY(auto elements, napi::to_array(env, value));
    std::vector<T> converted;
    converted.reserve(elements.size());
    for (napi_value element : elements) {
      ORVANE_TRY(auto one, FromJs<T>::convert(env, element));
      converted.push_back(std::move(one));
    }
    return converted;
  }
};

template <class T>
napi::HostResult<T> from_js(napi_env env, napi_value value) {
  return FromJs<T>::convert(env, value);
}

// One field of a record: its JavaScript name, the member it fills and the
// converter of its value. A std::optional member is an optional field (absent
// when undefined); any other member is required.
template <class Record, class Member, class Value>
struct Field {
  const char* name;
  Member Record::*member;
  napi::HostResult<Value> (*convert)(napi_env, napi_value);
};

namespace detail {
template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};
}  // namespace detail

template <class Record, class Member>
auto field(const char* name, Member Record::*member) {
  using Value = typename detail::Unwrapped<Member>::type;
  return Field<Record, Member, Value>{name, member, &from_js<Value>};
}

template <class Record, class Member, class Value>
auto field(const char* name, Member Record::*member, napi::HostResult<Value> (*convert)(napi_env, napi_value)) {
  return Field<Record, Member, Value>{name, member, convert};
}

template <class Record, class... Members, class... Values>
napi::HostResult<Record> read_record(napi_env env, napi_value object, const char* record_name,
                                     const Field<Record, Members, Values>&... fields) {
  Record record{};
  std::optional<napi::HostError> failure;
  const auto read_one = [&](const auto& field) {
    if (failure) return;
    using Member = std::remove_reference_t<decltype(record.*(field.member))>;
    auto value = [&] {
      if constexpr (std::is_same_v<Member, typename detail::Unwrapped<Member>::type>) {
        return napi::read_required(env, object, record_name, field.name, field.convert);
      } else {
        return napi::read_optional(env, object, record_name, field.name, field.convert);
      }
    }();
    if (!value.ok()) {
      failure = std::move(value).error();
      return;
    }
    record.*(field.member) = std::move(value).value();
  };
  (read_one(fields), ...);
  if (failure) return fail(std::move(*failure));
  return record;
}

}  // namespace orvane::addon
