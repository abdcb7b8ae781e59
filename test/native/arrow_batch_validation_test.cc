// Batch validation where the JavaScript table cannot reach: values read
// across the chunks a body arrives in, big-endian bodies, and the slots a
// rule must leave alone (null slots, empty columns).
#include <gtest/gtest.h>

#include "../fixtures/arrow/ipc_fixtures.h"
#include "arrow/batch_validation.h"
#include "arrow/body_reader.h"

namespace orvane::arrow {
namespace {

using namespace fixtures;

// The same bytes as chunks of `size` bytes (the last one shorter).
SharedBytes in_chunks(const std::vector<uint8_t>& bytes, size_t size) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(bytes);
  std::vector<SharedChunk> chunks;
  for (size_t at = 0; at < bytes.size(); at += size) {
    chunks.push_back({owner->data() + at, std::min(size, bytes.size() - at), owner});
  }
  return SharedBytes(std::move(chunks));
}

BatchData utf8_data(const std::vector<uint8_t>& offsets, const std::string& data, int64_t length, size_t chunk) {
  Body body;
  body.add({}).add(offsets).add(text(data));
  return BatchData{
      .length = length, .nodes = {{length, 0}}, .buffers = body.buffers, .body = in_chunks(body.bytes, chunk)};
}

Schema utf8_schema(Endianness endianness = Endianness::Little) {
  return Schema{.fields = {Field("s", DataType::utf8())}, .endianness = endianness};
}

std::string rendered(const Status<ArrowError>& status) { return status.ok() ? "ok" : status.error().render(); }

TEST(BodyReader, ScansValuesThatStraddleChunksOfEverySize) {
  std::vector<uint8_t> bytes = {0xAA};  // values start at an odd offset
  const std::vector<int64_t> values = {1, -2, 300000, int64_t{1} << 40, -7};
  for (const int64_t v : values) append_le<int64_t>(bytes, v);
  for (size_t chunk = 1; chunk <= bytes.size(); ++chunk) {
    const SharedBytes body = in_chunks(bytes, chunk);
    const BodyReader reader(body, Endianness::Little);
    std::vector<int64_t> seen;
    EXPECT_TRUE(reader.scan<int64_t>(1, 5, [&](uint64_t i, int64_t v) {
      EXPECT_EQ(i, seen.size());
      seen.push_back(v);
      return true;
    }));
    EXPECT_EQ(seen, values) << "chunks of " << chunk;
    EXPECT_EQ(reader.load<int64_t>(1 + 3 * 8), int64_t{1} << 40) << "chunks of " << chunk;
    std::vector<uint8_t> scratch;
    const auto whole = reader.bytes({1, 40}, scratch);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), bytes.begin() + 1)) << "chunks of " << chunk;
  }
}

TEST(BodyReader, StopsAtTheFirstVisitThatSaysSo) {
  const SharedBytes body = in_chunks(le_bytes<int32_t>({1, 2, 3, 4}), 3);
  int visits = 0;
  EXPECT_FALSE(BodyReader(body, Endianness::Little).scan<int32_t>(0, 4, [&](uint64_t i, int32_t) {
    ++visits;
    return i < 1;
  }));
  EXPECT_EQ(visits, 2);
}

// Offsets 0, 2, 4, ... with one decrease at `bad` (none when bad < 0).
std::vector<uint8_t> offsets_with_decrease(int32_t count, int32_t bad) {
  std::vector<uint8_t> out;
  for (int32_t i = 0; i <= count; ++i) append_le<int32_t>(out, i == bad ? 2 * i - 3 : 2 * i);
  return out;
}

TEST(BatchValidation, FindsADecreasingOffsetWhereverTheChunksSplitTheBuffer) {
  const std::string data(40, 'x');
  for (size_t chunk = 1; chunk <= 48; chunk += 5) {
    const auto check = [&](int32_t bad) {
      const BatchData batch = utf8_data(offsets_with_decrease(20, bad), data, 20, chunk);
      return rendered(validate_record_batch(utf8_schema(), batch, {}));
    };
    EXPECT_EQ(check(-1), "ok") << "chunks of " << chunk;
    EXPECT_EQ(check(13),
              R"x(InvalidArgumentError("column \"s\": offset 13 (23) is less than offset 12 (24)"))x")
        << "chunks of " << chunk;
  }
}

TEST(BatchValidation, ReadsBigEndianBodiesInTheirByteOrder) {
  std::vector<uint8_t> offsets;
  for (uint32_t v : {0u, 1u, 3u}) append_le<uint32_t>(offsets, __builtin_bswap32(v));
  const BatchData data = utf8_data(offsets, "abc", 2, 5);
  EXPECT_EQ(rendered(validate_record_batch(utf8_schema(Endianness::Big), data, {})), "ok");
  // The same bytes read as little-endian offsets end far beyond the data.
  EXPECT_NE(rendered(validate_record_batch(utf8_schema(Endianness::Little), data, {})).find("last offset"),
            std::string::npos);
}

TEST(BatchValidation, AnEmptyColumnMayHaveNoOffsetsAtAll) {
  EXPECT_EQ(rendered(validate_record_batch(utf8_schema(), utf8_data({}, "", 0, 8), {})), "ok");
  // One row needs two offsets, even when both are 0.
  EXPECT_EQ(rendered(validate_record_batch(utf8_schema(), utf8_data({}, "", 1, 8), {})),
            R"x(InvalidArgumentError("column \"s\": offsets buffer of 0 bytes does not hold 2 offsets"))x");
}

