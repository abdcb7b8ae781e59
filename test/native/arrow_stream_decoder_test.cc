// The DoGet stream decoder: message order, dictionaries, what it keeps of a
// batch, the checks every received message goes through, and compressed
// bodies.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <limits>

#include "../fixtures/arrow/ipc_fixtures.h"
#include "arrow/body_compression.h"
#include "arrow/empty_batch.h"
#include "arrow/layout.h"
#include "ipc_file/record_batches_to_buffer.h"

namespace orvane::arrow {
namespace {

using namespace fixtures;
using Messages = std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>;

// a: Int32, s: Utf8. Five buffers: validity and values of a; validity,
// offsets and data of s.
Schema plain_schema() {
  return Schema{.fields = {Field("a", DataType::int32()), Field("s", DataType::utf8())}};
}

Body plain_body() {
  Body body;
  body.add({0b101}).add(le_bytes<int32_t>({1, 0, 3})).add({}).add(le_bytes<int32_t>({0, 1, 1, 3})).add(text("xyz"));
  return body;
}

BatchShape plain_spec(const Body& body) { return BatchShape::of(3, {{3, 1}, {3, 0}}, body); }

Schema dictionary_schema() {
  Field d("d", DataType::dictionary(DataType::int8(), DataType::utf8()));
  d.dictionary = DictionaryEncoding{.id = 4};
  return Schema{.fields = {d}};
}

// A dictionary of utf8 values and a batch of int8 indices.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> utf8_dictionary(int64_t id, std::vector<std::string> values,
                                                                      bool is_delta = false) {
  const Body body = utf8_body(values);
  const auto n = static_cast<int64_t>(values.size());
  return {dictionary_header(id, BatchShape::of(n, {{n, 0}}, body), is_delta), body.bytes};
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> index_batch(std::vector<int8_t> indices) {
  Body body;
  std::vector<uint8_t> raw(indices.begin(), indices.end());
  body.add({}).add(raw);
  const auto n = static_cast<int64_t>(indices.size());
  return {record_batch_header(BatchShape::of(n, {{n, 0}}, body)), body.bytes};
}

std::string rendered(const Fed& fed) { return fed.error ? fed.error->render() : "no error"; }

TEST(StreamDecoder, YieldsBatchesThatKeepTheReceivedBodyWithoutCopying) {
  StreamDecoder decoder;
  ASSERT_TRUE(decoder.push(encode_schema_message(plain_schema()), {}).ok());
  const Body body = plain_body();
  const SharedBytes received = shared(body.bytes);
  auto batch = decoder.push(record_batch_header(plain_spec(body)), received);
  ASSERT_TRUE(batch.ok()) << batch.error().render();
  ASSERT_TRUE(batch->has_value());
  const RecordBatch& b = **batch;
  EXPECT_EQ(b.schema, decoder.schema());
  EXPECT_EQ(*b.schema, plain_schema());
  EXPECT_EQ(b.num_rows(), 3);
  EXPECT_EQ(b.data.nodes, (std::vector<FieldNode>{{3, 1}, {3, 0}}));
  EXPECT_EQ(b.data.buffers, body.buffers);
  ASSERT_EQ(b.data.body.chunks().size(), 1u);
  EXPECT_EQ(b.data.body.chunks()[0].data, received.chunks()[0].data);
  EXPECT_EQ(buffer_bytes(b.data, 4), text("xyz"));
}

TEST(StreamDecoder, SkipsFlightDataWithoutHeaderAndReadsMisalignedHeaders) {
  StreamDecoder decoder;
  auto skipped = decoder.push({}, shared({1, 2, 3}));
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->has_value());
  EXPECT_EQ(decoder.schema(), nullptr);

  const auto schema = encode_schema_message(plain_schema());
  std::vector<uint8_t> odd(1 + schema.size());
  std::copy(schema.begin(), schema.end(), odd.begin() + 1);
  ASSERT_TRUE(decoder.push(std::span(odd).subspan(1), {}).ok());
  const Body body = plain_body();
  const auto header = record_batch_header(plain_spec(body));
  odd.assign(1, 0);
  odd.insert(odd.end(), header.begin(), header.end());
  auto batch = decoder.push(std::span(odd).subspan(1), shared(body.bytes));
  ASSERT_TRUE(batch.ok()) << batch.error().render();
  EXPECT_TRUE(batch->has_value());
  EXPECT_FALSE(decoder.push({}, {})->has_value());
}

TEST(StreamDecoder, RefusesMessagesOutOfOrderOrOfOtherKinds) {
  const auto schema = encode_schema_message(dictionary_schema());
  const auto [dictionary, dictionary_body] = utf8_dictionary(4, {"x"});
  const auto [batch, batch_body] = index_batch({0});
  const std::vector<std::pair<Messages, std::string>> cases = {
      {{{batch, batch_body}}, "ProtocolError(\"Received RecordBatch prior to Schema\")"},
      {{{dictionary, dictionary_body}}, "ProtocolError(\"Received DictionaryBatch prior to Schema\")"},
      {{{schema, {}}, {schema, {}}}, "ProtocolError(\"Unexpectedly saw multiple Schema messages in FlightData stream\")"},
      {{{message_of_type(fb::MessageHeader::Tensor), {}}}, "ProtocolError(\"Unexpected message: Tensor\")"},
      {{{schema, {}}, {message_of_type(fb::MessageHeader::SparseTensor), {}}},
       "ProtocolError(\"Unexpected message: SparseTensor\")"},
      {{{message_of_type(fb::MessageHeader::NONE), {}}}, "ProtocolError(\"Unexpected message: NONE\")"},
      {{{schema, {}}, utf8_dictionary(4, {"x"}, true)},
       "Arrow(InvalidArgumentError(\"delta dictionary batches not supported\"))"},
      {{{schema, {}}, utf8_dictionary(9, {"x"})},
       "Arrow(IpcError(\"DictionaryBatch for dictionary id 9, which the schema does not declare\"))"},
      {{{schema, {}}, {batch, batch_body}},
       "Arrow(IpcError(\"RecordBatch refers to dictionary id 4 before any DictionaryBatch for it\"))"},
  };
  for (const auto& [messages, expected] : cases) {
    StreamDecoder decoder;
    EXPECT_EQ(rendered(feed(decoder, messages)), expected);
  }
}

TEST(StreamDecoder, GivesEachBatchTheDictionariesInForceWhenItArrived) {
  StreamDecoder decoder;
  const Fed fed = feed(decoder, {{encode_schema_message(dictionary_schema()), {}},
                                 utf8_dictionary(4, {"x", "y"}),
                                 index_batch({0, 1}),
                                 utf8_dictionary(4, {"z"}),
                                 index_batch({0})});
  ASSERT_FALSE(fed.error) << rendered(fed);
  ASSERT_EQ(fed.batches.size(), 2u);
  const auto& first = fed.batches[0].dictionaries->at(4);
  const auto& second = fed.batches[1].dictionaries->at(4);
  EXPECT_EQ(buffer_bytes(first->data, 2), text("xy"));
  EXPECT_EQ(buffer_bytes(second->data, 2), text("z"));
  EXPECT_EQ(first->values.type, DataType::utf8());
  EXPECT_FALSE(first->placeholder);
}

// ------------------------------------------------------------ body checks

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct MalformedCase {
  const char* name;
  std::function<void(BatchShape&)> spoil;
  std::string expected;
};

TEST(StreamDecoder, RefusesRecordBatchesThatDoNotMatchTheirSchemaOrBody) {
  const std::vector<MalformedCase> cases = {
      {"a node missing", [](BatchShape& s) { s.nodes.pop_back(); }, "has 1 field nodes, its schema needs 2"},
      {"a node too many", [](BatchShape& s) { s.nodes.push_back({0, 0}); }, "has 3 field nodes"},
      {"a buffer missing", [](BatchShape& s) { s.buffers.pop_back(); }, "has 4 buffers, its schema needs 5"},
      {"a buffer too many", [](BatchShape& s) { s.buffers.push_back({0, 0}); }, "has 6 buffers"},
      {"buffer beyond the body", [](BatchShape& s) { s.buffers[4] = {40, 9}; }, "lies outside the body of 48 bytes"},
      {"offset plus length overflows", [](BatchShape& s) { s.buffers[1] = {kMax - 4, 16}; }, "lies outside the body"},
      {"length alone too large", [](BatchShape& s) { s.buffers[1] = {0, kMax}; }, "lies outside the body"},
      {"negative offset", [](BatchShape& s) { s.buffers[0] = {-8, 1}; }, "has offset -8"},
      {"negative buffer length", [](BatchShape& s) { s.buffers[0] = {0, -1}; }, "and length -1"},
      {"negative node length", [](BatchShape& s) { s.nodes[0] = {-3, 0}; }, "field node 0 has length -3"},
      {"more nulls than values", [](BatchShape& s) { s.nodes[1] = {3, 4}; }, "field node 1 has length 3 and null count 4"},
      {"negative null count", [](BatchShape& s) { s.nodes[1] = {3, -1}; }, "null count -1"},
      {"negative batch length", [](BatchShape& s) { s.length = -1; }, "record batch length -1 is negative"},
      {"body shorter than announced", [](BatchShape& s) { s.body_length = 4096; }, "announces a body of 4096 bytes, 48 arrived"},
      {"variadic counts without views", [](BatchShape& s) { s.variadic_counts = std::vector<int64_t>{0}; },
       "has 1 variadic buffer counts, its schema has 0 view fields"},
      {"metadata version V2", [](BatchShape& s) { s.version = fb::MetadataVersion::V2; }, "V2 is too old"},
  };
  for (const auto& c : cases) {
    StreamDecoder decoder;
    const Body body = plain_body();
    BatchShape shape = plain_spec(body);
    c.spoil(shape);
    const Fed fed = feed(decoder, {{encode_schema_message(plain_schema()), {}}, {record_batch_header(shape), body.bytes}});
    ASSERT_TRUE(fed.error) << c.name;
    EXPECT_EQ(fed.error->category(), FlightErrorCategory::Arrow) << c.name;
    EXPECT_NE(rendered(fed).find(c.expected), std::string::npos) << c.name << ": " << rendered(fed);
  }
}

TEST(StreamDecoder, RefusesHeadersThatAreNotVerifiedMessages) {
  const Body body = plain_body();
  const auto good = record_batch_header(plain_spec(body));
  const auto corrupted = [&](auto spoil) {
    auto bytes = good;
    spoil(bytes, fb::GetMessage(good.data())->header_as_RecordBatch());
    return bytes;
  };
  const auto offset_of = [&](const void* p) { return static_cast<const uint8_t*>(p) - good.data(); };
  const auto put_u32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  const auto root_beyond = corrupted([&](auto& b, auto*) { put_u32(b, 0, static_cast<uint32_t>(b.size() + 64)); });
  const auto vtable_beyond = corrupted([&](auto& b, auto*) { put_u32(b, read_u32(b.data()), 0x80000000u); });
  const auto nodes_too_long = corrupted([&](auto& b, auto* batch) { put_u32(b, offset_of(batch->nodes()), 0x0FFFFFFF); });
  const auto buffers_too_long =
      corrupted([&](auto& b, auto* batch) { put_u32(b, offset_of(batch->buffers()), 0x00FFFFFF); });
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3)},
      {"root offset beyond the end", root_beyond},
      {"vtable offset beyond the end", vtable_beyond},
      {"nodes vector longer than the header", nodes_too_long},
      {"buffers vector longer than the header", buffers_too_long},
      {"three bytes", {1, 2, 3}},
      {"zeros", std::vector<uint8_t>(64, 0)},
  };
  for (const auto& [name, header] : cases) {
    StreamDecoder decoder;
    const Fed fed = feed(decoder, {{encode_schema_message(plain_schema()), {}}, {header, body.bytes}});
    EXPECT_EQ(rendered(fed), "Arrow(IpcError(\"IPC message metadata is not a valid Message flatbuffer\"))") << name;
  }
}

