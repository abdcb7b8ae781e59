// FlightData messages read straight from the received gRPC slices.
//
// The generated protobuf class would copy `data_body` into a std::string;
// here the message is parsed by hand and the body stays in the slices it
// arrived in (shared, reference counted), so the only copy of a record
// batch's data is the one into the result file.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/shared_bytes.h"
#include "error/flight_error.h"

namespace orvane::flight {

struct FlightDataMessage {
  std::vector<uint8_t> data_header;  // the IPC Message flatbuffer (small: copied)
  SharedBytes data_body;             // the message body, as received
  bool has_descriptor = false;
  bool has_app_metadata = false;
};

// Fails with a DecodeError on malformed protobuf wire data.
Result<FlightDataMessage, FlightError> parse_flight_data(const grpc::ByteBuffer& message);

// A FlightData with the given fields (the descriptor already serialized, or
// empty for none), ready to send.
grpc::ByteBuffer make_flight_data(const std::string& serialized_descriptor, const std::vector<uint8_t>& data_header,
                                  const std::vector<uint8_t>& data_body);

// The same with a body that stays where it lies: each of its chunks (but
// small ones, which are copied) becomes a slice over the chunk's memory that
// holds the chunk's owner until gRPC lets go of it, which may be after the
// call has ended. With `copy_body` the body is copied into the message
// instead.
grpc::ByteBuffer make_flight_data(const std::string& serialized_descriptor, std::span<const uint8_t> data_header,
                                  const SharedBytes& data_body, bool copy_body);

}  // namespace orvane::flight
