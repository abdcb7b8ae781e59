// What the DoPut of a Flight SQL command sends after its descriptor: a
// Schema message, then the messages of its batches (dictionary and record
// batches), each as the data_header and data_body of one FlightData.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <string>
#include <vector>

#include "arrow/local_array.h"
#include "arrow/put_encoder.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::client {

// The first message is the Schema.
using Upload = std::vector<arrow::EncodedMessage>;

// The schema and the one record batch of `batch`.
Result<Upload, ArrowError> upload_of(const arrow::LocalBatch& batch);

// The Schema message of a schema without fields, and nothing after it.
Upload schema_only_upload();

// The FlightData of `upload`, the first one also carrying the descriptor of
// `command` (packed in an Any).
std::vector<grpc::ByteBuffer> put_requests(const std::string& command, const Upload& upload);

}  // namespace orvane::client