Schema view_schema() { return Schema{.fields = {Field("v", DataType::utf8_view())}}; }

TEST(StreamDecoder, ChecksVariadicBufferCountsOfViewFields) {
  Body body;
  body.add({}).add(std::vector<uint8_t>(32, 0)).add(text("first data")).add(text("second"));
  BatchShape good = BatchShape::of(2, {{2, 0}}, body);
  good.variadic_counts = std::vector<int64_t>{2};
  {
    StreamDecoder decoder;
    const Fed fed = feed(decoder, {{encode_schema_message(view_schema()), {}}, {record_batch_header(good), body.bytes}});
    ASSERT_FALSE(fed.error) << rendered(fed);
    EXPECT_EQ(fed.batches.at(0).data.variadic_buffer_counts, std::vector<int64_t>{2});
    EXPECT_EQ(fed.batches[0].data.buffers.size(), 4u);
  }
  const std::vector<std::pair<std::optional<std::vector<int64_t>>, std::string>> cases = {
      {std::nullopt, "has 0 variadic buffer counts, its schema has 1 view fields"},
      {std::vector<int64_t>{1}, "has 4 buffers, its schema needs 3"},
      {std::vector<int64_t>{3}, "has 4 buffers, its schema needs 5"},
      {std::vector<int64_t>{-1}, "variadic buffer count -1"},
      {std::vector<int64_t>{std::numeric_limits<int64_t>::max()}, "does not fit the 4 buffers"},
      {std::vector<int64_t>{2, 0}, "has 2 variadic buffer counts"},
  };
  for (const auto& [counts, expected] : cases) {
    BatchShape shape = good;
    shape.variadic_counts = counts;
    StreamDecoder decoder;
    const Fed fed = feed(decoder, {{encode_schema_message(view_schema()), {}}, {record_batch_header(shape), body.bytes}});
    EXPECT_NE(rendered(fed).find(expected), std::string::npos) << rendered(fed);
  }
}

