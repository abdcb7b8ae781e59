#include "arrow/ipc_stream_messages.h"

#include <cstring>
#include <string>

#include "arrow/ipc_message.h"
#include "arrow/stream_decoder.h"

namespace orvane::arrow {
namespace {

constexpr uint32_t kContinuation = 0xFFFFFFFF;

ArrowError broken(size_t index, const std::string& what) {
  return ArrowError::invalid_argument("message " + std::to_string(index + 1) + " of the Arrow IPC stream " + what);
}

uint32_t read_u32(std::span<const uint8_t> bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

}  // namespace

Result<std::vector<EncodedMessage>, ArrowError> ipc_stream_messages(std::span<const uint8_t> stream) {
  std::vector<EncodedMessage> messages;
  StreamDecoder decoder;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t index = messages.size();
    if (stream.size() - at < 4) return fail(broken(index, "is cut short in its length"));
    uint32_t length = read_u32(stream, at);
    at += 4;
    if (length == kContinuation) {
      if (stream.size() - at < 4) return fail(broken(index, "is cut short in its length"));
      length = read_u32(stream, at);
      at += 4;
    }
    if (length == 0) break;  // the end-of-stream marker
    if (length > stream.size() - at) return fail(broken(index, "is cut short in its metadata"));
    EncodedMessage message;
    message.header.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    auto verified = VerifiedMessage::verify(message.header);
    if (!verified.ok()) return fail(broken(index, "does not verify: " + verified.error().render()));
    const fb::Message& header = verified->message();
    const fb::MessageHeader type = header.header_type();
    if ((index == 0) != (type == fb::MessageHeader::Schema) ||
        (type != fb::MessageHeader::Schema && type != fb::MessageHeader::DictionaryBatch &&
         type != fb::MessageHeader::RecordBatch)) {
      return fail(broken(index, std::string("is a ") + std::string(header_type_name(type)) +
                                    (index == 0 ? " message, not the Schema" : " message")));
    }
    const int64_t body_length = header.body_length();
    if (body_length < 0 || static_cast<uint64_t>(body_length) > stream.size() - at) {
      return fail(broken(index, "is cut short in its body"));
    }
    message.body.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(body_length)));
    at += static_cast<size_t>(body_length);
    auto decoded = decoder.push(message.header, SharedBytes::from_vector(message.body));
    if (!decoded.ok()) return fail(broken(index, "does not decode: " + decoded.error().render()));
    messages.push_back(std::move(message));
  }
  if (messages.empty()) return fail(ArrowError::invalid_argument("the Arrow IPC stream holds no Schema message"));
  return messages;
}

}  // namespace orvane::arrow
