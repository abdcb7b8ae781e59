// The pieces of an Arrow IPC file, each planned once and then written.
//
// Layout: "ARROW1" and 58 zero bytes; the schema message; for each batch the
// dictionary batches it is the first to need, then its record batch; the
// end-of-stream marker; the footer, its length and "ARROW1". Every message
// is framed by 0xFFFFFFFF and the 32-bit length of its padded metadata, so
// that prefix and metadata fill a multiple of 64 bytes; every body buffer
// starts at a multiple of 64 and is zero-padded up to the next. Metadata is
// version V5 without compression.
#pragma once

#include <cstdint>
#include <vector>

#include "arrow/record_batch.h"
#include "arrow/schema.h"
#include "common/result.h"
#include "error/arrow_error.h"

namespace orvane::ipc_file {

inline constexpr uint64_t kIpcAlignment = 64;
inline constexpr uint64_t kHeaderSize = kIpcAlignment;

inline uint64_t align(uint64_t n) { return (n + kIpcAlignment - 1) / kIpcAlignment * kIpcAlignment; }

// One message as it will be written: its metadata, and where each buffer of
// its body goes.
struct MessagePlan {
  std::vector<uint8_t> metadata;
  std::vector<arrow::BufferRange> placed;
  uint64_t frame = 0;  // prefix, metadata and padding
  uint64_t body_length = 0;

  uint64_t size() const { return frame + body_length; }
};

MessagePlan plan_schema(const arrow::Schema& schema);

// A record batch (`dictionary_id` null) or a dictionary batch. Fails when
// the metadata does not fit the frame's 32-bit length.
Result<MessagePlan, ArrowError> plan_batch(const arrow::BatchData& data, const int64_t* dictionary_id);

// Writes exactly plan.size() bytes at `out`: the frame, the metadata, and
// the body buffers of `data` at their planned places, zero-padded. `data`
// is the one the plan was made for (null for a schema).
void write_message(const MessagePlan& plan, const arrow::BatchData* data, uint8_t* out);

// An Arrow IPC stream that holds `schema` and nothing else: its schema
// message and the end-of-stream marker.
std::vector<uint8_t> schema_stream(const arrow::Schema& schema);

// Writes the kHeaderSize bytes of the file's start.
void write_header(uint8_t* out);

// Where a message stands in the file, as the footer records it.
struct Block {
  uint64_t offset = 0;
  uint64_t metadata_length = 0;  // prefix, metadata and padding
  uint64_t body_length = 0;
};

// The end-of-stream marker, the footer, its length and the magic.
class Trailer {
 public:
  Trailer(const arrow::Schema& schema, const std::vector<Block>& dictionaries, const std::vector<Block>& records);
  uint64_t size() const;
  void write(uint8_t* out) const;

  // Whether this is the trailer of a file of one record batch and no
  // dictionary batch, which with_record can give for another such file of
  // the same schema.
  bool single_record() const { return record_at_ != 0; }
  // The same footer with `record` as its one record block, without
  // encoding the schema again. Only when single_record().
  Trailer with_record(const Block& record) const;

 private:
  Trailer() = default;
  std::vector<uint8_t> footer_;
  size_t record_at_ = 0;  // where the one record block's struct is in footer_; 0: not such a trailer
};

}  // namespace orvane::ipc_file