TEST(StreamDecoder, DropsTheValidityBufferOfVersion4Unions) {
  const Schema schema{.fields = {Field("u", DataType::union_(UnionMode::Sparse, {Field("i", DataType::int8())}))}};
  Body body;
  body.add({}).add({0, 0}).add({}).add({7, 8});
  BatchShape shape = BatchShape::of(2, {{2, 0}, {2, 0}}, body);
  shape.version = fb::MetadataVersion::V4;
  StreamDecoder decoder;
  Fed fed = feed(decoder, {{encode_schema_message(schema), {}}, {record_batch_header(shape), body.bytes}});
  ASSERT_FALSE(fed.error) << rendered(fed);
  const BatchData& data = fed.batches.at(0).data;
  ASSERT_EQ(data.buffers.size(), 3u);
  EXPECT_EQ(data.buffers[0], body.buffers[1]);
  EXPECT_EQ(buffer_bytes(data, 2), (std::vector<uint8_t>{7, 8}));

  shape.nodes[0] = {2, 1};
  StreamDecoder with_nulls;
  fed = feed(with_nulls, {{encode_schema_message(schema), {}}, {record_batch_header(shape), body.bytes}});
  EXPECT_NE(rendered(fed).find("V4 has nulls in its validity buffer"), std::string::npos) << rendered(fed);
}