TEST(BatchValidation, DictionaryIndicesOfNullSlotsAreNotLookedUp) {
  const SchemaPtr schema = dictionary_schema(0);
  const DictionaryMap dictionaries{{0, utf8_dictionary_batch(0, {"x", "y"})}};
  Body body;
  body.add({0b101}).add({1, 0x7F, 0});  // the null slot holds 127
  BatchData data{.length = 3, .nodes = {{3, 1}}, .buffers = body.buffers, .body = shared(body.bytes)};
  EXPECT_EQ(rendered(validate_record_batch(*schema, data, dictionaries)), "ok");
  data.nodes = {{3, 0}};
  data.buffers[0].length = 0;  // every slot valid now
  EXPECT_EQ(rendered(validate_record_batch(*schema, data, dictionaries)),
            R"x(InvalidArgumentError("column \"d\": index 1 (127) is outside the 2 values of dictionary 0"))x");
}

TEST(BatchValidation, UnsignedIndicesBeyondTheSignedRangeAreOutOfRange) {
  Field d("d", DataType::dictionary(DataType::uint64(), DataType::utf8()));
  d.dictionary = DictionaryEncoding{.id = 2};
  const Schema schema{.fields = {d}};
  const DictionaryMap dictionaries{{2, utf8_dictionary_batch(2, {"x"})}};
  Body body;
  body.add({}).add(le_bytes<uint64_t>({0, ~uint64_t{0}}));
  const BatchData data{.length = 2, .nodes = {{2, 0}}, .buffers = body.buffers, .body = shared(body.bytes)};
  EXPECT_EQ(rendered(validate_record_batch(schema, data, dictionaries)),
            R"x(InvalidArgumentError("column \"d\": index 1 (18446744073709551615) is outside the 1 values of )x"
            R"x(dictionary 2"))x");
}

TEST(BatchValidation, ViewsOfNullSlotsAndShortViewsNeedNoDataBuffer) {
  const Schema schema{.fields = {Field("v", DataType::utf8_view())}};
  std::vector<uint8_t> views(48, 0);
  views[0] = 3;  // "abc" inline
  std::memcpy(views.data() + 4, "abc", 3);
  views[16] = 200;  // a long view into a buffer that does not exist, in a null slot
  views[24] = 9;
  views[32] = 0;  // empty inline
  Body body;
  body.add({0b101}).add(views);
  BatchData data{.length = 3, .nodes = {{3, 1}}, .buffers = body.buffers, .variadic_buffer_counts = {0},
                 .body = shared(body.bytes)};
  EXPECT_EQ(rendered(validate_record_batch(schema, data, {})), "ok");
  views[40] = 'z';  // padding of the empty inline view
  body = Body();
  body.add({0b101}).add(views);
  data.body = shared(body.bytes);
  EXPECT_EQ(rendered(validate_record_batch(schema, data, {})),
            R"x(InvalidArgumentError("column \"v\": view 2 holds 0 bytes inline but its padding is not zero"))x");
}

// A long view's first four bytes are kept in the view too; readers compare
// with them instead of the data, so the two must agree, wherever the chunks
// split the data buffer.
TEST(BatchValidation, ALongViewsPrefixMustBeItsDataStart) {
  const Schema schema{.fields = {Field("v", DataType::binary_view())}};
  const std::string data = "0123456789abcdefXYZ";
  for (const char* prefix : {"0123", "0124"}) {
    std::vector<uint8_t> view(16, 0);
    view[0] = 16;
    std::memcpy(view.data() + 4, prefix, 4);  // buffer 0, offset 0
    Body body;
    body.add({}).add(view).add(text(data));
    for (size_t chunk = 1; chunk <= body.bytes.size(); chunk += 7) {
      const BatchData batch{.length = 1, .nodes = {{1, 0}}, .buffers = body.buffers, .variadic_buffer_counts = {1},
                            .body = in_chunks(body.bytes, chunk)};
      EXPECT_EQ(rendered(validate_record_batch(schema, batch, {})),
                std::string(prefix) == "0123"
                    ? "ok"
                    : R"x(InvalidArgumentError("column \"v\": view 0 has a prefix that differs from the start of )x"
                      R"x(its data"))x")
          << "chunks of " << chunk;
    }
  }
}

TEST(BatchValidation, RunEndsMayGoBeyondTheLengthButMustCoverIt) {
  const Schema schema{.fields = {Field("r", DataType::run_end_encoded(Field("run_ends", DataType::int32(), false),
                                                                      Field("values", DataType::int8())))}};
  const auto with_run_ends = [&](std::initializer_list<int32_t> ends, int64_t length, int64_t nulls = 0) {
    Body body;
    const auto runs = static_cast<int64_t>(ends.size());
    body.add({}).add(le_bytes<int32_t>(ends)).add({}).add(std::vector<uint8_t>(ends.size(), 1));
    return rendered(validate_record_batch(
        schema, BatchData{.length = length, .nodes = {{length, nulls}, {runs, 0}, {runs, 0}}, .buffers = body.buffers,
                          .body = shared(body.bytes)},
        {}));
  };
  EXPECT_EQ(with_run_ends({2, 9}, 5), "ok");
  EXPECT_EQ(with_run_ends({}, 0), "ok");
  EXPECT_EQ(with_run_ends({0, 5}, 5), R"x(InvalidArgumentError("column \"r\": first run end 0 is not positive"))x");
  EXPECT_EQ(with_run_ends({}, 5), R"x(InvalidArgumentError("column \"r\": no run ends for 5 values"))x");
  // Its nulls are those of its values; the column itself has none.
  EXPECT_EQ(with_run_ends({5}, 5, 1),
            R"x(InvalidArgumentError("column \"r\": null count 1 of a run-end encoded column, whose nulls are )x"
            R"x(those of its values"))x");
}

}  // namespace
}  // namespace orvane::arrow
