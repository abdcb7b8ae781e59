// ResultAssembly: one result made of the endpoints' streams, taken in
// endpoint order: the zero-row batch of the result's schema first, then each
// stream's batches carried over to that schema.
#pragma once

#include <optional>
#include <string>

#include "arrow/record_batch.h"
#include "arrow/schema.h"
#include "arrow/schema_compatibility.h"
#include "common/result.h"
#include "error/arrow_error.h"
#include "error/error.h"
#include "flight/protocol.h"
#include "flight/retrieval.h"

namespace orvane::flight {

// The schema of a FlightInfo's `schema` field.
Result<arrow::SchemaPtr, ArrowError> schema_of(const std::string& schema_bytes);

class ResultAssembly {
 public:
  // `info_schema`: the FlightInfo's, null when it has none.
  ResultAssembly(arrow::SchemaPtr info_schema, const BatchSink& sink);

  const arrow::SchemaPtr& info_schema() const { return info_schema_; }
  // The result's schema once a stream (or finish) gave it; null before.
  const arrow::SchemaPtr& result() const { return result_; }
  // What the result's schema is called in a mismatch ("endpoint 1's stream").
  const std::string& result_origin() const { return result_origin_; }

  // The stream of the endpoint labelled `label` ("endpoint 2") showed its
  // schema; called once per stream that has one, in endpoint order, before
  // its batches. The first becomes the result's schema. Without a FlightInfo
  // schema a later one is compared with it here unless `checked` (the
  // stream did so itself). Errors: "collect data stream".
  Outcome<Unit> begin(const arrow::SchemaPtr& stream_schema, const std::string& label, bool checked);
  // A batch of the stream last begun.
  void add(arrow::RecordBatch batch);
  // After the last endpoint: the FlightInfo's schema is the result's when
  // no stream had one. Errors: "creating schema from flight info".
  Outcome<Unit> finish(const pb::FlightInfo& flight_info);

 private:
  void head(arrow::SchemaPtr schema);

  arrow::SchemaPtr info_schema_;
  const BatchSink& sink_;
  arrow::SchemaPtr result_;
  std::string result_origin_;
  std::optional<arrow::BatchAdapter> adapter_;
};

}  // namespace orvane::flight
