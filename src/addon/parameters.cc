#include "addon/parameters.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::addon {
namespace {

// Marks the objects parameterRows() makes; no other value can carry it.
constexpr napi_type_tag kRowsTag{0x726f77735f6f7276ULL, 0x8c1d5e27a4f90b63ULL};
constexpr int kDeepestList = 32;

napi::HostError invalid(std::string reason) { return {napi_invalid_arg, std::move(reason)}; }

napi::HostResult<napi_valuetype> type_of(napi_env env, napi_value value) {
  napi_valuetype type;
  if (const napi_status status = napi_typeof(env, value, &type); status != napi_ok) {
    return fail(napi::HostError{status, "Failed to get the type of a parameter"});
  }
  return type;
}

template <class Check>
napi::HostResult<bool> check(napi_env env, napi_value value, Check is) {
  bool result = false;
  if (const napi_status status = is(env, value, &result); status != napi_ok) {
    return fail(napi::HostError{status, "Failed to check the kind of a parameter"});
  }
  return result;
}

napi::HostResult<ParameterValue> bigint_value(napi_env env, napi_value value) {
  int sign = 0;
  size_t count = 0;
  if (const napi_status status = napi_get_value_bigint_words(env, value, nullptr, &count, nullptr);
      status != napi_ok) {
    return fail(napi::HostError{status, "Failed to read a bigint"});
  }
  std::vector<uint64_t> words(count);
  if (const napi_status status = napi_get_value_bigint_words(env, value, &sign, &count, words.data());
      status != napi_ok) {
    return fail(napi::HostError{status, "Failed to read a bigint"});
  }
  return ParameterValue::of_bigint(sign != 0, std::move(words));
}

// The bytes of a Uint8Array (a Buffer is one); other typed arrays are
// refused rather than read as their bytes.
napi::HostResult<std::vector<uint8_t>> bytes_of(napi_env env, napi_value value) {
  void* data = nullptr;
  size_t length = 0;
  napi_typedarray_type type;
  napi_value array_buffer;
  size_t offset = 0;
  if (const napi_status status = napi_get_typedarray_info(env, value, &type, &length, &data, &array_buffer, &offset);
      status != napi_ok) {
    return fail(napi::HostError{status, "Failed to read a typed array"});
  }
  if (type != napi_uint8_array) {
    return fail(invalid("Cannot bind " + napi::describe_value(env, value) +
                        " as a parameter: of the typed arrays only Uint8Array holds bytes"));
  }
  const auto* begin = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(begin, begin + length);
}

napi::HostResult<ParameterValue> convert_value(napi_env env, napi_value value, int depth);

napi::HostResult<ParameterValue> object_value(napi_env env, napi_value value, int depth) {
  ORVANE_TRY(const bool array, check(env, value, napi_is_array));
  if (array) {
    if (depth >= kDeepestList) return fail(invalid("Cannot bind arrays nested deeper than 32 levels"));
    ORVANE_TRY(auto elements, napi::to_array(env, value));
    std::vector<ParameterValue> items;
    items.reserve(elements.size());
    for (napi_value element : elements) {
      ORVANE_TRY(auto item, convert_value(env, element, depth + 1));
      items.push_back(std::move(item));
    }
    return ParameterValue::of_list(std::move(items));
  }
  ORVANE_TRY(const bool date, check(env, value, napi_is_date));
  if (date) {
    double millis = 0;
    if (const napi_status status = napi_get_date_value(env, value, &millis); status != napi_ok) {
      return fail(napi::HostError{status, "Failed to read a Date"});
    }
    return ParameterValue::of_date(millis);
  }
  ORVANE_TRY(const bool typed_array, check(env, value, napi_is_typedarray));
  if (typed_array) {
    ORVANE_TRY(auto bytes, bytes_of(env, value));
    return ParameterValue::of_bytes(std::move(bytes));
  }
  return fail(invalid("Cannot bind " + napi::describe_value(env, value) + " as a parameter"));
}

napi::HostResult<ParameterValue> convert_value(napi_env env, napi_value value, int depth) {
  ORVANE_TRY(const napi_valuetype type, type_of(env, value));
  switch (type) {
    case napi_undefined:
    case napi_null: return ParameterValue::null();
    case napi_boolean: {
      ORVANE_TRY(const bool flag, napi::to_bool(env, value));
      return ParameterValue::of_boolean(flag);
    }
    case napi_number: {
      double number = 0;
      if (const napi_status status = napi_get_value_double(env, value, &number); status != napi_ok) {
        return fail(napi::HostError{status, "Failed to read a number"});
      }
      return ParameterValue::of_number(number);
    }
    case napi_string: {
      ORVANE_TRY(auto text, napi::to_string(env, value));
      return ParameterValue::of_string(std::move(text));
    }
    case napi_bigint: return bigint_value(env, value);
    case napi_object: return object_value(env, value, depth);
    default: return fail(invalid("Cannot bind " + napi::describe_value(env, value) + " as a parameter"));
  }
}

// Own enumerable string keys, in the object's order.
napi::HostResult<std::vector<std::string>> own_keys(napi_env env, napi_value object) {
  ORVANE_TRY(auto keys, napi::own_keys(env, object, "parameters"));
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (napi_value key : keys) {
    ORVANE_TRY(auto name, napi::to_string(env, key));
    names.push_back(std::move(name));
  }
  return names;
}

// A plain object: made by a literal or Object.create(null), not a class
// instance (a Map would otherwise read as a row of no parameters).
napi::HostResult<bool> is_plain_object(napi_env env, napi_value value) {
  ORVANE_TRY(const napi_valuetype type, type_of(env, value));
  if (type != napi_object) return false;
  napi_value prototype, global, object_class, object_prototype;
  if (napi_get_prototype(env, value, &prototype) != napi_ok || napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Object", &object_class) != napi_ok ||
      napi_get_named_property(env, object_class, "prototype", &object_prototype) != napi_ok) {
    return fail(napi::HostError{napi_generic_failure, "Failed to check the prototype of parameters"});
  }
  ORVANE_TRY(const napi_valuetype prototype_type, type_of(env, prototype));
  if (prototype_type == napi_null) return true;
  bool same = false;
  if (napi_strict_equals(env, prototype, object_prototype, &same) != napi_ok) {
    return fail(napi::HostError{napi_generic_failure, "Failed to check the prototype of parameters"});
  }
  return same;
}

std::string where(size_t row, bool several) {
  return several ? " of row " + std::to_string(row + 1) : std::string();
}

napi::HostResult<std::vector<ParameterValue>> positional_row(napi_env env, napi_value row, size_t index,
                                                             bool several) {
  ORVANE_TRY(auto elements, napi::to_array(env, row));
  std::vector<ParameterValue> values;
  values.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    auto value = convert_value(env, elements[i], 0);
    if (!value.ok()) {
      napi::HostError error = std::move(value).error();
      error.reason += " on parameter " + std::to_string(i + 1) + where(index, several);
      return fail(std::move(error));
    }
    values.push_back(std::move(value).value());
  }
  return values;
}

