// Structural checks of a received batch's column data, so that a result
// never carries data that readers would decode as garbage or read out of
// bounds.
//
// read_batch_data has already checked the metadata against the body (node
// and buffer counts, every buffer inside the body, null counts within
// lengths) and decompressed it; these checks read the decoded buffers:
//
// - each top-level column is as long as the batch;
// - a validity buffer is empty with a null count of 0, or covers the
//   column's length in bits, and then a non-zero null count is the number of
//   bits it leaves clear (with a null count of 0 readers ignore the bitmap);
// - fixed-width values cover the length (bits for Boolean), fixed-size
//   binaries length × width bytes;
// - offsets cover length + 1 entries (an empty buffer for length 0), start
//   at 0 or above, never decrease and end within the data buffer (binary
//   types) or the child (List, LargeList, Map);
// - children are at least as long as their struct or fixed-size list
//   (length × size), as Arrow's own validation has it; Map entries and keys
//   have no nulls;
// - union type ids are among the declared ones; each slot of a sparse union
//   has a value in the child it selects; dense union offsets point into
//   their child and never decrease per child;
// - a run-end encoded column has a null count of 0 (its nulls are its
//   values'); run ends have no nulls, are positive, strictly increasing,
//   reach the length, and are no more than the values;
// - list views: every offset and size is non-negative and stays within the
//   child; binary views: every valid long view names a data buffer it fits
//   in and starts with its prefix, every short one has zero padding;
// - dictionary indices of valid slots are within the length of the
//   dictionary in force for the batch.
//
// Not checked: the content of values (UTF-8 of strings, decimal precision,
// the range of dates and times), which no reader needs to stay in bounds.
// A failure names the column (a dotted path for nested fields) and the rule.
#pragma once

#include <span>

#include "arrow/record_batch.h"
#include "arrow/schema.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// `dictionaries` are those in force when the batch arrived.
Status<ArrowError> validate_record_batch(const Schema& schema, const BatchData& data,
                                         const DictionaryMap& dictionaries);

// A dictionary's values, before they are put in force; dictionaries nested
// in its values refer to those already in force.
Status<ArrowError> validate_dictionary_batch(const DictionaryBatch& dictionary, Endianness endianness,
                                             const DictionaryMap& dictionaries);

}  // namespace orvane::arrow
