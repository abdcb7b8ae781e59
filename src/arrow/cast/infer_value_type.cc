#include "arrow/cast/infer_value_type.h"

#include <cmath>

#include "arrow/debug_notation.h"

namespace orvane {
namespace {

using arrow::DataType;
using arrow::TypeId;
using Kind = ParameterValue::Kind;

bool is_int64(const DataType& type) { return type.id() == TypeId::Int && type.bit_width() == 64 && type.is_signed(); }
bool is_uint64(const DataType& type) {
  return type.id() == TypeId::Int && type.bit_width() == 64 && !type.is_signed();
}
bool is_float64(const DataType& type) {
  return type.id() == TypeId::FloatingPoint && type.float_precision() == arrow::FloatPrecision::Double;
}

DataType list_of(DataType item) { return DataType::list(arrow::Field("item", std::move(item), true)); }

}  // namespace

Result<DataType, ArrowError> infer_value_type(const ParameterValue& value) {
  switch (value.kind) {
    case Kind::null: return DataType::null();
    case Kind::string: return DataType::utf8();
    case Kind::number: {
      const double n = value.number;
      const bool integer = std::isfinite(n) && std::trunc(n) == n && n >= -0x1p63 && n < 0x1p63;
      return integer ? DataType::int64() : DataType::float64();
    }
    case Kind::bigint:
      if (value.words.size() > 1) break;
      if (value.words.empty()) return DataType::int64();
      if (value.boolean) {
        if (value.words[0] > (uint64_t{1} << 63)) break;
        return DataType::int64();
      }
      return (value.words[0] >> 63) == 0 ? DataType::int64() : DataType::uint64();
    case Kind::boolean: return DataType::boolean();
    case Kind::date: return DataType::timestamp(arrow::TimeUnit::Millisecond, "UTC");
    case Kind::bytes: return DataType::binary();
    case Kind::list: {
      DataType item = DataType::null();
      for (size_t i = 0; i < value.items.size(); ++i) {
        auto own = infer_value_type(value.items[i]);
        if (own.ok()) own = common_value_type(item, *own);
        if (!own.ok()) {
          const ArrowError& cause = own.error();
          return fail(ArrowError(cause.category(), "item " + std::to_string(i + 1) + " of the array: " + cause.text()));
        }
        item = std::move(own).value();
      }
      return list_of(std::move(item));
    }
  }
  return fail(ArrowError::invalid_argument(describe_parameter_value(value) + " is out of range of Int64 and UInt64"));
}

Result<DataType, ArrowError> common_value_type(const DataType& a, const DataType& b) {
  if (a == b) return a;
  if (a.id() == TypeId::Null) return b;
  if (b.id() == TypeId::Null) return a;
  if ((is_int64(a) && is_float64(b)) || (is_float64(a) && is_int64(b))) return DataType::float64();
  if ((is_int64(a) && is_uint64(b)) || (is_uint64(a) && is_int64(b))) return DataType::uint64();
  if (a.id() == TypeId::List && b.id() == TypeId::List) {
    auto item = common_value_type(a.children().front().type, b.children().front().type);
    if (item.ok()) return list_of(std::move(item).value());
  }
  return fail(ArrowError::cast("values of " + arrow::debug_notation(a) + " and of " + arrow::debug_notation(b) +
                               " cannot travel as one type"));
}

}  // namespace orvane
