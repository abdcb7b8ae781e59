// ipc_verdict: our side of the differential fuzzing against pyarrow
// (test/native/fuzz/differential.py). Reads inputs from stdin one after
// another and answers each on stdout before reading the next.
//
// An input (little-endian):
//   u32 message count, then per message u32 header length, the Message
//   flatbuffer, u32 body length, the body
// and the messages go through the DoGet stream decoder as FlightData would
// bring them, bodies cut into chunks of a size that changes from input to
// input and headers at odd addresses now and then, as gRPC slices may be.
//
// An answer:
//   u8 verdict: 0 accepted, 1 refused by the decoder, 2 accepted by the
//   decoder but refused by the file writer
//   u32 length, the failure's text, after the kind of message that failed
//   ("DictionaryBatch message: Arrow(...)"); empty when accepted
//   u32 batch count, then per batch u64 length, the batch as a cursor step
//   writes it (a one-batch IPC file with its dictionaries)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "arrow/ipc_message.h"
#include "arrow/stream_decoder.h"
#include "ipc_file/record_batches_to_buffer.h"

namespace {

using orvane::SharedBytes;
using orvane::SharedChunk;

bool read_all(uint8_t* out, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_u32(uint32_t& value) {
  uint8_t bytes[4];
  if (!read_all(bytes, 4)) return false;
  value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool write_all(const std::vector<uint8_t>& bytes) {
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Chunk sizes that put chunk boundaries inside buffers and inside values.
constexpr size_t kChunkSizes[] = {0, 1, 3, 8, 13, 64, 1000};

SharedBytes chunked(std::shared_ptr<const std::vector<uint8_t>> body, size_t chunk) {
  if (chunk == 0 || body->empty()) return SharedBytes({SharedChunk{body->data(), body->size(), body}});
  std::vector<SharedChunk> chunks;
  for (size_t at = 0; at < body->size(); at += chunk) {
    chunks.push_back({body->data() + at, std::min(chunk, body->size() - at), body});
  }
  return SharedBytes(std::move(chunks));
}

struct Message {
  // The header starts `at` bytes into the storage: 1 puts it at an odd
  // address (the storage itself is aligned).
  std::vector<uint8_t> storage;
  size_t at = 0;
  std::shared_ptr<const std::vector<uint8_t>> body;

  std::span<const uint8_t> header() const { return std::span(storage).subspan(at); }
};

std::vector<uint8_t> answer(uint64_t input_number, const std::vector<Message>& messages) {
  orvane::arrow::StreamDecoder decoder;
  std::vector<orvane::arrow::RecordBatch> batches;
  std::string failure;
  const size_t chunk = kChunkSizes[input_number % std::size(kChunkSizes)];
  uint8_t verdict = 0;
  for (const Message& message : messages) {
    auto batch = decoder.push(message.header(), chunked(message.body, chunk));
    if (!batch) {
      // The kind of message that failed, for grouping the findings.
      auto verified = orvane::arrow::VerifiedMessage::verify(message.header());
      verdict = 1;
      failure = std::string(verified ? orvane::arrow::header_type_name(verified->message().header_type())
                                     : std::string_view("unverified")) +
                " message: " + batch.error().render();
      break;
    }
    if (*batch) batches.push_back(std::move(**batch));
  }
  std::vector<std::vector<uint8_t>> files;
  if (verdict == 0) {
    for (auto& batch : batches) {
      std::vector<orvane::arrow::RecordBatch> one;
      one.push_back(std::move(batch));
      auto file = orvane::ipc_file::record_batches_to_buffer(std::move(one));
      if (!file) {
        verdict = 2;
        failure = file.error().render();
        files.clear();
        break;
      }
      files.emplace_back(file->data(), file->data() + file->size());
    }
  }
  std::vector<uint8_t> out;
  out.push_back(verdict);
  put_le(out, failure.size(), 4);
  out.insert(out.end(), failure.begin(), failure.end());
  put_le(out, files.size(), 4);
  for (const auto& file : files) {
    put_le(out, file.size(), 8);
    out.insert(out.end(), file.begin(), file.end());
  }
  return out;
}

}  // namespace

int main() {
  for (uint64_t input_number = 0;; ++input_number) {
    uint32_t count;
    if (!read_u32(count)) return 0;
    std::vector<Message> messages(count);
    for (Message& message : messages) {
      uint32_t length;
      if (!read_u32(length)) return 1;
      message.at = input_number % 2;
      message.storage.assign(message.at + length, 0);
      if (!read_all(message.storage.data() + message.at, length)) return 1;
      if (!read_u32(length)) return 1;
      auto body = std::make_shared<std::vector<uint8_t>>(length);
      if (!read_all(body->data(), length)) return 1;
      message.body = std::move(body);
    }
    if (!write_all(answer(input_number, messages))) return 1;
  }
}