napi::HostResult<std::vector<ParameterValue>> named_row(napi_env env, napi_value row,
                                                        const std::vector<std::string>& names, size_t index,
                                                        bool several) {
  std::vector<ParameterValue> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    // By a string value rather than a C string: a name may hold a NUL.
    napi_value key, element;
    if (napi_create_string_utf8(env, name.data(), name.size(), &key) != napi_ok ||
        napi_get_property(env, row, key, &element) != napi_ok) {
      return fail(napi::HostError{napi_generic_failure, "Failed to read parameter \"" + name + "\""});
    }
    auto value = convert_value(env, element, 0);
    if (!value.ok()) {
      napi::HostError error = std::move(value).error();
      error.reason += " on parameter \"" + name + "\"" + where(index, several);
      return fail(std::move(error));
    }
    values.push_back(std::move(value).value());
  }
  return values;
}

napi::HostResult<bool> is_rows(napi_env env, napi_value value) {
  ORVANE_TRY(const napi_valuetype type, type_of(env, value));
  if (type != napi_object) return false;
  bool tagged = false;
  if (const napi_status status = napi_check_object_type_tag(env, value, &kRowsTag, &tagged); status != napi_ok) {
    return fail(napi::HostError{status, "Failed to check for parameter rows"});
  }
  return tagged;
}

// [name, text] pairs, as preparedQuery takes them: a list whose every
// element is an array starting with two strings.
napi::HostResult<bool> is_text_pairs(napi_env env, const std::vector<napi_value>& elements) {
  if (elements.empty()) return false;
  for (napi_value element : elements) {
    ORVANE_TRY(const bool array, check(env, element, napi_is_array));
    if (!array) return false;
    ORVANE_TRY(auto pair, napi::to_array(env, element));
    if (pair.size() < 2) return false;
    for (size_t i = 0; i < 2; ++i) {
      ORVANE_TRY(const napi_valuetype type, type_of(env, pair[i]));
      if (type != napi_string) return false;
    }
  }
  return true;
}

