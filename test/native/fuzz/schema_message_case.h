// A schema in its encapsulated IPC form, made of arbitrary bytes: what a
// server puts in FlightInfo.schema and in a prepared statement's dataset and
// parameter schemas. A schema that decodes must survive what the client then
// does with one:
//   - encoded again, it decodes to the same schema;
//   - its zero-row batch (a query without endpoints) is written as an IPC
//     file that reads back as that batch;
//   - as a parameter schema, text bound to every field becomes a DoPut
//     whose two messages decode as a schema and a one-row batch.
//
// Shared by the libFuzzer target and by the native regression test.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrow/empty_batch.h"
#include "arrow/put_encoder.h"
#include "arrow/schema_message.h"
#include "arrow/stream_decoder.h"
#include "ipc_file/record_batches_to_buffer.h"
#include "ipc_file_reading.h"
#include "client/params.h"

namespace orvane::fuzz {

inline std::vector<uint8_t> with_continuation_prefix(const std::vector<uint8_t>& metadata) {
  std::vector<uint8_t> out{0xFF, 0xFF, 0xFF, 0xFF};
  const auto length = static_cast<uint32_t>(metadata.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  out.insert(out.end(), metadata.begin(), metadata.end());
  return out;
}

// Texts of the kinds parameters come in: numbers, dates, intervals, text,
// multibase for binary fields, and one that parses as nothing.
inline constexpr const char* kParameterTexts[] = {
    "1", "-3.5", "2024-02-29T12:34:56.789Z", "P1Y2M3DT4H", "text", "zCn8eVZg", "", "18446744073709551616",
};

inline std::optional<std::string> check_parameter_binding(const arrow::Schema& schema) {
  client::ParameterList params;
  for (size_t i = 0; i < schema.fields.size() && i < 16; ++i) {
    params.push_back({schema.fields[i].name, kParameterTexts[i % std::size(kParameterTexts)]});
  }
  if (params.empty()) return std::nullopt;
  auto batch = client::construct_record_batch_from_params(params, schema);
  if (!batch || !*batch) return std::nullopt;
  auto put = arrow::encode_put_messages(**batch);
  if (!put) return std::nullopt;
  arrow::StreamDecoder decoder;
  if (auto head = decoder.push(put->schema_header, {}); !head) {
    return "the DoPut schema does not decode: " + head.error().render();
  }
  auto row = decoder.push(put->batch.header, SharedBytes::from_vector(put->batch.body));
  if (!row) return "the DoPut batch does not decode: " + row.error().render();
  if (!*row || (*row)->num_rows() != 1) return "the DoPut batch is not one row";
  return std::nullopt;
}

// A problem found, or nothing.
inline std::optional<std::string> check_schema_message(std::span<const uint8_t> input) {
  auto decoded = arrow::decode_schema_message(input);
  if (!decoded) return std::nullopt;
  const auto schema = std::make_shared<const arrow::Schema>(std::move(decoded).value());

  auto again = arrow::decode_schema_message(with_continuation_prefix(arrow::encode_schema_message(*schema)));
  if (!again) return "the schema encoded again does not decode: " + again.error().render();
  if (*again != *schema) return "the schema changes when encoded again";

  const std::vector<arrow::RecordBatch> head{arrow::empty_batch(schema)};
  auto file = ipc_file::record_batches_to_buffer(head);
  if (!file) return "the zero-row batch of a schema that decodes is not written: " + file.error().render();
  if (auto problem = check_file_holds(*file, head)) return "zero-row file: " + *problem;

  return check_parameter_binding(*schema);
}

}  // namespace orvane::fuzz
