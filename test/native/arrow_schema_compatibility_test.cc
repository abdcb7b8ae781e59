// Which stream schemas match a result's, and how batches are carried over
// to the result's schema when names or dictionary ids differ.
#include <gtest/gtest.h>

#include "../fixtures/arrow/ipc_fixtures.h"
#include "arrow/schema_compatibility.h"

namespace orvane::arrow {
namespace {

using namespace fixtures;

Field dictionary_field(std::string name, int64_t id, bool ordered = false) {
  Field f(std::move(name), DataType::dictionary(DataType::int8(), DataType::utf8()));
  f.dictionary = DictionaryEncoding{.id = id, .ordered = ordered};
  return f;
}

std::string difference(const std::vector<Field>& reference, const std::vector<Field>& stream) {
  return schema_difference(Schema{.fields = reference}, Schema{.fields = stream}, "R").value_or("match");
}

TEST(SchemaDifference, NamesMetadataNullabilityAndDictionaryIdsDoNotCount) {
  Field item("item", DataType::int32(), true, {{"k", "v"}});
  Field element("element", DataType::int32(), false);
  EXPECT_EQ(difference({Field("a", DataType::list(item)), dictionary_field("d", 0)},
                       {Field("b", DataType::list(element), false), dictionary_field("e", 9)}),
            "match");
}

TEST(SchemaDifference, NamesTheFirstFieldThatDiffersByTheStreamsNames) {
  const Field point("p", DataType::struct_({Field("x", DataType::float64()), Field("y", DataType::float64())}));
  const Field flat("q", DataType::struct_({Field("u", DataType::float64()), Field("v", DataType::float32())}));
  EXPECT_EQ(difference({point}, {flat}), R"(field "q.v" is Float32 in the stream and Float64 in R)");
  EXPECT_EQ(difference({Field("u", DataType::union_(UnionMode::Sparse, {Field("i", DataType::int32())}, {3}))},
                       {Field("u", DataType::union_(UnionMode::Sparse, {Field("i", DataType::int32())}, {4}))}),
            R"(field "u" is Union(Sparse, type ids [4]) in the stream and Union(Sparse, type ids [3]) in R)");
  EXPECT_EQ(difference({Field("f", DataType::fixed_size_list(Field("i", DataType::int8()), 2))},
                       {Field("f", DataType::fixed_size_list(Field("i", DataType::int8()), 3))}),
            R"(field "f" is FixedSizeList(3) in the stream and FixedSizeList(2) in R)");
  EXPECT_EQ(schema_difference(Schema{.endianness = Endianness::Little}, Schema{.endianness = Endianness::Big}, "R"),
            "the stream is big-endian and R little-endian");
  EXPECT_EQ(difference({dictionary_field("d", 0)}, {dictionary_field("d", 0, true)}),
            R"(field "d" is an ordered dictionary in the stream and an unordered one in R)");
  Field wide("d", DataType::dictionary(DataType::int32(), DataType::utf8()));
  wide.dictionary = DictionaryEncoding{.id = 0};
  EXPECT_EQ(difference({dictionary_field("d", 0)}, {wide}),
            R"(field "d" is Dictionary(Int32, Utf8) in the stream and Dictionary(Int8, Utf8) in R)");
}

// A batch of one dictionary column whose dictionary is under `id`.
RecordBatch dictionary_batch_of(SchemaPtr schema, int64_t id, std::vector<std::string> values) {
  return index_batch(std::move(schema), utf8_dictionary_batch(id, std::move(values)), {0});
}

TEST(BatchAdapter, CarriesDictionariesOverToTheResultsIds) {
  const auto result = std::make_shared<const Schema>(Schema{.fields = {dictionary_field("d", 0)}});
  const auto stream = std::make_shared<const Schema>(Schema{.fields = {dictionary_field("e", 5)}});
  auto adapter = BatchAdapter::make(result, stream);
  ASSERT_TRUE(adapter.ok());
  RecordBatch received = dictionary_batch_of(stream, 5, {"x"});
  const DictionaryMapPtr first_in = received.dictionaries;
  const RecordBatch first = adapter->adapt(std::move(received));
  EXPECT_EQ(first.schema, result);
  ASSERT_EQ(first.dictionaries->size(), 1u);
  const DictionaryPtr& moved = first.dictionaries->at(0);
  EXPECT_EQ(moved->id, 0);
  EXPECT_EQ(moved->values.name, "d");
  EXPECT_EQ(moved->data.length, 1);

  // Later batches under the same dictionaries keep what was carried over,
  // so the file writer sees one dictionary, not a replacement each batch.
  RecordBatch same = dictionary_batch_of(stream, 5, {"x"});
  same.dictionaries = first_in;
  EXPECT_EQ(adapter->adapt(std::move(same)).dictionaries, first.dictionaries);
  RecordBatch regrouped = dictionary_batch_of(stream, 5, {"x"});
  regrouped.dictionaries = std::make_shared<const DictionaryMap>(*first_in);
  EXPECT_EQ(adapter->adapt(std::move(regrouped)).dictionaries->at(0), moved);
}

TEST(BatchAdapter, RefusesTwoStreamDictionariesForOneResultId) {
  const auto two_fields = [](int64_t a, int64_t b) {
    return std::make_shared<const Schema>(Schema{.fields = {dictionary_field("a", a), dictionary_field("b", b)}});
  };
  const auto result = two_fields(0, 0);
  const auto stream = two_fields(1, 2);
  const auto adapter = BatchAdapter::make(result, stream);
  ASSERT_FALSE(adapter.ok());
  EXPECT_EQ(adapter.error().text(), "the stream's dictionaries 1 and 2 would both be dictionary 0 of the result");
  // One stream dictionary for two result ids is copied under both.
  auto shared_in_stream = BatchAdapter::make(stream, result);
  ASSERT_TRUE(shared_in_stream.ok());
  const RecordBatch batch = shared_in_stream->adapt(dictionary_batch_of(result, 0, {"x", "y"}));
  EXPECT_EQ(batch.dictionaries->at(1)->data.length, 2);
  EXPECT_EQ(batch.dictionaries->at(2)->data.length, 2);
}

}  // namespace
}  // namespace orvane::arrow
