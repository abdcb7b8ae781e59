#include "client/upload.h"

#include "arrow/schema_message.h"
#include "flight/flight_data.h"
#include "flight/protocol.h"

namespace orvane::client {

Result<Upload, ArrowError> upload_of(const arrow::LocalBatch& batch) {
  ORVANE_TRY(auto encoded, arrow::encode_put_messages(batch));
  Upload upload;
  upload.push_back({std::move(encoded.schema_header), {}});
  upload.push_back(std::move(encoded.batch));
  return upload;
}

Upload schema_only_upload() { return {{arrow::encode_schema_message(arrow::Schema{}), {}}}; }

std::vector<grpc::ByteBuffer> put_requests(const std::string& command, const Upload& upload) {
  const std::string descriptor = flight::command_descriptor(command);
  std::vector<grpc::ByteBuffer> requests;
  requests.reserve(upload.size());
  for (size_t i = 0; i < upload.size(); ++i) {
    requests.push_back(flight::make_flight_data(i == 0 ? descriptor : std::string(), upload[i].header, upload[i].body));
  }
  return requests;
}

}  // namespace orvane::client
