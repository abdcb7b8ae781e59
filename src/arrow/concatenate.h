// Joining locally built arrays of one type into one array of all their rows
// (the rows of a batch of parameters are built one value at a time).
#pragma once

#include <span>

#include "arrow/data_type.h"
#include "arrow/local_array.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// The rows of `parts` in order, as one array of `type`, which every part
// must have. Null, Boolean, the fixed-width types, the binary and string
// types (offsets or views) and List, LargeList and FixedSizeList of these;
// other types fail with NotYetImplemented. A list part's offsets must start
// at 0 and end at its items' length, as list_value makes them. The result
// carries a validity buffer only when it has nulls.
Result<LocalArray, ArrowError> concatenate(const DataType& type, std::span<const LocalArray> parts);

}  // namespace orvane::arrow
