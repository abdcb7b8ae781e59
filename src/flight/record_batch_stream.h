// RecordBatchStream: one DoGet call in progress together with its decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "arrow/record_batch.h"
#include "arrow/stream_decoder.h"
#include "common/result.h"
#include "error/arrow_error.h"
#include "error/flight_error.h"
#include "flight/connection.h"
#include "flight/stream_call.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

class RecordBatchStream {
 public:
  RecordBatchStream(std::unique_ptr<StreamCall> call, std::chrono::milliseconds idle_limit)
      : call_(std::move(call)), idle_limit_(idle_limit) {}

  // The next record batch, nothing at the end of the stream, or the error
  // that ended it (a status or transport failure in the middle of the
  // stream, a malformed message). Takes only as many messages as it takes
  // to produce one batch (the call reads ahead as its ReadAhead allows).
  // One call outstanding at a time. `cancellation`: that of the call that
  // reads (cancelling it ends the stream). Started on a thread that is not
  // a worker, it stays there for a small message that is already in and
  // goes to the pool otherwise.
  runtime::Task<Result<std::optional<arrow::RecordBatch>, FlightError>> next(
      runtime::Cancellation* cancellation = nullptr);

  // Ends the stream from any thread; the server sees the cancellation.
  void cancel() { call_->cancel(); }

  // The bytes of the messages taken from the call so far.
  uint64_t bytes_taken() const { return bytes_taken_; }

  // The stream's schema once its Schema message has been read; null before.
  const arrow::SchemaPtr& schema() const { return decoder_.schema(); }

  // Once its Schema message is read, the stream fails with a SchemaError
  // when that schema does not match `reference` (arrow::schema_difference):
  // "<label>: field \"id\" is Utf8 in the stream and Int32 in <reference_name>".
  void expect_schema(arrow::SchemaPtr reference, std::string label, std::string reference_name) {
    expectation_ = Expectation{std::move(reference), std::move(label), std::move(reference_name)};
  }

 private:
  struct Expectation {
    arrow::SchemaPtr reference;
    std::string label;
    std::string reference_name;
  };

  std::unique_ptr<StreamCall> call_;  // dropping it ends the DoGet call
  std::chrono::milliseconds idle_limit_;
  arrow::StreamDecoder decoder_;
  std::optional<FlightError> failure_;
  std::optional<Expectation> expectation_;
  uint64_t bytes_taken_ = 0;
  bool ended_ = false;
};

using RecordBatchStreamPtr = std::unique_ptr<RecordBatchStream>;

// Sends DoGet for `ticket` over the connection and waits for the head of
// the answer; `cancellation` is that of the call that waits. The stream's
// reads fail after the connection's stream idle limit without a message.
// `read_ahead`: how far the stream reads ahead of next() (a query reads
// its streams whole; a cursor keeps one large message or up to 64 KiB of
// small ones). Fails with the
// ParseError of the request metadata, or with an IpcError whose text is the
// rendered status the server or transport gave.
runtime::Task<Result<RecordBatchStreamPtr, ArrowError>> do_get(Connection& connection, const std::string& ticket,
                                                              runtime::Cancellation* cancellation = nullptr,
                                                              ReadAhead read_ahead = ReadAhead::whole_stream());

}  // namespace orvane::flight
