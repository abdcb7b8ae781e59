#include "arrow/schema_compatibility.h"

#include <map>

#include "arrow/debug_notation.h"
#include "arrow/layout.h"
#include "error/quote.h"

namespace orvane::arrow {
namespace {

std::string id_list(const std::vector<int32_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

// A type without its children, which are compared one by one.
std::string type_label(const DataType& type) {
  switch (type.id()) {
    case TypeId::List: return "List";
    case TypeId::LargeList: return "LargeList";
    case TypeId::ListView: return "ListView";
    case TypeId::LargeListView: return "LargeListView";
    case TypeId::FixedSizeList: return "FixedSizeList(" + std::to_string(type.list_size()) + ")";
    case TypeId::Struct: return "Struct";
    case TypeId::Map: return type.keys_sorted() ? "Map(sorted keys)" : "Map";
    case TypeId::RunEndEncoded: return "RunEndEncoded";
    case TypeId::Union:
      return std::string(type.union_mode() == UnionMode::Sparse ? "Union(Sparse" : "Union(Dense") +
             ", type ids " + id_list(type.type_ids()) + ")";
    case TypeId::Dictionary:
      return "Dictionary(" + debug_notation(type.dictionary_index()) + ", " + type_label(type.dictionary_value()) + ")";
    default: return debug_notation(type);
  }
}

// What a type is apart from its children.
bool same_parameters(const DataType& a, const DataType& b) {
  if (a.id() != b.id()) return false;
  switch (a.id()) {
    case TypeId::FixedSizeList: return a.list_size() == b.list_size();
    case TypeId::Map: return a.keys_sorted() == b.keys_sorted();
    case TypeId::Union: return a.union_mode() == b.union_mode() && a.type_ids() == b.type_ids();
    case TypeId::Dictionary: return a.dictionary_index() == b.dictionary_index();
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::Struct:
    case TypeId::RunEndEncoded:
      return true;
    default: return a == b;  // leaves: no children to differ in name
  }
}

class Comparison {
 public:
  explicit Comparison(const std::string& reference_name) : reference_(reference_name) {}

  std::optional<std::string> fields(const std::vector<Field>& reference, const std::vector<Field>& stream) {
    if (reference.size() != stream.size()) {
      return "the stream has " + std::to_string(stream.size()) + " fields and " + reference_ + " " +
             std::to_string(reference.size());
    }
    for (size_t i = 0; i < stream.size(); ++i) {
      if (auto difference = field(reference[i], stream[i], stream[i].name)) return difference;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> field(const Field& reference, const Field& stream, const std::string& path) {
    const bool reference_ordered = reference.dictionary && reference.dictionary->ordered;
    const bool stream_ordered = stream.dictionary && stream.dictionary->ordered;
    if (reference.type.id() == TypeId::Dictionary && stream.type.id() == TypeId::Dictionary &&
        reference_ordered != stream_ordered) {
      return "field " + quote_string(path) + " is " + (stream_ordered ? "an ordered" : "an unordered") +
             " dictionary in the stream and " + (reference_ordered ? "an ordered" : "an unordered") + " one in " +
             reference_;
    }
    return type(reference.type, stream.type, path);
  }

  std::optional<std::string> type(const DataType& reference, const DataType& stream, const std::string& path) {
    if (!same_parameters(reference, stream)) {
      return "field " + quote_string(path) + " is " + type_label(stream) + " in the stream and " +
             type_label(reference) + " in " + reference_;
    }
    if (stream.id() == TypeId::Dictionary) {
      return type(reference.dictionary_value(), stream.dictionary_value(), path);
    }
    const auto& reference_children = reference.children();
    const auto& stream_children = stream.children();
    if (reference_children.size() != stream_children.size()) {
      return "field " + quote_string(path) + " has " + std::to_string(stream_children.size()) +
             " children in the stream and " + std::to_string(reference_children.size()) + " in " + reference_;
    }
    for (size_t i = 0; i < stream_children.size(); ++i) {
      if (auto difference = field(reference_children[i], stream_children[i], path + "." + stream_children[i].name)) {
        return difference;
      }
    }
    return std::nullopt;
  }

  const std::string& reference_;
};

}  // namespace

std::optional<std::string> schema_difference(const Schema& reference, const Schema& stream,
                                             const std::string& reference_name) {
  if (reference.endianness != stream.endianness) {
    const auto name = [](Endianness e) { return e == Endianness::Little ? "little-endian" : "big-endian"; };
    return std::string("the stream is ") + name(stream.endianness) + " and " + reference_name + " " +
           name(reference.endianness);
  }
  return Comparison(reference_name).fields(reference.fields, stream.fields);
}

Result<BatchAdapter, ArrowError> BatchAdapter::make(SchemaPtr result, SchemaPtr stream) {
  BatchAdapter adapter;
  adapter.identical_ = result == stream || *result == *stream;
  if (!adapter.identical_) {
    // Matching schemas list their dictionary fields in the same order.
    const auto to = dictionary_fields(result->fields);
    const auto from = dictionary_fields(stream->fields);
    std::map<int64_t, int64_t> source_of;
    for (size_t i = 0; i < to.size() && i < from.size(); ++i) {
      if (!to[i]->dictionary || !from[i]->dictionary) continue;
      const int64_t id = to[i]->dictionary->id;
      const int64_t source = from[i]->dictionary->id;
      const auto [at, inserted] = source_of.emplace(id, source);
      if (!inserted && at->second != source) {
        return fail(ArrowError::schema("the stream's dictionaries " + std::to_string(at->second) + " and " +
                                       std::to_string(source) + " would both be dictionary " + std::to_string(id) +
                                       " of the result"));
      }
      if (inserted) adapter.dictionaries_.emplace_back(to[i], source);
    }
  }
  adapter.result_ = std::move(result);
  return adapter;
}

RecordBatch BatchAdapter::adapt(RecordBatch batch) {
  batch.schema = result_;
  if (identical_) return batch;
  if (batch.dictionaries != last_in_) {
    auto out = std::make_shared<DictionaryMap>();
    for (const auto& [field, source] : dictionaries_) {
      const auto found = batch.dictionaries->find(source);
      if (found == batch.dictionaries->end()) continue;  // the file writer names what is missing
      const int64_t id = field->dictionary->id;
      auto& [source_batch, moved] = moved_[id];
      if (source_batch != found->second) {
        auto copy = std::make_shared<DictionaryBatch>(*found->second);
        copy->id = id;
        copy->values = Field(field->name, field->type.dictionary_value(), true);
        source_batch = found->second;
        moved = std::move(copy);
      }
      (*out)[id] = moved;
    }
    last_in_ = batch.dictionaries;
    last_out_ = std::move(out);
  }
  batch.dictionaries = last_out_;
  return batch;
}

}  // namespace orvane::arrow
