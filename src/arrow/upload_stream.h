// The Arrow IPC streams a user uploads (the data of an ingest), read as
// their bytes arrive in pieces whose boundaries may fall anywhere, even
// inside a length prefix.
//
// Each message is cut out of the pieces (its flatbuffer copied, being small;
// its body left in the pieces it lies in), verified and decoded as a
// received one would be (StreamDecoder: the flatbuffer, the buffer ranges,
// and the batch against its schema's layout), and handed on to be sent as it
// is. Several streams may follow one another: every Schema message starts
// one (an end-of-stream marker before it is optional), each schema after the
// first must equal the first, and its Schema message is not handed on, so
// the server sees one stream. A stream may hold dictionary and record
// batches only.
//
// Failures are InvalidArgumentErrors naming the message: "message 3 of the
// Arrow IPC stream is cut short in its body", or "... of Arrow IPC stream 2"
// for a later stream.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "Message_generated.h"
#include "arrow/schema.h"
#include "arrow/stream_decoder.h"
#include "common/result.h"
#include "common/shared_bytes.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// One message as it travels in a FlightData.
struct UploadMessage {
  std::vector<uint8_t> header;  // data_header: the Message flatbuffer, without prefix
  SharedBytes body;             // data_body
};

class UploadStream {
 public:
  // The next bytes of the input.
  void append(SharedChunk piece);

  // The next message to send; nothing until more bytes have come.
  Result<std::optional<UploadMessage>, ArrowError> next();

  // At the end of the input, once next() has yielded nothing: fails when a
  // message is cut short, or when there was no Schema at all.
  Status<ArrowError> finish() const;

  // Bytes received and not yet handed on in a message.
  size_t held() const { return available_; }

 private:
  enum class Stage { prefix, header, body };

  // "message 3 of the Arrow IPC stream", "message 1 of Arrow IPC stream 2".
  std::string where() const;
  ArrowError broken(const std::string& what) const;
  // Checks the message just cut out; `send` is false for the Schema message
  // of a later stream.
  Status<ArrowError> take_message(const UploadMessage& message, bool& send);

  void copy_front(size_t count, uint8_t* out) const;
  SharedBytes take_front(size_t count);
  void drop_front(size_t count);

  std::deque<SharedChunk> pieces_;
  size_t front_offset_ = 0;  // bytes of pieces_.front() already taken
  size_t available_ = 0;

  Stage stage_ = Stage::prefix;
  bool at_input_start_ = true;
  size_t header_length_ = 0;
  std::vector<uint8_t> header_;
  fb::MessageHeader header_type_ = fb::MessageHeader::NONE;
  size_t body_length_ = 0;

  int streams_ = 0;          // streams begun
  int messages_ = 0;         // messages handed on or skipped in the current stream
  bool ended_ = false;       // the current stream saw its end-of-stream marker
  // The message being read: its stream and its place in it, as far as is
  // known before its type (a Schema message starts the next stream).
  int reading_stream_ = 1;
  int reading_index_ = 1;
  std::optional<StreamDecoder> decoder_;
  SchemaPtr first_schema_;
};

}  // namespace orvane::arrow
