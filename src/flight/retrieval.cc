#include "flight/retrieval.h"

#define ORVANE_LOG_TARGET "orvane::flight_client"

#include <memory>
#include <mutex>
#include <optional>

#include "error/abnormal_stop.h"
#include "flight/parallel_fetch.h"
#include "flight/result_assembly.h"
#include "log/callsite.h"
#include "runtime/runtime.h"

namespace orvane::flight {

namespace {

std::string endpoint_label(size_t number) { return "endpoint " + std::to_string(number); }

// Reads every endpoint on this routine, one after another. A routine that
// started on the JavaScript thread (or came back to it) reads a tiny
// answer there whole, and moves to the pool once it has taken more than a
// small message's worth, so that a large answer of small batches never
// holds that thread.
runtime::Task<Outcome<Unit>> fetch_in_turn(const Retrieval& from, const pb::FlightInfo& flight_info,
                                           ResultAssembly& assembly, runtime::Cancellation* cancellation) {
  uint64_t taken_before = 0;  // by the streams read whole
  int number = 0;
  for (const auto& endpoint : flight_info.endpoint()) {
    ++number;
    if (!endpoint.has_ticket()) throw AbnormalStop(kNoTicketText);
    auto stream = co_await open_endpoint(from, endpoint, number, cancellation);
    if (!stream.ok()) co_return fail(Error("do_get_request", std::move(stream).error()));
    const std::string label = endpoint_label(number);
    // The stream compares its schema as soon as it reads it, before any
    // batch, when there is something to compare it with.
    bool checked = true;
    if (assembly.info_schema()) (*stream)->expect_schema(assembly.info_schema(), label, "the FlightInfo's schema");
    else if (assembly.result()) (*stream)->expect_schema(assembly.result(), label, assembly.result_origin());
    else checked = false;
    bool begun = false;
    for (;;) {
      auto batch = co_await (*stream)->next(cancellation);
      if (!batch.ok()) co_return fail(Error("collect data stream", std::move(batch).error()));
      if (!begun && (*stream)->schema()) {
        ORVANE_CO_CHECK(assembly.begin((*stream)->schema(), label, checked));
        begun = true;
      }
      if (!batch->has_value()) break;
      assembly.add(std::move(**batch));
      if (taken_before + (*stream)->bytes_taken() > kSmallMessage) co_await runtime::on_pool();
    }
    taken_before += (*stream)->bytes_taken();
  }
  co_return Unit{};
}

}  // namespace

runtime::Task<Outcome<Unit>> execute_flight_each(const Retrieval& from, const pb::FlightInfo& flight_info,
                                                 const BatchSink& sink, runtime::Cancellation* cancellation) {
  // Servers may leave the FlightInfo's schema empty (the Go Flight SQL
  // servers do for statements); the first stream's schema is then the one
  // every other stream must match.
  arrow::SchemaPtr info_schema;
  if (!flight_info.schema().empty() || flight_info.endpoint_size() == 0) {
    auto schema = schema_of(flight_info.schema());
    if (!schema.ok()) co_return fail(Error("creating schema from flight info", std::move(schema).error()));
    info_schema = std::move(schema).value();
  }
  ResultAssembly assembly(std::move(info_schema), sink);
  if (from.max_streams > 1 && flight_info.endpoint_size() > 1) {
    ORVANE_CO_CHECK(co_await fetch_in_parallel(from, flight_info, assembly, cancellation));
  } else {
    ORVANE_CO_CHECK(co_await fetch_in_turn(from, flight_info, assembly, cancellation));
  }
  co_return assembly.finish(flight_info);
}

arrow::SchemaPtr cursor_schema(const pb::FlightInfo& flight_info) {
  if (flight_info.schema().empty()) return nullptr;
  auto schema = schema_of(flight_info.schema());
  return schema.ok() ? std::move(schema).value() : nullptr;
}

runtime::Task<Outcome<RecordBatchStreamPtr>> open_cursor_stream(const Retrieval& from,
                                                                const pb::FlightEndpoint& endpoint, int number,
                                                                const arrow::SchemaPtr& schema,
                                                                runtime::Cancellation* cancellation) {
  auto stream = co_await open_endpoint(from, endpoint, number, cancellation, ReadAhead::cursor());
  if (!stream.ok()) co_return fail(Error("do_get_request", std::move(stream).error()));
  if (schema) (*stream)->expect_schema(schema, endpoint_label(number), "the FlightInfo's schema");
  co_return std::move(stream).value();
}

runtime::Task<Outcome<std::vector<RecordBatchStreamPtr>>> execute_flight_stream(
    const Retrieval& from, const pb::FlightInfo& flight_info, size_t count, runtime::Cancellation* cancellation) {
  const arrow::SchemaPtr schema = cursor_schema(flight_info);
  std::vector<RecordBatchStreamPtr> streams;
  streams.reserve(std::min<size_t>(count, flight_info.endpoint_size()));
  int number = 0;
  for (const auto& endpoint : flight_info.endpoint()) {
    ++number;
    if (!endpoint.has_ticket()) throw AbnormalStop(kNoTicketText);
    if (streams.size() >= count) continue;
    ORVANE_CO_TRY(auto stream, co_await open_cursor_stream(from, endpoint, number, schema, cancellation));
    streams.push_back(std::move(stream));
  }
  co_return streams;
}

}  // namespace orvane::flight
