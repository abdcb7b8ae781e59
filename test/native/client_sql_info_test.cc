// Reading the integer SqlInfo value of one code out of received batches: the
// union member its type code names, and every way a hostile answer's values
// can point outside what the batch holds.
#include <gtest/gtest.h>

#include "../fixtures/arrow/ipc_fixtures.h"
#include "client/sql_info.h"

namespace orvane::client {
namespace {

using arrow::DataType;
using arrow::Field;
using namespace arrow::fixtures;

// info_name uint32 not null, value dense_union<string_value utf8 (code 0),
// int32_bitmask int32 (code 3), bigint_value int64 (code 2)>.
arrow::SchemaPtr sql_info_schema() {
  auto schema = std::make_shared<arrow::Schema>();
  schema->fields = {
      Field("info_name", DataType::uint32(), false),
      Field("value",
            DataType::union_(arrow::UnionMode::Dense,
                             {Field("string_value", DataType::utf8()), Field("int32_bitmask", DataType::int32()),
                              Field("bigint_value", DataType::int64())},
                             {0, 3, 2}),
            false),
  };
  return schema;
}

struct Rows {
  std::vector<uint32_t> codes;
  std::vector<int8_t> type_codes;
  std::vector<int32_t> offsets;
  std::vector<int32_t> int32_values;
  std::vector<uint8_t> int32_validity;  // empty: all valid
  int64_t int32_nulls = 0;
  std::vector<int64_t> int64_values;
  int64_t rows = -1;  // default: codes.size()
};

arrow::RecordBatch batch_of(const Rows& r) {
  const int64_t rows = r.rows < 0 ? static_cast<int64_t>(r.codes.size()) : r.rows;
  std::vector<uint8_t> codes, type_codes, offsets, int32s, int64s;
  for (uint32_t c : r.codes) append_le(codes, c);
  for (int8_t t : r.type_codes) append_le(type_codes, t);
  for (int32_t o : r.offsets) append_le(offsets, o);
  for (int32_t v : r.int32_values) append_le(int32s, v);
  for (int64_t v : r.int64_values) append_le(int64s, v);
  Body body;
  body.add({}).add(codes).add(type_codes).add(offsets);
  body.add({}).add(le_bytes<int32_t>({0, 3})).add(text("yes"));  // one string
  body.add(r.int32_validity).add(int32s);
  body.add({}).add(int64s);
  arrow::RecordBatch batch;
  batch.schema = sql_info_schema();
  batch.data.length = rows;
  batch.data.nodes = {{rows, 0},
                      {rows, 0},
                      {1, 0},
                      {static_cast<int64_t>(r.int32_values.size()), r.int32_nulls},
                      {static_cast<int64_t>(r.int64_values.size()), 0}};
  batch.data.buffers = body.buffers;
  batch.data.body = shared(body.bytes);
  return batch;
}

Result<std::optional<int64_t>, ArrowError> find(const Rows& rows, uint32_t code) {
  return find_sql_info_integer({batch_of(rows)}, code);
}

TEST(SqlInfoInteger, FindsTheMemberItsTypeCodeNames) {
  const Rows rows{.codes = {0, 8, 100}, .type_codes = {3, 3, 2}, .offsets = {0, 1, 0}, .int32_values = {7, 1},
                  .int64_values = {-5}};
  EXPECT_EQ(*find(rows, 8), std::optional<int64_t>(1));
  EXPECT_EQ(*find(rows, 0), std::optional<int64_t>(7));
  EXPECT_EQ(*find(rows, 100), std::optional<int64_t>(-5));
  EXPECT_EQ(*find(rows, 9), std::nullopt);
}

TEST(SqlInfoInteger, AValueOfAnotherKindOrNullIsNoInteger) {
  const Rows text{.codes = {8}, .type_codes = {0}, .offsets = {0}};
  EXPECT_EQ(*find(text, 8), std::nullopt);
  const Rows null{.codes = {8}, .type_codes = {3}, .offsets = {0}, .int32_values = {1}, .int32_validity = {0},
                  .int32_nulls = 1};
  EXPECT_EQ(*find(null, 8), std::nullopt);
}

TEST(SqlInfoInteger, TheFirstBatchThatHasTheCodeDecides) {
  const Rows first{.codes = {8}, .type_codes = {3}, .offsets = {0}, .int32_values = {2}};
  const Rows second{.codes = {8}, .type_codes = {3}, .offsets = {0}, .int32_values = {0}};
  EXPECT_EQ(*find_sql_info_integer({batch_of(first), batch_of(second)}, 8), std::optional<int64_t>(2));
  EXPECT_EQ(*find_sql_info_integer({batch_of(second), batch_of(first)}, 8), std::optional<int64_t>(0));
}

struct HostileCase {
  const char* name;
  Rows rows;
  std::string message;
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class SqlInfoHostile : public testing::TestWithParam<HostileCase> {};

TEST_P(SqlInfoHostile, FailsInsteadOfReadingOutsideTheBatch) {
  auto found = find(GetParam().rows, 8);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().render(), "IpcError(\"the SqlInfo answer " + GetParam().message + "\")");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SqlInfoHostile,
    testing::Values(
        HostileCase{"type_code_unknown", {.codes = {8}, .type_codes = {5}, .offsets = {0}, .int32_values = {1}},
                    "has a value of a type code its union does not have"},
        HostileCase{"offset_past_the_member", {.codes = {8}, .type_codes = {3}, .offsets = {1}, .int32_values = {1}},
                    "points past a member's values"},
        HostileCase{"negative_offset", {.codes = {8}, .type_codes = {3}, .offsets = {-1}, .int32_values = {1}},
                    "points past a member's values"},
        HostileCase{"codes_shorter_than_rows",
                    {.codes = {1}, .type_codes = {3, 3}, .offsets = {0, 0}, .int32_values = {1}, .rows = 2},
                    "has a buffer shorter than its rows"},
        HostileCase{"no_type_codes", {.codes = {8}, .type_codes = {}, .offsets = {0}, .int32_values = {1}},
                    "has a buffer shorter than its rows"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SqlInfoInteger, AnAnswerOfAnotherShapeFails) {
  arrow::RecordBatch other = batch_of({.codes = {8}, .type_codes = {3}, .offsets = {0}, .int32_values = {1}});
  auto schema = std::make_shared<arrow::Schema>(*other.schema);
  schema->fields[0].type = DataType::int32();
  other.schema = schema;
  auto found = find_sql_info_integer({other}, 8);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().render(),
            "IpcError(\"the SqlInfo answer does not have the columns info_name uint32 and value dense_union\")");
}

}  // namespace
}  // namespace orvane::client
