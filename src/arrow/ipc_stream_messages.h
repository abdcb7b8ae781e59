// The messages of an Arrow IPC stream given by the user (parameters built
// with an Arrow library), checked and kept as they are, to travel as the
// FlightData of a DoPut.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/put_encoder.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// Each message of `stream` (continuation marker 0xFFFFFFFF or not, length,
// Message flatbuffer, body) up to the end-of-stream marker or the end of the
// bytes: the flatbuffer as data_header, the body as data_body. The stream
// must start with its Schema and may hold dictionary and record batches
// only; every message is verified and decoded as a received one would be
// (StreamDecoder), so what it declares matches what it holds. Failures are
// InvalidArgumentErrors saying what is wrong and where.
Result<std::vector<EncodedMessage>, ArrowError> ipc_stream_messages(std::span<const uint8_t> stream);

}  // namespace orvane::arrow