// ------------------------------------------------------------ compression

std::vector<uint8_t> compress(fb::CompressionType codec, const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  if (codec == fb::CompressionType::LZ4_FRAME) {
    out.resize(LZ4F_compressFrameBound(raw.size(), nullptr));
    out.resize(LZ4F_compressFrame(out.data(), out.size(), raw.data(), raw.size(), nullptr));
  } else {
    out.resize(ZSTD_compressBound(raw.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  }
  return out;
}

// Each buffer as the BUFFER method stores it: its uncompressed length, then
// its compressed bytes; or -1 and the raw bytes; empty buffers stay empty.
struct CompressedBuffer {
  std::vector<uint8_t> raw;
  bool stored_raw = false;
  std::optional<int64_t> announced;  // overrides the true length
  std::optional<std::vector<uint8_t>> payload;  // overrides the compressed bytes
};

Body compressed_body(fb::CompressionType codec, const std::vector<CompressedBuffer>& buffers) {
  Body body;
  for (const auto& b : buffers) {
    if (b.raw.empty() && !b.announced && !b.payload) {
      body.add({});
      continue;
    }
    std::vector<uint8_t> stored;
    append_le<int64_t>(stored, b.announced.value_or(b.stored_raw ? -1 : static_cast<int64_t>(b.raw.size())));
    const auto payload = b.payload ? *b.payload : b.stored_raw ? b.raw : compress(codec, b.raw);
    stored.insert(stored.end(), payload.begin(), payload.end());
    body.add(stored);
  }
  return body;
}

std::vector<CompressedBuffer> plain_buffers() {
  std::vector<uint8_t> values;
  std::vector<uint8_t> offsets = le_bytes<int32_t>({0, 1, 1});
  for (int32_t i = 0; i < 3000; ++i) append_le<int32_t>(values, i % 7);
  for (int32_t i = 3; i <= 3000; ++i) append_le<int32_t>(offsets, 3);
  std::vector<uint8_t> validity(375, 0xFF);
  validity[1] = 0x0F;
  return {{validity}, {values}, {}, {offsets, true}, {text("xyz")}};
}

Fed feed_compressed(fb::CompressionType codec, const Body& body, int64_t rows, bool chunked) {
  BatchShape shape = BatchShape::of(rows, {{rows, 0}, {rows, 0}}, body);
  shape.compression = codec;
  StreamDecoder decoder;
  if (!decoder.push(encode_schema_message(plain_schema()), {}).ok()) return {};
  Fed out;
  SharedBytes bytes = shared(body.bytes);
  if (chunked) {
    // Two chunks split inside the compressed values buffer.
    auto owner = std::make_shared<std::vector<uint8_t>>(body.bytes);
    const size_t split = body.buffers[1].offset + 37;
    bytes = SharedBytes({SharedChunk{owner->data(), split, owner},
                         SharedChunk{owner->data() + split, owner->size() - split, owner}});
  }
  auto r = decoder.push(record_batch_header(shape), bytes);
  if (!r) out.error = std::move(r).error();
  else if (*r) out.batches.push_back(std::move(**r));
  return out;
}

class CompressedBodies : public testing::TestWithParam<fb::CompressionType> {};

TEST_P(CompressedBodies, DecompressEveryBufferIncludingRawAndEmptyOnes) {
  const auto buffers = plain_buffers();
  for (const bool chunked : {false, true}) {
    const Fed fed = feed_compressed(GetParam(), compressed_body(GetParam(), buffers), 3000, chunked);
    ASSERT_FALSE(fed.error) << rendered(fed);
    const BatchData& data = fed.batches.at(0).data;
    ASSERT_EQ(data.buffers.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) EXPECT_EQ(buffer_bytes(data, i), buffers[i].raw) << "buffer " << i;
  }
}

TEST_P(CompressedBodies, RefuseHostileOrBrokenBuffers) {
  auto buffers = plain_buffers();
  const auto with = [&](size_t index, CompressedBuffer replacement) {
    auto copy = buffers;
    copy[index] = std::move(replacement);
    return compressed_body(GetParam(), copy);
  };
  const auto values = buffers[1].raw;
  const std::vector<std::pair<Body, std::string>> cases = {
      {with(1, {values, false, int64_t{1} << 50}), "the message may not decompress to more than"},
      {with(1, {values, false, std::numeric_limits<int64_t>::max()}), "the message may not decompress to more than"},
      {with(1, {values, false, -7}), "announces a negative length -7"},
      {with(1, {values, false, static_cast<int64_t>(values.size()) - 100}), "compressed buffer 1"},
      {with(1, {values, false, static_cast<int64_t>(values.size()) + 100}), "compressed buffer 1"},
      {with(4, {text("xyz"), false, std::nullopt, text("this is not compressed data at all")}), "compressed buffer 4"},
  };
  for (const auto& [body, expected] : cases) {
    const Fed fed = feed_compressed(GetParam(), body, 3000, false);
    ASSERT_TRUE(fed.error);
    EXPECT_NE(rendered(fed).find(expected), std::string::npos) << rendered(fed);
    EXPECT_NE(rendered(fed).find("IpcError"), std::string::npos) << rendered(fed);
  }

  Body short_prefix;
  short_prefix.add({1, 2, 3}).add({}).add({}).add({}).add({});
  EXPECT_NE(rendered(feed_compressed(GetParam(), short_prefix, 0, false)).find("shorter than its 8-byte length prefix"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CompressedBodies,
                         testing::Values(fb::CompressionType::LZ4_FRAME, fb::CompressionType::ZSTD),
                         [](const auto& info) {
                           return info.param == fb::CompressionType::ZSTD ? std::string("Zstd") : std::string("Lz4Frame");
                         });

TEST(CompressedBodiesLimit, AllowsHighlyRepetitiveBuffersUpToTheFloor) {
  // Zeros compress far beyond any ratio; the floor admits them.
  const std::vector<uint8_t> zeros(16 << 20, 0);
  const Body body = compressed_body(fb::CompressionType::ZSTD, {{}, {zeros}, {}, {}, {}});
  ASSERT_GT(zeros.size(), body.bytes.size() * kDecompressionRatioLimit) << "the ratio alone would refuse this body";
  const Fed fed = feed_compressed(fb::CompressionType::ZSTD, body, 0, false);
  ASSERT_FALSE(fed.error) << rendered(fed);
  EXPECT_EQ(fed.batches.at(0).data.buffers[1].length, zeros.size());
}

TEST(CompressedBodiesLimit, RefusesAnUnknownCodec) {
  const Body body = compressed_body(fb::CompressionType::ZSTD, plain_buffers());
  const Fed fed = feed_compressed(static_cast<fb::CompressionType>(5), body, 3000, false);
  EXPECT_EQ(rendered(fed), "Arrow(IpcError(\"unknown body compression codec 5\"))");
}

// ------------------------------------------------------------ robustness

// Flips bits throughout a valid stream, one message at a time. Whatever the
// decoder accepts must still be consistent with its schema and body, and
// must encode without trouble; everything else must be an error value.
TEST(StreamDecoderRobustness, EveryCorruptedMessageIsRefusedOrStaysInBounds) {
  Field d("d", DataType::dictionary(DataType::int8(), DataType::utf8()));
  d.dictionary = DictionaryEncoding{.id = 4};
  const Schema schema{.fields = {Field("a", DataType::int32()), Field("s", DataType::utf8()), d}};
  Body body = plain_body();
  body.add({}).add({0, 1, 0});
  BatchShape shape = BatchShape::of(3, {{3, 1}, {3, 0}, {3, 0}}, body);
  const Body compressed_values = compressed_body(fb::CompressionType::LZ4_FRAME,
                                                 {{{0b101}}, {le_bytes<int32_t>({1, 0, 3})}, {}, {le_bytes<int32_t>({0, 1, 1, 3}), true},
                                                  {text("xyz")}, {}, {{0, 1, 0}}});
  BatchShape compressed = BatchShape::of(3, {{3, 1}, {3, 0}, {3, 0}}, compressed_values);
  compressed.compression = fb::CompressionType::LZ4_FRAME;
  const Messages valid = {{encode_schema_message(schema), {}},
                          utf8_dictionary(4, {"p", "q"}),
                          {record_batch_header(shape), body.bytes},
                          {record_batch_header(compressed), compressed_values.bytes}};
  {
    StreamDecoder decoder;
    const Fed fed = feed(decoder, valid);
    ASSERT_FALSE(fed.error) << rendered(fed);
    ASSERT_EQ(fed.batches.size(), 2u);
  }
  size_t refused = 0;
  size_t accepted = 0;
  for (size_t m = 0; m < valid.size(); ++m) {
    for (const bool in_body : {false, true}) {
      const size_t size = in_body ? valid[m].second.size() : valid[m].first.size();
      for (size_t at = 0; at < size; ++at) {
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
          Messages messages = valid;
          (in_body ? messages[m].second : messages[m].first)[at] ^= flip;
          StreamDecoder decoder;
          const Fed fed = feed(decoder, messages);
          if (fed.error) {
            ++refused;
            EXPECT_FALSE(fed.error->render().empty());
          } else {
            ++accepted;
          }
          if (fed.batches.empty()) continue;
          std::vector<RecordBatch> result{empty_batch(decoder.schema())};
          for (const RecordBatch& batch : fed.batches) {
            const LayoutShape shape = layout_shape(batch.schema->fields);
            ASSERT_EQ(batch.data.nodes.size(), shape.nodes);
            for (const BufferRange& range : batch.data.buffers) {
              ASSERT_LE(range.offset, batch.data.body.size());
              ASSERT_LE(range.length, batch.data.body.size() - range.offset);
            }
            result.push_back(batch);
          }
          (void)ipc_file::record_batches_to_buffer(std::move(result));
        }
      }
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace orvane::arrow
