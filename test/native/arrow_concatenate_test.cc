// Joining locally built arrays into many rows (the rows of a parameter
// batch): validity, bits, offsets and views rebased across parts, list
// items joined, and the refusals; each result is sent through the DoPut
// encoder and read back by our own decoder, as a server would read it.
#include <gtest/gtest.h>

#include "../fixtures/arrow/ipc_fixtures.h"
#include "arrow/concatenate.h"
#include "arrow/list_value.h"
#include "arrow/put_encoder.h"

namespace orvane::arrow {
namespace {

using namespace fixtures;

LocalArray must(Result<LocalArray, ArrowError> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().render());
  return r.ok() ? std::move(r).value() : LocalArray{};
}

LocalArray int32(int32_t v) { return must(fixed_width_value(DataType::int32(), le_bytes<int32_t>({v}))); }
LocalArray text(const DataType& type, std::string_view v) { return must(binary_value(type, v)); }

// The column decodes (our decoder checks its layout) as the batch of one DoPut.
RecordBatch round_trip(const LocalArray& column) {
  auto batch = make_local_batch({{"c", column}});
  EXPECT_TRUE(batch.ok());
  auto messages = encode_put_messages(*batch);
  EXPECT_TRUE(messages.ok()) << messages.error().render();
  StreamDecoder decoder;
  EXPECT_TRUE(decoder.push(messages->schema_header, {}).ok());
  auto decoded = decoder.push(messages->batch.header, shared(messages->batch.body));
  EXPECT_TRUE(decoded.ok()) << decoded.error().render();
  return decoded.ok() && decoded->has_value() ? std::move(**decoded) : RecordBatch{};
}

TEST(Concatenate, FixedWidthValuesWithValidityOnlyWhenThereAreNulls) {
  const std::vector<LocalArray> valid = {int32(1), int32(2)};
  const LocalArray joined = must(concatenate(DataType::int32(), valid));
  EXPECT_EQ(joined.length, 2);
  EXPECT_TRUE(joined.buffers[0].empty());
  EXPECT_EQ(joined.buffers[1], le_bytes<int32_t>({1, 2}));

  const std::vector<LocalArray> mixed = {int32(1), must(null_array(DataType::int32(), 1)), int32(3)};
  const LocalArray with_null = must(concatenate(DataType::int32(), mixed));
  EXPECT_EQ(with_null.null_count, 1);
  EXPECT_EQ(with_null.buffers[0], (std::vector<uint8_t>{0b101}));
  EXPECT_EQ(round_trip(with_null).data.nodes[0], (FieldNode{3, 1}));
}

TEST(Concatenate, BooleanBitsAcrossAByteBoundary) {
  std::vector<LocalArray> parts;
  for (int i = 0; i < 11; ++i) parts.push_back(boolean_value(i % 3 == 0));
  const LocalArray joined = must(concatenate(DataType::boolean(), parts));
  EXPECT_EQ(joined.buffers[1], (std::vector<uint8_t>{0b01001001, 0b00000010}));
}

TEST(Concatenate, OffsetsRebaseOntoTheJoinedData) {
  for (const DataType& type : {DataType::utf8(), DataType::large_binary()}) {
    const std::vector<LocalArray> parts = {text(type, "ab"), must(null_array(type, 1)), text(type, ""), text(type, "cde")};
    const LocalArray joined = must(concatenate(type, parts));
    EXPECT_EQ(joined.buffers[2], (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    if (type.id() == TypeId::Utf8) {
      EXPECT_EQ(joined.buffers[1], le_bytes<int32_t>({0, 2, 2, 2, 5}));
    } else {
      EXPECT_EQ(joined.buffers[1], le_bytes<int64_t>({0, 2, 2, 2, 5}));
    }
    EXPECT_EQ(round_trip(joined).num_rows(), 4);
  }
}

// A long view names its data buffer by index: the second part's buffer
// comes after the first's, and its views must say so.
TEST(Concatenate, LongViewsPointAtTheirOwnDataBufferAfterJoining) {
  const DataType type = DataType::utf8_view();
  const std::vector<LocalArray> parts = {text(type, "the first long text"), text(type, "short"),
                                         text(type, "the second long text")};
  const LocalArray joined = must(concatenate(type, parts));
  ASSERT_EQ(joined.buffers.size(), 4u);  // validity, views, two data buffers
  const auto index_of = [&](int row) {
    int32_t index;
    std::memcpy(&index, joined.buffers[1].data() + row * 16 + 8, 4);
    return index;
  };
  EXPECT_EQ(index_of(0), 0);
  EXPECT_EQ(index_of(2), 1);
  EXPECT_EQ(std::string(joined.buffers[3].begin(), joined.buffers[3].end()), "the second long text");
  EXPECT_EQ(round_trip(joined).data.variadic_buffer_counts, (std::vector<int64_t>{2}));
}

TEST(Concatenate, ListRowsJoinTheirItems) {
  const DataType list = DataType::list(Field("item", DataType::int32()));
  const std::vector<LocalArray> first_items = {int32(1), int32(2)};
  const std::vector<LocalArray> second_items = {int32(3)};
  const std::vector<LocalArray> rows = {
      must(list_value(list, must(concatenate(DataType::int32(), first_items)))),
      must(null_rows(list, 1)),
      must(list_value(list, must(concatenate(DataType::int32(), second_items)))),
  };
  const LocalArray joined = must(concatenate(list, rows));
  EXPECT_EQ(joined.buffers[1], le_bytes<int32_t>({0, 2, 2, 3}));
  EXPECT_EQ(joined.buffers[0], (std::vector<uint8_t>{0b101}));
  ASSERT_EQ(joined.children.size(), 1u);
  EXPECT_EQ(joined.children[0].buffers[1], le_bytes<int32_t>({1, 2, 3}));
  const RecordBatch decoded = round_trip(joined);
  EXPECT_EQ(decoded.data.nodes, (std::vector<FieldNode>{{3, 1}, {3, 0}}));
}

TEST(Concatenate, FixedSizeListNullRowsStillHoldTheirItems) {
  const DataType list = DataType::fixed_size_list(Field("item", DataType::int32()), 2);
  const std::vector<LocalArray> items = {int32(1), int32(2)};
  const std::vector<LocalArray> rows = {must(list_value(list, must(concatenate(DataType::int32(), items)))),
                                        must(null_rows(list, 1))};
  const LocalArray joined = must(concatenate(list, rows));
  EXPECT_EQ(joined.children[0].length, 4);
  EXPECT_EQ(round_trip(joined).data.nodes, (std::vector<FieldNode>{{2, 1}, {4, 2}}));
  EXPECT_FALSE(list_value(list, int32(1)).ok());
}

TEST(Concatenate, RefusesPartsOfAnotherTypeAndTypesItCannotJoin) {
  const std::vector<LocalArray> mixed = {int32(1), text(DataType::utf8(), "x")};
  auto refused = concatenate(DataType::int32(), mixed);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().render(), "InvalidArgumentError(\"an array of Utf8 cannot join arrays of Int32\")");

  LocalArray broken = text(DataType::utf8(), "ab");
  broken.buffers[1] = le_bytes<int32_t>({0, 5});
  const std::vector<LocalArray> past_end = {broken};
  EXPECT_FALSE(concatenate(DataType::utf8(), past_end).ok());

  const DataType strct = DataType::struct_({Field("a", DataType::int32())});
  const std::vector<LocalArray> none;
  auto nested = concatenate(strct, none);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().category(), ArrowErrorCategory::NotYetImplemented);
}

}  // namespace
}  // namespace orvane::arrow
