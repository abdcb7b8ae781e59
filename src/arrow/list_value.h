// Locally built rows of the list types (List, LargeList, FixedSizeList) and
// null rows of any type a parameter can take, lists of lists included.
#pragma once

#include <cstdint>

#include "arrow/data_type.h"
#include "arrow/local_array.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// One valid row of `list_type` holding `items`, an array of its item type.
// A FixedSizeList row needs exactly list_size() items; a List row fewer
// than 2^31.
Result<LocalArray, ArrowError> list_value(const DataType& list_type, LocalArray items);

// `length` null rows: what null_array gives, and for the list types null
// rows whose items are empty (a FixedSizeList's are null items). Other
// nested types fail with NotYetImplemented.
Result<LocalArray, ArrowError> null_rows(const DataType& type, int64_t length);

bool is_list_type(const DataType& type);

}  // namespace orvane::arrow
