#include "arrow/upload_file.h"

#include <cstring>
#include <string>

#include "File_generated.h"
#include "arrow/ipc_message.h"
#include "arrow/schema_flatbuffer.h"
#include "arrow/schema_message.h"
#include "arrow/stream_decoder.h"

namespace orvane::arrow {
namespace {

constexpr uint8_t kMagic[] = {'A', 'R', 'R', 'O', 'W', '1'};
// The magic and its padding to 8 bytes at the start; the footer's length
// and the magic again at the end.
constexpr size_t kLeading = 8;
constexpr size_t kTrailing = 4 + sizeof kMagic;
constexpr uint32_t kContinuation = 0xFFFFFFFF;

ArrowError broken(const std::string& what) { return ArrowError::invalid_argument(what); }

template <class T>
T read_little_endian(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <class Vector>
bool elements_aligned(const Vector* vector) {
  return vector == nullptr || vector->size() == 0 ||
         reinterpret_cast<uintptr_t>(vector->Data()) % alignof(uint64_t) == 0;
}

struct Footer {
  std::vector<uint64_t> storage;  // the footer's bytes, 8-byte aligned
  const fb::Footer* table = nullptr;
};

Result<Footer, ArrowError> read_footer(std::span<const uint8_t> file) {
  if (file.size() < kLeading + kTrailing) {
    return fail(broken("the Arrow IPC file is cut short: " + std::to_string(file.size()) +
                       " bytes cannot hold its magic at both ends and its footer"));
  }
  if (std::memcmp(file.data() + file.size() - sizeof kMagic, kMagic, sizeof kMagic) != 0) {
    return fail(broken("the Arrow IPC file does not end with its magic \"ARROW1\": it is cut short or no file"));
  }
  const auto length = read_little_endian<int32_t>(file.data() + file.size() - kTrailing);
  const size_t room = file.size() - kLeading - kTrailing;
  if (length <= 0 || static_cast<size_t>(length) > room) {
    return fail(broken("the footer of the Arrow IPC file is said to have " + std::to_string(length) +
                       " bytes, where the file has room for " + std::to_string(room)));
  }
  Footer footer;
  footer.storage.resize((static_cast<size_t>(length) + 7) / 8);
  std::memcpy(footer.storage.data(), file.data() + file.size() - kTrailing - length, static_cast<size_t>(length));
  const auto* bytes = reinterpret_cast<const uint8_t*>(footer.storage.data());
  flatbuffers::Verifier verifier(bytes, static_cast<size_t>(length), kMaxFlatbufferDepth, kMaxFlatbufferTables);
  if (!fb::VerifyFooterBuffer(verifier)) {
    return fail(broken("the footer of the Arrow IPC file is not a valid Footer flatbuffer"));
  }
  footer.table = fb::GetFooter(bytes);
  if (!elements_aligned(footer.table->dictionaries()) || !elements_aligned(footer.table->record_batches()) ||
      (footer.table->schema() != nullptr && !elements_aligned(footer.table->schema()->features()))) {
    return fail(broken("the footer of the Arrow IPC file is not a valid Footer flatbuffer: a vector of 8-byte "
                       "values is not 8-byte aligned"));
  }
  return footer;
}

// The message of `block`: its flatbuffer (after the prefix) and its body.
Result<UploadMessage, ArrowError> cut_block(const SharedChunk& file, size_t messages_end, const fb::Block& block,
                                            fb::MessageHeader expected, const std::string& name) {
  const int64_t offset = block.offset();
  const int64_t metadata_length = block.metadata_length();
  const int64_t body_length = block.body_length();
  if (offset < static_cast<int64_t>(kLeading) || metadata_length < 4 || body_length < 0 ||
      static_cast<uint64_t>(offset) > messages_end || static_cast<uint64_t>(metadata_length) > messages_end - offset ||
      static_cast<uint64_t>(body_length) > messages_end - offset - metadata_length) {
    return fail(broken(name + " lies outside the file's messages: its block says offset " + std::to_string(offset) +
                       ", metadata " + std::to_string(metadata_length) + " bytes, body " +
                       std::to_string(body_length) + " bytes, and the messages end at " +
                       std::to_string(messages_end)));
  }
  const uint8_t* at = file.data + offset;
  size_t prefix = 4;
  uint32_t length = read_little_endian<uint32_t>(at);
  if (length == kContinuation) {
    if (metadata_length < 8) return fail(broken(name + " is cut short in its length"));
    length = read_little_endian<uint32_t>(at + 4);
    prefix = 8;
  }
  if (length == 0 || length > static_cast<uint64_t>(metadata_length) - prefix) {
    return fail(broken(name + " has " + std::to_string(length) + " bytes of metadata where its block has room for " +
                       std::to_string(metadata_length - static_cast<int64_t>(prefix))));
  }
  UploadMessage message;
  message.header.assign(at + prefix, at + prefix + length);
  auto verified = VerifiedMessage::verify(message.header);
  if (!verified.ok()) return fail(broken(name + " does not verify: " + verified.error().render()));
  const fb::MessageHeader type = verified->message().header_type();
  if (type != expected) {
    return fail(broken(name + " is a " + std::string(header_type_name(type)) + " message"));
  }
  if (verified->message().body_length() != body_length) {
    return fail(broken(name + " declares a body of " + std::to_string(verified->message().body_length()) +
                       " bytes, its block " + std::to_string(body_length)));
  }
  message.body = SharedBytes({SharedChunk{at + metadata_length, static_cast<size_t>(body_length), file.owner}});
  return message;
}

}  // namespace

bool starts_as_ipc_file(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

Result<std::vector<UploadMessage>, ArrowError> ipc_file_messages(const SharedChunk& file) {
  ORVANE_TRY(const Footer footer, read_footer(file.bytes()));
  if (auto version = check_metadata_version(footer.table->version()); !version.ok()) {
    return fail(broken("the footer of the Arrow IPC file: " + version.error().render()));
  }
  if (footer.table->schema() == nullptr) return fail(broken("the footer of the Arrow IPC file holds no schema"));
  auto schema = decode_schema(*footer.table->schema());
  if (!schema.ok()) return fail(broken("the schema of the Arrow IPC file does not decode: " + schema.error().render()));

  std::vector<UploadMessage> messages;
  messages.push_back({encode_schema_message(*schema), {}});
  StreamDecoder decoder;
  if (auto pushed = decoder.push(messages.back().header, {}); !pushed.ok()) {
    return fail(broken("the schema of the Arrow IPC file does not decode: " + pushed.error().render()));
  }
  const size_t messages_end = file.size - kTrailing -
                              static_cast<size_t>(read_little_endian<int32_t>(file.data + file.size - kTrailing));
  const auto add = [&](const flatbuffers::Vector<const fb::Block*>* blocks, fb::MessageHeader type,
                       const char* kind) -> Status<ArrowError> {
    if (blocks == nullptr) return Unit{};
    for (flatbuffers::uoffset_t i = 0; i < blocks->size(); ++i) {
      const std::string name = std::string(kind) + " " + std::to_string(i + 1) + " of the Arrow IPC file";
      ORVANE_TRY(auto message, cut_block(file, messages_end, *blocks->Get(i), type, name));
      if (auto decoded = decoder.push(message.header, message.body); !decoded.ok()) {
        return fail(broken(name + " does not decode: " + decoded.error().render()));
      }
      messages.push_back(std::move(message));
    }
    return Unit{};
  };
  ORVANE_CHECK(add(footer.table->dictionaries(), fb::MessageHeader::DictionaryBatch, "dictionary"));
  ORVANE_CHECK(add(footer.table->record_batches(), fb::MessageHeader::RecordBatch, "record batch"));
  return messages;
}

}  // namespace orvane::arrow
