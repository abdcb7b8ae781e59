#include "ipc_file/ipc_file_writer.h"

#include <algorithm>
#include <memory>
#include <string>

#include "ipc_file/dictionary_selection.h"
#include "memory/result_block.h"

namespace orvane::ipc_file {
namespace {

// The schema message and the trailer of the last one-batch file planned on
// this thread: a cursor writes a file of one batch of the same schema at
// every step, and encoding the schema twice (for its message and for the
// footer) was most of the cost of planning a small one. The schema is
// recognized by its object (a stream's batches share theirs), which the
// weak reference keeps from being mistaken for a later one at the same
// address.
struct LastSchema {
  std::weak_ptr<const arrow::Schema> owner;
  const arrow::Schema* schema = nullptr;
  MessagePlan message;
  std::optional<Trailer> trailer;  // of a file of one record batch and no dictionary

  bool is(const arrow::SchemaPtr& other) const {
    return schema == other.get() && !owner.owner_before(other) && !other.owner_before(owner);
  }
};

thread_local LastSchema last_schema;

}  // namespace

Result<FilePlan, ArrowError> plan_ipc_file(std::vector<arrow::RecordBatch> batches) {
  FilePlan file;
  if (batches.empty()) return file;
  ORVANE_TRY(const DictionarySelection selection, select_dictionaries(batches));
  const arrow::SchemaPtr& schema = batches.front().schema;
  LastSchema& last = last_schema;
  if (!last.is(schema)) {
    last.owner = schema;
    last.schema = schema.get();
    last.message = plan_schema(*schema);
    last.trailer.reset();
  }
  file.schema_ = last.message;
  uint64_t offset = kHeaderSize + file.schema_.size();
  std::vector<int64_t> planned_dictionaries;
  const auto place = [&](MessagePlan plan, std::vector<Block>& blocks) -> MessagePlan {
    blocks.push_back(Block{offset, plan.frame, plan.body_length});
    offset += plan.size();
    return plan;
  };
  for (size_t i = 0; i < batches.size(); ++i) {
    ORVANE_TRY(const auto ids, dictionary_ids_of(batches[i]));
    for (const int64_t id : ids) {
      if (std::find(planned_dictionaries.begin(), planned_dictionaries.end(), id) != planned_dictionaries.end()) {
        continue;
      }
      const arrow::DictionaryPtr& dictionary = selection.at(id);
      ORVANE_TRY(MessagePlan plan, plan_batch(dictionary->data, &id));
      file.messages_.push_back({place(std::move(plan), file.dictionary_blocks_), dictionary, 0});
      planned_dictionaries.push_back(id);
    }
    ORVANE_TRY(MessagePlan plan, plan_batch(batches[i].data, nullptr));
    file.messages_.push_back({place(std::move(plan), file.record_blocks_), nullptr, i});
  }
  if (file.dictionary_blocks_.empty() && file.record_blocks_.size() == 1 && last.trailer) {
    file.trailer_.emplace(last.trailer->with_record(file.record_blocks_.front()));
  } else {
    file.trailer_.emplace(*schema, file.dictionary_blocks_, file.record_blocks_);
    if (file.trailer_->single_record()) last.trailer = file.trailer_;
  }
  file.size_ = offset + file.trailer_->size();
  file.batches_ = std::move(batches);
  return file;
}

Result<OwnedBytes, ArrowError> FilePlan::write() && {
  if (batches_.empty()) return OwnedBytes();
  memory::ResultBlock block(size_, memory::ResultBlock::Sizing::Exact);
  if (!block.reserve(size_)) {
    return fail(ArrowError::memory("cannot allocate " + std::to_string(size_) + " bytes for an IPC file"));
  }
  uint8_t* out = block.data();
  write_header(out);
  out += kHeaderSize;
  write_message(schema_, nullptr, out);
  out += schema_.size();
  for (const Message& message : messages_) {
    if (message.dictionary) {
      write_message(message.plan, &message.dictionary->data, out);
    } else {
      write_message(message.plan, &batches_[message.batch].data, out);
      // The body is copied; dropping the batch gives its received bytes back.
      const arrow::RecordBatch written = std::move(batches_[message.batch]);
    }
    out += message.plan.size();
  }
  trailer_->write(out);
  OwnedBytes file;
  if (!std::move(block).finish(size_, file)) {
    return fail(ArrowError::memory("cannot cut an IPC file to its " + std::to_string(size_) + " bytes"));
  }
  return file;
}

Result<OwnedBytes, ArrowError> write_ipc_file(std::vector<arrow::RecordBatch> batches) {
  ORVANE_TRY(FilePlan plan, plan_ipc_file(std::move(batches)));
  return std::move(plan).write();
}

}  // namespace orvane::ipc_file