napi::HostResult<client::TypedParameters> several_rows(napi_env env, napi_value value) {
  napi_value rows_value;
  if (const napi_status status = napi_get_named_property(env, value, "rows", &rows_value); status != napi_ok) {
    return fail(napi::HostError{status, "Failed to read the parameter rows"});
  }
  ORVANE_TRY(auto rows, napi::to_array(env, rows_value));
  if (rows.empty()) return fail(invalid("parameterRows() needs at least one row"));
  client::TypedParameters params;
  params.several = true;
  params.rows.clear();
  ORVANE_TRY(const bool first_positional, check(env, rows[0], napi_is_array));
  ORVANE_TRY(const bool first_named, is_plain_object(env, rows[0]));
  if (!first_positional && !first_named) {
    return fail(invalid("Cannot convert " + napi::describe_value(env, rows[0]) +
                        " to a row of parameters: give an array or a plain object"));
  }
  params.named = first_named;
  if (params.named) {
    ORVANE_TRY(params.names, own_keys(env, rows[0]));
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    ORVANE_TRY(const bool positional, check(env, rows[r], napi_is_array));
    ORVANE_TRY(const bool named, is_plain_object(env, rows[r]));
    if (params.named ? !named : !positional) {
      return fail(invalid("Row " + std::to_string(r + 1) + " of the parameter rows is not " +
                          (params.named ? "a plain object, as row 1 is" : "an array, as row 1 is")));
    }
    if (params.named) {
      ORVANE_TRY(auto keys, own_keys(env, rows[r]));
      std::vector<std::string> sorted_keys = keys;
      std::vector<std::string> sorted_names = params.names;
      std::sort(sorted_keys.begin(), sorted_keys.end());
      std::sort(sorted_names.begin(), sorted_names.end());
      if (sorted_keys != sorted_names) {
        return fail(invalid("Row " + std::to_string(r + 1) + " of the parameter rows names other parameters than row 1"));
      }
      ORVANE_TRY(auto values, named_row(env, rows[r], params.names, r, true));
      params.rows.push_back(std::move(values));
    } else {
      ORVANE_TRY(auto values, positional_row(env, rows[r], r, true));
      if (!params.rows.empty() && values.size() != params.rows.front().size()) {
        return fail(invalid("Row " + std::to_string(r + 1) + " of the parameter rows has " +
                            std::to_string(values.size()) + " values, row 1 has " +
                            std::to_string(params.rows.front().size())));
      }
      params.rows.push_back(std::move(values));
    }
  }
  return params;
}

}  // namespace

napi::HostResult<ParameterValue> FromJs<ParameterValue>::convert(napi_env env, napi_value value) {
  return convert_value(env, value, 0);
}

napi::HostResult<client::TypedParameters> FromJs<client::TypedParameters>::convert(napi_env env, napi_value value) {
  ORVANE_TRY(const napi_valuetype type, type_of(env, value));
  client::TypedParameters params;
  if (type == napi_undefined || type == napi_null) return params;
  ORVANE_TRY(const bool rows, is_rows(env, value));
  if (rows) return several_rows(env, value);
  ORVANE_TRY(const bool positional, check(env, value, napi_is_array));
  if (positional) {
    ORVANE_TRY(auto elements, napi::to_array(env, value));
    ORVANE_TRY(const bool pairs, is_text_pairs(env, elements));
    if (pairs) {
      ORVANE_TRY(params.text_pairs, FromJs<client::ParameterList>::convert(env, value));
      return params;
    }
    ORVANE_TRY(params.rows.front(), positional_row(env, value, 0, false));
    return params;
  }
  ORVANE_TRY(const bool typed_array, check(env, value, napi_is_typedarray));
  if (typed_array) {
    ORVANE_TRY(params.arrow_stream, bytes_of(env, value));
    return params;
  }
  ORVANE_TRY(const bool named, is_plain_object(env, value));
  if (!named) {
    return fail(invalid("Cannot convert " + napi::describe_value(env, value) +
                        " to parameters: give an array, a plain object, parameterRows(...) or an Arrow IPC stream"));
  }
  params.named = true;
  ORVANE_TRY(params.names, own_keys(env, value));
  ORVANE_TRY(params.rows.front(), named_row(env, value, params.names, 0, false));
  return params;
}

napi_value parameter_rows(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) return nullptr;
  if (argc < 1) {
    napi_get_undefined(env, &argv[0]);
  }
  auto rows = napi::to_array(env, argv[0]);
  if (!rows.ok()) {
    return napi::throw_error(env, invalid("parameterRows() takes an array of rows, not " +
                                          napi::describe_value(env, argv[0])));
  }
  napi_value copy, object;
  if (napi_create_array_with_length(env, rows->size(), &copy) != napi_ok) return nullptr;
  for (uint32_t i = 0; i < rows->size(); ++i) {
    if (napi_set_element(env, copy, i, (*rows)[i]) != napi_ok) return nullptr;
  }
  if (napi_create_object(env, &object) != napi_ok || napi_set_named_property(env, object, "rows", copy) != napi_ok ||
      napi_object_freeze(env, copy) != napi_ok || napi_type_tag_object(env, object, &kRowsTag) != napi_ok ||
      napi_object_freeze(env, object) != napi_ok) {
    return napi::throw_error(env, {napi_generic_failure, "Failed to make the parameter rows"});
  }
  return object;
}

}  // namespace orvane::addon
