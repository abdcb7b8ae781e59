#include "arrow/stream_decoder.h"

#include "arrow/batch_reader.h"
#include "arrow/batch_validation.h"
#include "arrow/ipc_message.h"
#include "arrow/layout.h"
#include "arrow/schema_flatbuffer.h"

namespace orvane::arrow {
namespace {

FlightError ipc_failure(ArrowError error) { return FlightError::arrow(std::move(error)); }

}  // namespace

Result<std::optional<RecordBatch>, FlightError> StreamDecoder::push(std::span<const uint8_t> data_header,
                                                                   SharedBytes data_body) {
  if (data_header.empty()) return std::optional<RecordBatch>();
  auto verified = VerifiedMessage::verify(data_header);
  if (!verified) return fail(ipc_failure(std::move(verified).error()));
  const fb::Message& message = verified->message();
  if (auto version = check_metadata_version(message.version()); !version) {
    return fail(ipc_failure(std::move(version).error()));
  }

  switch (message.header_type()) {
    case fb::MessageHeader::Schema: {
      if (schema_) return fail(FlightError::protocol("Unexpectedly saw multiple Schema messages in FlightData stream"));
      const fb::Schema* table = message.header_as_Schema();
      if (table == nullptr) return fail(ipc_failure(ArrowError::ipc("Schema message has no header")));
      auto schema = decode_schema(*table);
      if (!schema) return fail(ipc_failure(std::move(schema).error()));
      schema_ = std::make_shared<const Schema>(std::move(schema).value());
      for (const Field* field : dictionary_fields(schema_->fields)) {
        dictionary_fields_.emplace(field->dictionary->id, field);
      }
      return std::optional<RecordBatch>();
    }

    case fb::MessageHeader::DictionaryBatch: {
      if (!schema_) return fail(FlightError::protocol("Received DictionaryBatch prior to Schema"));
      const fb::DictionaryBatch* table = message.header_as_DictionaryBatch();
      if (table == nullptr || table->data() == nullptr) {
        return fail(ipc_failure(ArrowError::ipc("DictionaryBatch message has no data")));
      }
      if (table->is_delta()) {
        return fail(ipc_failure(ArrowError::invalid_argument("delta dictionary batches not supported")));
      }
      const auto field = dictionary_fields_.find(table->id());
      if (field == dictionary_fields_.end()) {
        return fail(ipc_failure(ArrowError::ipc("DictionaryBatch for dictionary id " + std::to_string(table->id()) +
                                                ", which the schema does not declare")));
      }
      auto dictionary = std::make_shared<DictionaryBatch>();
      dictionary->id = table->id();
      dictionary->values = Field(field->second->name, field->second->type.dictionary_value(), true);
      auto data = read_batch_data(*table->data(), dictionary->fields(), message.version(), message.body_length(),
                                  std::move(data_body));
      if (!data) return fail(ipc_failure(std::move(data).error()));
      dictionary->data = std::move(data).value();
      if (auto valid = validate_dictionary_batch(*dictionary, schema_->endianness, *dictionaries_); !valid) {
        return fail(ipc_failure(std::move(valid).error()));
      }
      auto next = std::make_shared<DictionaryMap>(*dictionaries_);
      (*next)[dictionary->id] = std::move(dictionary);
      dictionaries_ = std::move(next);
      return std::optional<RecordBatch>();
    }

    case fb::MessageHeader::RecordBatch: {
      if (!schema_) return fail(FlightError::protocol("Received RecordBatch prior to Schema"));
      const fb::RecordBatch* table = message.header_as_RecordBatch();
      if (table == nullptr) return fail(ipc_failure(ArrowError::ipc("RecordBatch message has no header")));
      for (const auto& [id, field] : dictionary_fields_) {
        if (!dictionaries_->count(id)) {
          return fail(ipc_failure(ArrowError::ipc("RecordBatch refers to dictionary id " + std::to_string(id) +
                                                  " before any DictionaryBatch for it")));
        }
      }
      auto data = read_batch_data(*table, schema_->fields, message.version(), message.body_length(),
                                  std::move(data_body));
      if (!data) return fail(ipc_failure(std::move(data).error()));
      if (auto valid = validate_record_batch(*schema_, *data, *dictionaries_); !valid) {
        return fail(ipc_failure(std::move(valid).error()));
      }
      return std::optional<RecordBatch>(RecordBatch{schema_, std::move(data).value(), dictionaries_});
    }

    default:
      return fail(FlightError::protocol("Unexpected message: " + std::string(header_type_name(message.header_type()))));
  }
}

}  // namespace orvane::arrow
