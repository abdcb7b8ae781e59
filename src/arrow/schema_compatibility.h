// Whether a stream's schema describes the same data as a result's, and
// carrying its batches over to the result's schema.
//
// Two schemas match when they have the same byte order, their field trees
// the same shape and every field the same type (Dictionary index and value
// types and ordering included). Field names, custom metadata, nullability and dictionary ids
// may differ: servers announce internal names in a FlightInfo and the
// query's aliases in the stream, and the data reads the same under either.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/record_batch.h"
#include "arrow/schema.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// The first field (in field order, parents before children) whose type or
// shape differs, as a text that names it by the stream's field names:
// `field "id" is Utf8 in the stream and Int32 in <reference_name>`.
// Nothing when the schemas match.
std::optional<std::string> schema_difference(const Schema& reference, const Schema& stream,
                                             const std::string& reference_name);

// Rewrites the batches of a stream whose schema matches the result's so
// that they read as batches of the result's schema: the schema pointer, the
// dictionaries under the result's ids, and dictionary values under the
// result's field. A batch of an identical schema only changes its pointer.
class BatchAdapter {
 public:
  // Fails when the dictionary ids of the two schemas do not correspond (one
  // result id would need the dictionaries of two stream ids).
  static Result<BatchAdapter, ArrowError> make(SchemaPtr result, SchemaPtr stream);

  RecordBatch adapt(RecordBatch batch);

 private:
  BatchAdapter() = default;

  SchemaPtr result_;
  bool identical_ = true;
  // Result dictionary field and the stream id its dictionary comes from.
  std::vector<std::pair<const Field*, int64_t>> dictionaries_;
  // The last dictionary set adapted and what it became: a stream's set only
  // changes with a dictionary batch.
  DictionaryMapPtr last_in_;
  DictionaryMapPtr last_out_;
  // By result id: the stream's dictionary last carried over and its copy,
  // so that a dictionary that stays in force stays the same object.
  std::map<int64_t, std::pair<DictionaryPtr, DictionaryPtr>> moved_;
};

}  // namespace orvane::arrow
