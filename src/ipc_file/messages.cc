#include "ipc_file/messages.h"

#include <cstring>
#include <limits>
#include <string>

#include "File_generated.h"
#include "arrow/batch_message.h"
#include "arrow/schema_flatbuffer.h"
#include "arrow/schema_message.h"

namespace orvane::ipc_file {
namespace {

constexpr uint8_t kMagic[] = {'A', 'R', 'R', 'O', 'W', '1'};
constexpr uint64_t kFramePrefix = 8;
constexpr uint32_t kContinuation = 0xFFFFFFFF;

void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t frame_of(size_t metadata_size) { return align(kFramePrefix + metadata_size); }

}  // namespace

MessagePlan plan_schema(const arrow::Schema& schema) {
  MessagePlan plan;
  plan.metadata = arrow::encode_schema_message(schema);
  plan.frame = frame_of(plan.metadata.size());
  return plan;
}

Result<MessagePlan, ArrowError> plan_batch(const arrow::BatchData& data, const int64_t* dictionary_id) {
  MessagePlan plan;
  plan.placed.reserve(data.buffers.size());
  for (const arrow::BufferRange& range : data.buffers) {
    plan.placed.push_back({plan.body_length, range.length});
    plan.body_length += align(range.length);
  }
  const arrow::BatchMetadata metadata{
      .length = data.length,
      .nodes = data.nodes,
      .buffers = plan.placed,
      .variadic_buffer_counts = data.variadic_buffer_counts,
      .body_length = static_cast<int64_t>(plan.body_length),
  };
  plan.metadata = dictionary_id ? arrow::dictionary_batch_message(*dictionary_id, metadata)
                                : arrow::record_batch_message(metadata);
  plan.frame = frame_of(plan.metadata.size());
  if (plan.frame - kFramePrefix > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return fail(ArrowError::ipc("message metadata of " + std::to_string(plan.metadata.size()) +
                                " bytes does not fit a 32-bit length"));
  }
  return plan;
}

void write_message(const MessagePlan& plan, const arrow::BatchData* data, uint8_t* out) {
  store_u32(out, kContinuation);
  store_u32(out + 4, static_cast<uint32_t>(plan.frame - kFramePrefix));
  std::memcpy(out + kFramePrefix, plan.metadata.data(), plan.metadata.size());
  std::memset(out + kFramePrefix + plan.metadata.size(), 0, plan.frame - kFramePrefix - plan.metadata.size());
  if (data == nullptr) return;
  uint8_t* body = out + plan.frame;
  for (size_t i = 0; i < plan.placed.size(); ++i) {
    const arrow::BufferRange& source = data->buffers[i];
    uint8_t* target = body + plan.placed[i].offset;
    data->body.copy_to(source.offset, source.length, target);
    std::memset(target + source.length, 0, align(source.length) - source.length);
  }
}

std::vector<uint8_t> schema_stream(const arrow::Schema& schema) {
  const MessagePlan plan = plan_schema(schema);
  std::vector<uint8_t> stream(plan.size() + kFramePrefix);
  write_message(plan, nullptr, stream.data());
  store_u32(stream.data() + plan.size(), kContinuation);
  store_u32(stream.data() + plan.size() + 4, 0);
  return stream;
}

void write_header(uint8_t* out) {
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, sizeof(kMagic));
}

Trailer::Trailer(const arrow::Schema& schema, const std::vector<Block>& dictionaries,
                 const std::vector<Block>& records) {
  flatbuffers::FlatBufferBuilder builder(1024 + 24 * (dictionaries.size() + records.size()));
  const auto blocks = [&](const std::vector<Block>& written) {
    std::vector<fb::Block> out;
    out.reserve(written.size());
    for (const Block& b : written) {
      out.emplace_back(static_cast<int64_t>(b.offset), static_cast<int32_t>(b.metadata_length),
                       static_cast<int64_t>(b.body_length));
    }
    return builder.CreateVectorOfStructs(out);
  };
  const auto schema_table = arrow::build_schema(builder, schema);
  const auto dictionary_blocks = blocks(dictionaries);
  const auto record_blocks = blocks(records);
  builder.Finish(fb::CreateFooter(builder, fb::MetadataVersion::V5, schema_table, dictionary_blocks, record_blocks));
  const uint8_t* start = builder.GetBufferPointer();
  footer_.assign(start, start + builder.GetSize());
  if (dictionaries.empty() && records.size() == 1) {
    const auto* block = flatbuffers::GetRoot<fb::Footer>(start)->record_batches()->Get(0);
    record_at_ = static_cast<size_t>(reinterpret_cast<const uint8_t*>(block) - start);
  }
}

Trailer Trailer::with_record(const Block& record) const {
  Trailer other;
  other.footer_ = footer_;
  other.record_at_ = record_at_;
  // A vector's structs are stored inline as they are laid out, so one is
  // replaced in place and nothing else in the buffer moves.
  const fb::Block block(static_cast<int64_t>(record.offset), static_cast<int32_t>(record.metadata_length),
                        static_cast<int64_t>(record.body_length));
  std::memcpy(other.footer_.data() + record_at_, &block, sizeof block);
  return other;
}

uint64_t Trailer::size() const { return kFramePrefix + footer_.size() + 4 + sizeof(kMagic); }

void Trailer::write(uint8_t* out) const {
  store_u32(out, kContinuation);
  store_u32(out + 4, 0);
  out += kFramePrefix;
  std::memcpy(out, footer_.data(), footer_.size());
  out += footer_.size();
  store_u32(out, static_cast<uint32_t>(footer_.size()));
  std::memcpy(out + 4, kMagic, sizeof(kMagic));
}

}  // namespace orvane::ipc_file
