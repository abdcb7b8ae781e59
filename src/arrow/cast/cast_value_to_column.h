// The cast of one typed parameter value (a JavaScript string, number,
// bigint, boolean, Date, Buffer, array or null) to the Arrow type a server
// declares: a one-row column of that type. Unlike the text casts alone, a
// value that is no value of the type fails; nothing becomes null but null.
#pragma once

#include "arrow/cast/parameter_value.h"
#include "arrow/data_type.h"
#include "arrow/local_array.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane {

// A Dictionary target yields a column of its value type (followed through
// nested dictionaries), as parameters travel. By kind of value:
// - null: a null of any type below but Struct, Map, Union, RunEndEncoded
//   and the list views.
// - string: itself for the string types, its UTF-8 bytes for the binary
//   types (a FixedSizeBinary's width exactly), otherwise the text cast
//   (cast_text_to_column), where a text that does not parse fails.
// - number: integer types take an integer within their range; floating
//   types the nearest value; decimals its shortest decimal text, rounded to
//   the scale, within the precision; Date32, Date64, Time, Timestamp and
//   Duration an integer count of their unit (a Time within one day).
// - bigint: as an integer number, without the 2^53 limit; floating types its
//   nearest value.
// - boolean: Boolean only.
// - Date: Timestamp (its milliseconds in the type's unit, seconds rounded
//   down), Date32 (its UTC day), Date64 (its milliseconds).
// - bytes: the binary types (a FixedSizeBinary's width exactly).
// - list: List, LargeList and FixedSizeList (exactly list_size items), each
//   item cast to the item type.
// Any other pairing fails with a CastError naming the value and the type; a
// value outside the type with an InvalidArgumentError.
Result<arrow::LocalArray, ArrowError> cast_value_to_column(const ParameterValue& value, const arrow::DataType& target);

}  // namespace orvane
