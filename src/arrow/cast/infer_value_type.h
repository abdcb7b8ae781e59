// The Arrow type a typed parameter value travels as when the server declares
// no parameter types.
#pragma once

#include "arrow/cast/parameter_value.h"
#include "arrow/data_type.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane {

// string → Utf8; a number that is an integer within Int64 → Int64, any other
// number → Float64; bigint → Int64, or UInt64 above Int64's range; boolean
// → Boolean; Date → Timestamp(Millisecond, "UTC"); bytes → Binary; null →
// Null; an array → List of its items' common type (Null for no items), item
// field "item", nullable. A bigint beyond UInt64 fails.
Result<arrow::DataType, ArrowError> infer_value_type(const ParameterValue& value);

// The type both a value of `a` and of `b` travel as, for the values of one
// column or one array: the same type; the other one when one is Null; Float64
// for Int64 and Float64, UInt64 for Int64 and UInt64; a List of the common
// item type for two Lists. Other pairs fail with a CastError.
Result<arrow::DataType, ArrowError> common_value_type(const arrow::DataType& a, const arrow::DataType& b);

}  // namespace orvane
