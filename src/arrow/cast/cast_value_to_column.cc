#include "arrow/cast/cast_value_to_column.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "arrow/cast/cast_text_to_column.h"
#include "arrow/cast/civil_calendar.h"
#include "arrow/cast/number_text.h"
#include "arrow/cast/parse_decimal.h"
#include "arrow/cast/parse_number.h"
#include "arrow/concatenate.h"
#include "arrow/debug_notation.h"
#include "arrow/list_value.h"

namespace orvane {
namespace {

using arrow::DataType;
using arrow::LocalArray;
using arrow::TypeId;
using Kind = ParameterValue::Kind;
using Int128 = __int128;

constexpr int64_t kMillisPerDay = 86'400'000;

template <class T>
std::vector<uint8_t> little_endian(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

template <class T>
Result<LocalArray, ArrowError> fixed(const DataType& type, T value) {
  return arrow::fixed_width_value(type, little_endian(value));
}

ArrowError cannot_bind(const ParameterValue& value, const DataType& type) {
  return ArrowError::cast(describe_parameter_value(value) + " cannot be bound as " + arrow::debug_notation(type));
}

ArrowError out_of_range(const ParameterValue& value, const DataType& type) {
  return ArrowError::invalid_argument(describe_parameter_value(value) + " is out of range of " +
                                      arrow::debug_notation(type));
}

// The integer a number or bigint stands for, when it is one that fits 128
// bits; the reason it is none otherwise.
Result<Int128, ArrowError> whole_number(const ParameterValue& value, const DataType& type) {
  if (value.kind == Kind::number) {
    const double n = value.number;
    if (!std::isfinite(n) || std::trunc(n) != n) {
      return fail(ArrowError::invalid_argument(describe_parameter_value(value) + " is not an integer, which " +
                                               arrow::debug_notation(type) + " needs"));
    }
    // Every finite double below 2^127 in magnitude converts exactly.
    if (std::fabs(n) >= 0x1p127) return fail(out_of_range(value, type));
    return static_cast<Int128>(n);
  }
  if (value.words.size() > 2 || (value.words.size() == 2 && (value.words[1] >> 63) != 0)) {
    return fail(out_of_range(value, type));
  }
  unsigned __int128 magnitude = 0;
  for (size_t i = value.words.size(); i-- > 0;) magnitude = (magnitude << 64) | value.words[i];
  const auto signed_magnitude = static_cast<Int128>(magnitude);
  return value.boolean ? -signed_magnitude : signed_magnitude;
}

// A whole number that must lie in [low, high].
Result<Int128, ArrowError> ranged(const ParameterValue& value, const DataType& type, Int128 low, Int128 high) {
  ORVANE_TRY(const Int128 n, whole_number(value, type));
  if (n < low || n > high) return fail(out_of_range(value, type));
  return n;
}

template <class T>
Result<LocalArray, ArrowError> integer_of(const ParameterValue& value, const DataType& type) {
  ORVANE_TRY(const Int128 n, ranged(value, type, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  return fixed(type, static_cast<T>(n));
}

Result<LocalArray, ArrowError> integer_column(const ParameterValue& value, const DataType& type) {
  switch (type.bit_width() * (type.is_signed() ? 1 : -1)) {
    case 8: return integer_of<int8_t>(value, type);
    case 16: return integer_of<int16_t>(value, type);
    case 32: return integer_of<int32_t>(value, type);
    case 64: return integer_of<int64_t>(value, type);
    case -8: return integer_of<uint8_t>(value, type);
    case -16: return integer_of<uint16_t>(value, type);
    case -32: return integer_of<uint32_t>(value, type);
    case -64: return integer_of<uint64_t>(value, type);
    default: return fail(cannot_bind(value, type));
  }
}

// The nearest double of a bigint; beyond 2^64 its words are rounded one by
// one, which may differ from the nearest value in the last place.
double bigint_to_double(const ParameterValue& value) {
  double magnitude = 0;
  for (size_t i = value.words.size(); i-- > 0;) magnitude = magnitude * 0x1p64 + static_cast<double>(value.words[i]);
  return value.boolean ? -magnitude : magnitude;
}

// The nearest float, infinity from halfway past the largest one on.
float nearest_float(double n) {
  constexpr double kOverflow = 0x1p128 - 0x1p103;
  if (std::isfinite(n) && std::fabs(n) >= kOverflow) {
    return n < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(n);
}

Result<LocalArray, ArrowError> float_column(const ParameterValue& value, const DataType& type) {
  const double n = value.kind == Kind::number ? value.number : bigint_to_double(value);
  switch (type.float_precision()) {
    case arrow::FloatPrecision::Half: return fixed(type, cast::half_from_double(n));
    case arrow::FloatPrecision::Single: return fixed(type, nearest_float(n));
    case arrow::FloatPrecision::Double: return fixed(type, n);
  }
  return fail(cannot_bind(value, type));
}

Result<LocalArray, ArrowError> decimal_column(const ParameterValue& value, const DataType& type) {
  const cast::DecimalKind kind{type.bit_width(), type.decimal_precision(), type.decimal_scale()};
  ORVANE_CHECK(cast::check_decimal_kind(kind));
  std::string text;
  if (value.kind == Kind::number) {
    if (!std::isfinite(value.number)) {
      return fail(ArrowError::invalid_argument(describe_parameter_value(value) + " is not a finite number, which " +
                                               arrow::debug_notation(type) + " needs"));
    }
    text = cast::plain_number_text(value.number);
  } else {
    text = cast::bigint_text(value.boolean, value.words);
  }
  auto bytes = cast::parse_decimal(text, kind);
  if (!bytes) return fail(out_of_range(value, type));
  return arrow::fixed_width_value(type, *bytes);
}

int64_t units_per_second(arrow::TimeUnit unit) {
  switch (unit) {
    case arrow::TimeUnit::Second: return 1;
    case arrow::TimeUnit::Millisecond: return 1'000;
    case arrow::TimeUnit::Microsecond: return 1'000'000;
    case arrow::TimeUnit::Nanosecond: return 1'000'000'000;
  }
  return 1;
}

// A number or bigint for a temporal type: a count of its unit.
Result<LocalArray, ArrowError> count_column(const ParameterValue& value, const DataType& type) {
  constexpr Int128 kInt64Min = std::numeric_limits<int64_t>::min();
  constexpr Int128 kInt64Max = std::numeric_limits<int64_t>::max();
  switch (type.id()) {
    case TypeId::Date:
      if (type.date_unit() == arrow::DateUnit::Day) return integer_of<int32_t>(value, type);
      return integer_of<int64_t>(value, type);
    case TypeId::Time: {
      const Int128 per_day = Int128{cast::kSecondsPerDay} * units_per_second(type.time_unit());
      ORVANE_TRY(const Int128 n, ranged(value, type, 0, per_day - 1));
      if (type.bit_width() == 32) return fixed(type, static_cast<int32_t>(n));
      return fixed(type, static_cast<int64_t>(n));
    }
    default: {
      ORVANE_TRY(const Int128 n, ranged(value, type, kInt64Min, kInt64Max));
      return fixed(type, static_cast<int64_t>(n));
    }
  }
}

Result<LocalArray, ArrowError> date_column(const ParameterValue& value, const DataType& type) {
  if (!std::isfinite(value.number)) {
    return fail(ArrowError::invalid_argument("an invalid Date cannot be bound as " + arrow::debug_notation(type)));
  }
  // A valid Date lies within 8.64e15 ms of the epoch, so none of this overflows
  // but nanoseconds.
  const auto millis = static_cast<int64_t>(value.number);
  switch (type.id()) {
    case TypeId::Date:
      if (type.date_unit() == arrow::DateUnit::Day) {
        return fixed(type, static_cast<int32_t>(cast::floor_div(millis, kMillisPerDay)));
      }
      return fixed(type, millis);
    case TypeId::Timestamp: {
      const int64_t per_second = units_per_second(type.time_unit());
      const Int128 units = per_second >= 1'000 ? Int128{millis} * (per_second / 1'000)
                                               : Int128{cast::floor_div(millis, 1'000)};
      if (units < std::numeric_limits<int64_t>::min() || units > std::numeric_limits<int64_t>::max()) {
        return fail(out_of_range(value, type));
      }
      return fixed(type, static_cast<int64_t>(units));
    }
    default: return fail(cannot_bind(value, type));
  }
}

bool is_string_type(TypeId id) { return id == TypeId::Utf8 || id == TypeId::LargeUtf8 || id == TypeId::Utf8View; }

bool is_binary_type(TypeId id) {
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView || id == TypeId::FixedSizeBinary;
}

Result<LocalArray, ArrowError> bytes_column(const ParameterValue& value, std::span<const uint8_t> bytes,
                                            const DataType& type) {
  if (type.id() != TypeId::FixedSizeBinary) return arrow::binary_value(type, bytes);
  if (bytes.size() != static_cast<size_t>(type.byte_width())) {
    return fail(ArrowError::invalid_argument(describe_parameter_value(value) + " has " + std::to_string(bytes.size()) +
                                             " bytes, " + arrow::debug_notation(type) + " takes " +
                                             std::to_string(type.byte_width())));
  }
  return arrow::fixed_width_value(type, bytes);
}

Result<LocalArray, ArrowError> string_column(const ParameterValue& value, const DataType& type) {
  const TypeId id = type.id();
  if (is_string_type(id)) return arrow::binary_value(type, value.text);
  if (is_binary_type(id)) {
    return bytes_column(value, std::span(reinterpret_cast<const uint8_t*>(value.text.data()), value.text.size()), type);
  }
  if (id == TypeId::Null || arrow::is_list_type(type)) return fail(cannot_bind(value, type));
  ORVANE_TRY(auto column, cast_text_to_column(value.text, type));
  if (column.null_count > 0) {
    return fail(ArrowError::cast(describe_parameter_value(value) + " is no text of " + arrow::debug_notation(type)));
  }
  return column;
}

Result<LocalArray, ArrowError> list_column(const ParameterValue& value, const DataType& type) {
  if (!arrow::is_list_type(type)) return fail(cannot_bind(value, type));
  const DataType& item_type = type.children().front().type;
  if (type.id() == TypeId::FixedSizeList && value.items.size() != static_cast<size_t>(type.list_size())) {
    return fail(ArrowError::invalid_argument(describe_parameter_value(value) + " does not fill " +
                                             arrow::debug_notation(type)));
  }
  std::vector<LocalArray> items;
  items.reserve(value.items.size());
  for (size_t i = 0; i < value.items.size(); ++i) {
    auto item = cast_value_to_column(value.items[i], item_type);
    if (!item.ok()) {
      const ArrowError& cause = item.error();
      return fail(ArrowError(cause.category(), "item " + std::to_string(i + 1) + " of the array: " + cause.text()));
    }
    items.push_back(std::move(item).value());
  }
  ORVANE_TRY(auto joined, arrow::concatenate(item_type, items));
  return arrow::list_value(type, std::move(joined));
}

bool takes_counts(TypeId id) {
  return id == TypeId::Date || id == TypeId::Time || id == TypeId::Timestamp || id == TypeId::Duration;
}

}  // namespace

Result<LocalArray, ArrowError> cast_value_to_column(const ParameterValue& value, const DataType& target) {
  const DataType* followed = &target;
  while (followed->id() == TypeId::Dictionary) followed = &followed->dictionary_value();
  const DataType& type = *followed;
  const TypeId id = type.id();
  switch (value.kind) {
    case Kind::null: {
      auto nulls = arrow::null_rows(type, 1);
      if (!nulls.ok()) return fail(cannot_bind(value, type));
      return nulls;
    }
    case Kind::string: return string_column(value, type);
    case Kind::number:
    case Kind::bigint:
      if (id == TypeId::Int) return integer_column(value, type);
      if (id == TypeId::FloatingPoint) return float_column(value, type);
      if (id == TypeId::Decimal) return decimal_column(value, type);
      if (takes_counts(id)) return count_column(value, type);
      return fail(cannot_bind(value, type));
    case Kind::boolean:
      if (id == TypeId::Boolean) return arrow::boolean_value(value.boolean);
      return fail(cannot_bind(value, type));
    case Kind::date:
      if (id == TypeId::Date || id == TypeId::Timestamp) return date_column(value, type);
      return fail(cannot_bind(value, type));
    case Kind::bytes:
      if (is_binary_type(id)) return bytes_column(value, value.bytes, type);
      return fail(cannot_bind(value, type));
    case Kind::list: return list_column(value, type);
  }
  return fail(cannot_bind(value, type));
}

}  // namespace orvane
