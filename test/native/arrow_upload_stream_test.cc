// UploadStream, the reader of the IPC streams a user ingests, where the
// JavaScript suites cannot look cheaply: the byte at which each message goes
// out, bodies left in the pieces they arrived in, the legacy prefix, and the
// failure texts of later streams and of input cut short.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../fixtures/arrow/ipc_fixtures.h"
#include "arrow/upload_stream.h"

namespace orvane::arrow {
namespace {

using namespace fixtures;
using Bytes = std::vector<uint8_t>;

// A continuation word and then a zero length. The legacy marker below is the zero length alone.
const Bytes kEnd{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
const Bytes kLegacyEnd{0, 0, 0, 0};

// The left operand is taken by value and moved out again, so a chain such as schema + first + end
// copies the first operand once and then grows that one buffer.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Schema int_schema(std::string name = "a") { return Schema{.fields = {Field(std::move(name), DataType::int32())}}; }

// A message as it lies in a stream: prefix, flatbuffer, body.
Bytes framed(const Bytes& header, const Bytes& body = {}, bool legacy = false) {
  // The body is appended as given and is not checked against the length the header declares.
  // claiming_body relies on this to frame a header whose body never follows.
  return encapsulated(header, !legacy) + body;
}

Bytes schema_message(const Schema& schema = int_schema(), bool legacy = false) {
  return framed(encode_schema_message(schema), {}, legacy);
}

// Int32 values, no nulls: an empty validity buffer and the values.
Body int_body(std::vector<int32_t> values) {
  // The order of the two buffers matters: validity first, then values. The validity buffer may be
  // empty because int_batch_header declares zero nulls.
  Body body;
  Bytes raw;
  for (int32_t v : values) append_le(raw, v);
  body.add({}).add(raw);
  return body;
}

// `rows` is passed apart from the body so that a test can declare more rows than the body has
// values for, as refusals() does with three rows over one value.
Bytes int_batch_header(const Body& body, int64_t rows) {
  return record_batch_header(BatchShape::of(rows, {{rows, 0}}, body));
}

Bytes int_batch(std::vector<int32_t> values, bool legacy = false) {
  const Body body = int_body(values);
  return framed(int_batch_header(body, static_cast<int64_t>(values.size())), body.bytes, legacy);
}

struct Out {
  Bytes header;
  Bytes body;
  // Exact only when the input is fed byte by byte. When it is fed as one piece, every message gets
  // the full input size.
  size_t completed_at = 0;  // bytes appended when it was handed on
};

struct Outcome {
  std::vector<Out> messages;
  // Messages handed on before a failure stay in `messages`, so a failed run can hold both.
  std::string ending = "finished";  // or the failure's text
};

// Feeds `data` in pieces of `step` bytes (0: one piece), calling next()
// after each until it yields nothing, then finish().
Outcome feed_pieces(const Bytes& data, size_t step = 0) {
  Outcome run;
  UploadStream stream;
  size_t appended = 0;
  // Empty data with step 0 gives a size of 0, but the loop below then never runs, so the zero
  // increment cannot spin.
  const size_t size = step == 0 ? data.size() : step;
  for (size_t at = 0; at < data.size(); at += size) {
    const size_t n = std::min(size, data.size() - at);
    // Each piece is an allocation of its own, so a message that crosses a cut is not contiguous in
    // memory. The chunk carries a reference to the piece, as the local one ends with this
    // iteration.
    const auto piece = std::make_shared<const Bytes>(data.begin() + at, data.begin() + at + n);
    stream.append(SharedChunk{piece->data(), piece->size(), piece});
    appended += n;
    // One piece can complete several messages, so next() is called until it returns success
    // without a message. That means more bytes are needed and is not an error.
    for (;;) {
      auto next = stream.next();
      if (!next.ok()) {
        run.ending = next.error().render();
        // Returning here skips finish(), so the recorded text is that of the first failure.
        return run;
      }
      if (!*next) break;
      // The body is flattened so that comparisons do not depend on how it was cut into chunks.
      Bytes body((*next)->body.size());
      (*next)->body.copy_to(0, body.size(), body.data());
      run.messages.push_back({(*next)->header, body, appended});
    }
  }
  // Reached only if next() never failed. Input that stops in the middle of a message is reported
  // here.
  if (auto finished = stream.finish(); !finished.ok()) run.ending = finished.error().render();
  return run;
}

Bytes header_of(const Bytes& message, bool legacy = false) {
  // The length is the last four bytes of either prefix: at offset 4 of the 8-byte one and at
  // offset 0 of the legacy one.
  const size_t prefix = legacy ? 4 : 8;
  uint32_t length;
  std::memcpy(&length, message.data() + prefix - 4, 4);
  return Bytes(message.begin() + prefix, message.begin() + prefix + length);
}

// Two streams back to back, each ended by its marker: with the 8-byte
// prefix, and with the legacy 4-byte one (a length without 0xFFFFFFFF, and a
// 4-byte end-of-stream marker).
class UploadStreamPrefixes : public testing::TestWithParam<bool> {};

TEST_P(UploadStreamPrefixes, HandsOnEachMessageWithTheByteThatCompletesIt) {
  const bool legacy = GetParam();
  const Bytes end = legacy ? kLegacyEnd : kEnd;
  const Bytes schema = schema_message(int_schema(), legacy);
  const Bytes first = int_batch({1, 2, 3}, legacy);
  const Bytes second = int_batch({4}, legacy);
  const Bytes data = schema + first + end + schema + second + end;

  // Steps of one byte make completed_at the exact offset at which a message became available.
  const Outcome run = feed_pieces(data, 1);
  ASSERT_EQ(run.ending, "finished");
  ASSERT_EQ(run.messages.size(), 3u) << "the second stream's Schema is not handed on";
  EXPECT_EQ(run.messages[0].header, header_of(schema, legacy));
  EXPECT_TRUE(run.messages[0].body.empty());
  EXPECT_EQ(run.messages[0].completed_at, schema.size());
  EXPECT_EQ(run.messages[1].header, header_of(first, legacy));
  EXPECT_EQ(run.messages[1].body, int_body({1, 2, 3}).bytes);
  EXPECT_EQ(run.messages[1].completed_at, schema.size() + first.size());
  EXPECT_EQ(run.messages[2].header, header_of(second, legacy));
  EXPECT_EQ(run.messages[2].body, int_body({4}).bytes);
  // The last batch must come out before any byte of the closing marker has been appended.
  EXPECT_EQ(run.messages[2].completed_at, data.size() - end.size());

  // The same bytes in one piece must give the same messages. completed_at is left out, since here
  // it would be data.size() for all three.
  const Outcome whole = feed_pieces(data);
  ASSERT_EQ(whole.ending, "finished");
  ASSERT_EQ(whole.messages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(whole.messages[i].header, run.messages[i].header) << i;
    EXPECT_EQ(whole.messages[i].body, run.messages[i].body) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Prefixes, UploadStreamPrefixes, testing::Bool(),
                         [](const auto& info) { return info.param ? "Legacy" : "Continuation"; });

TEST(UploadStream, LeavesABodyInThePiecesItArrivedInHeldByTheirOwners) {
  const Bytes schema = schema_message();
  const Bytes batch = int_batch({1, 2, 3, 4});  // a 16-byte body
  // The body is the tail of the framed batch, so it begins 16 bytes before the batch ends.
  const size_t body_start = schema.size() + batch.size() - 16;
  const Bytes data = schema + batch + kEnd;
  // Three pieces: up to 3 bytes into the body, 5 more, then the rest.
  const std::vector<std::pair<size_t, size_t>> cuts{{0, body_start + 3}, {body_start + 3, 5}, {body_start + 8, 0}};

  UploadStream stream;
  std::vector<std::weak_ptr<const Bytes>> watched;
  std::vector<const uint8_t*> starts;
  std::optional<UploadMessage> batch_message;
  for (auto [at, n] : cuts) {
    // A length of 0 stands for the rest of the data: the last 8 bytes of the body, after 3 and 5
    // in the earlier pieces, and the end marker.
    if (n == 0) n = data.size() - at;
    auto piece = std::make_shared<const Bytes>(data.begin() + at, data.begin() + at + n);
    // Weak references watch the pieces without keeping them alive, so expiry shows when the last
    // real owner let go.
    watched.push_back(piece);
    starts.push_back(piece->data());
    // Braced initialisers are evaluated left to right, so the pointer and size are read before the
    // piece is moved from. The move leaves no owner behind in this loop.
    stream.append(SharedChunk{piece->data(), piece->size(), std::move(piece)});
    for (;;) {
      auto next = stream.next();
      ASSERT_TRUE(next.ok()) << next.error().render();
      if (!*next) break;
      // The Schema message has an empty body, so this test picks out the batch.
      if (!(*next)->body.empty()) batch_message = std::move(**next);
    }
  }
  ASSERT_TRUE(stream.finish().ok());
  ASSERT_TRUE(batch_message);
  EXPECT_EQ(stream.held(), 0u);

  const auto& chunks = batch_message->body.chunks();
  ASSERT_EQ(chunks.size(), 3u);
  // Equal addresses show that the body points into the original pieces and was not copied. The
  // first chunk is the final 3 bytes of the first piece.
  EXPECT_EQ(chunks[0].data, starts[0] + body_start);
  EXPECT_EQ(chunks[0].size, 3u);
  EXPECT_EQ(chunks[1].data, starts[1]);
  EXPECT_EQ(chunks[1].size, 5u);
  EXPECT_EQ(chunks[2].data, starts[2]);
  EXPECT_EQ(chunks[2].size, 8u);

  // The stream is gone; only the body keeps the pieces, and reads the same.
  stream = UploadStream();
  for (const auto& piece : watched) EXPECT_FALSE(piece.expired());
  Bytes body(16);
  batch_message->body.copy_to(0, 16, body.data());
  EXPECT_EQ(body, int_body({1, 2, 3, 4}).bytes);
  // Dropping the message releases the last owner of all three pieces, including the first, which
  // also held the Schema.
  batch_message.reset();
  for (const auto& piece : watched) EXPECT_TRUE(piece.expired());
}

// `failure` is compared as a prefix of the rendered error, so an entry may stop before details it
// does not pin down. `what` becomes the test's name.
struct Refusal {
  std::string what;
  Bytes data;
  std::string failure;
};

// An empty RecordBatch message that claims a body of `body_length` bytes.
Bytes claiming_body(int64_t body_length) {
  // The length is written only into the message's metadata, and no body bytes are produced, so any
  // value can be claimed, even a negative one.
  flatbuffers::FlatBufferBuilder b;
  const auto batch = build_batch(b, BatchShape{.length = 0});
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch, batch.Union(), body_length));
  return finished(b);
}

std::vector<Refusal> refusals() {
  // Two messages and no end marker, so whatever follows counts as message 3. Once kEnd is added,
  // what follows is message 1 of stream 2.
  const Bytes stream = schema_message() + int_batch({1});
  const Bytes ended = stream + kEnd;
  const Bytes second_schema = schema_message();
  const Bytes batch = int_batch({2, 3});
  const Body broken_body = int_body({1});
  // Three rows, four bytes of values.
  const Bytes broken = framed(int_batch_header(broken_body, 3), broken_body.bytes);
  return {
      {"a marker alone after an ended stream", ended + Bytes{0xFF, 0xFF, 0xFF, 0xFF},
       "InvalidArgumentError(\"message 1 of Arrow IPC stream 2 is cut short in its length\")"},
      {"a marker alone after an open stream", stream + Bytes{0xFF, 0xFF, 0xFF, 0xFF},
       "InvalidArgumentError(\"message 3 of the Arrow IPC stream is cut short in its length\")"},
      {"the second stream cut in its Schema's flatbuffer", ended + Bytes(second_schema.begin(), second_schema.end() - 5),
       "InvalidArgumentError(\"message 1 of Arrow IPC stream 2 is cut short in its metadata\")"},
      // Its type unread, the message counts as the next of the open stream.
      {"a Schema after an open stream, cut in its flatbuffer", stream + Bytes(second_schema.begin(), second_schema.end() - 5),
       "InvalidArgumentError(\"message 3 of the Arrow IPC stream is cut short in its metadata\")"},
      {"the second stream cut in a body", ended + second_schema + Bytes(batch.begin(), batch.end() - 1),
       "InvalidArgumentError(\"message 2 of Arrow IPC stream 2 is cut short in its body\")"},
      {"a batch after the end-of-stream marker", ended + batch,
       "InvalidArgumentError(\"message 1 of Arrow IPC stream 2 is a RecordBatch message, not the Schema\")"},
      {"a Tensor message", stream + framed(message_of_type(fb::MessageHeader::Tensor)),
       "InvalidArgumentError(\"message 3 of the Arrow IPC stream is a Tensor message\")"},
      {"a negative body length", stream + framed(claiming_body(-8)),
       "InvalidArgumentError(\"message 3 of the Arrow IPC stream declares a body of -8 bytes\")"},
      {"a batch of the second stream, begun without a marker, that breaks its layout", stream + second_schema + broken,
       "InvalidArgumentError(\"message 2 of Arrow IPC stream 2 does not decode: "},
      {"a legacy prefix cut short", schema_message(int_schema(), true) + Bytes{0x10, 0},
       "InvalidArgumentError(\"message 2 of the Arrow IPC stream is cut short in its length\")"},
  };
}

class UploadStreamRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(UploadStreamRefusals, NameTheMessageAndItsStreamWhereverThePiecesEnd) {
  const Refusal& refusal = GetParam();
  // One piece, single bytes, and threes. Three does not divide the 8-byte prefix, so cuts also
  // fall inside prefixes and lengths.
  for (const size_t step : {size_t{0}, size_t{1}, size_t{3}}) {
    const Outcome run = feed_pieces(refusal.data, step);
    EXPECT_EQ(run.ending.substr(0, refusal.failure.size()), refusal.failure) << "pieces of " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, UploadStreamRefusals, testing::ValuesIn(refusals()), [](const auto& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores in these names, and they must be
  // unique, so two descriptions may not differ in punctuation alone. The cast matters because
  // isalnum is undefined for negative values.
  for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

// `difference` is the text after the fixed opening of the error, with its quotes backslash-escaped
// as the rendered error shows them. `what` is used unchanged as the test name, so it must hold no
// spaces or punctuation.
struct LaterSchema {
  std::string what;
  Schema first;
  Schema later;
  std::string difference;
};

// One struct field with a single int32 child, so a pair of these schemas can differ in the child's
// name or nullability alone.
Schema nested_schema(std::string child, bool child_nullable = true) {
  return Schema{.fields = {Field("s", DataType::struct_({Field(std::move(child), DataType::int32(), child_nullable)}))}};
}

// Types that differ are told by schema_difference (the JavaScript suite
// shows them); these are the differences of schemas of the same types.
class UploadStreamLaterSchemas : public testing::TestWithParam<LaterSchema> {};

TEST_P(UploadStreamLaterSchemas, SayHowTheyDifferFromTheFirst) {
  const LaterSchema& c = GetParam();
  // Guards the table: a pair that compares equal would have no difference to report.
  ASSERT_NE(c.first, c.later);
  // Nothing follows the later Schema, so the failure has to come from that message itself and not
  // from a batch after it.
  const Outcome run = feed_pieces(schema_message(c.first) + kEnd + schema_message(c.later), 1);
  EXPECT_EQ(run.ending, "InvalidArgumentError(\"Arrow IPC stream 2 has another schema than the first: " + c.difference + "\")");
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, UploadStreamLaterSchemas,
    testing::Values(
        LaterSchema{"Nullability", int_schema(), Schema{.fields = {Field("a", DataType::int32(), false)}},
                    R"(field \"a\" is not nullable here, not in the first stream)"},
        LaterSchema{"ChildName", nested_schema("x"), nested_schema("y"), R"(child 1 of field \"s\" is \"y\", not \"x\")"},
        LaterSchema{"ChildNullability", nested_schema("x"), nested_schema("x", false),
                    R"(field \"s.x\" is not nullable here, not in the first stream)"},
        LaterSchema{"DictionaryId", *dictionary_schema(0), *dictionary_schema(5),
                    R"(field \"d\" has dictionary id 5 here and 0 in the first stream)"},
        LaterSchema{"FieldMetadata", int_schema(), Schema{.fields = {Field("a", DataType::int32(), true, {{"k", "v"}})}},
                    R"(field \"a\" has other metadata than in the first stream)"},
        LaterSchema{"SchemaMetadata", int_schema(), Schema{.fields = {Field("a", DataType::int32())}, .metadata = {{"k", "v"}}},
                    "the schema metadata differs from the first stream"},
        LaterSchema{"Features", int_schema(), Schema{.fields = {Field("a", DataType::int32())}, .features = {2}},
                    "the schema differs from the first stream in its feature flags"}),
    [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace orvane::arrow
