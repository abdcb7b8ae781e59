// Inputs the fuzz targets once failed on, replayed through the same cases
// (test/native/fuzz/*_case.h): each must now pass its case, and those that
// showed a decoder fault must be refused with the reason that names it.
// A new finding goes into test/native/fuzz/regressions/<target>/ under a
// name that says what it broke.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/flight_stream_case.h"
#include "fuzz/schema_message_case.h"
#include "fuzz/upload_case.h"

namespace orvane::fuzz {
namespace {

const std::filesystem::path kRegressions = std::filesystem::path(__FILE__).parent_path() / "fuzz" / "regressions";

std::vector<uint8_t> read_case(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegressions, EveryStoredInputPassesItsCase) {
  const std::vector<std::pair<std::string, std::optional<std::string> (*)(std::span<const uint8_t>)>> targets = {
      {"flight_stream", check_flight_stream},
      {"schema_message", check_schema_message},
      {"upload", check_upload},
  };
  for (const auto& [target, check] : targets) {
    ASSERT_TRUE(std::filesystem::is_directory(kRegressions / target)) << kRegressions / target;
    for (const auto& entry : std::filesystem::directory_iterator(kRegressions / target)) {
      const auto problem = check(read_case(entry.path()));
      EXPECT_FALSE(problem) << target << "/" << entry.path().filename().string() << ": " << *problem;
    }
  }
}

// flatbuffers 2.0 verifies only 4-byte alignment for the start of any
// vector; these inputs hold vectors of 8-byte values at 4 mod 8, which the
// decoder read with misaligned loads before it refused them.
TEST(FuzzRegressions, VectorsOfEightByteValuesOffTheirAlignmentAreRefused) {
  const std::string reason = "a vector of 8-byte values is not 8-byte aligned";

  const auto schema = arrow::decode_schema_message(read_case(kRegressions / "schema_message" / "misaligned_features"));
  ASSERT_FALSE(schema.ok());
  EXPECT_NE(schema.error().render().find(reason), std::string::npos) << schema.error().render();

  const DecodedStream stream = decode_stream(read_case(kRegressions / "flight_stream" / "misaligned_variadic_counts"));
  EXPECT_TRUE(stream.schema) << "the schema before the broken batch decodes";
  ASSERT_TRUE(stream.failure);
  EXPECT_NE(stream.failure->find(reason), std::string::npos) << *stream.failure;
}

// The upload case compares the stream read whole with the stream read in
// pieces, which a fault on both sides alike would pass; the stored seeds are
// valid data, so each must also reach the end it has.
TEST(FuzzRegressions, StoredUploadSeedsEndAsTheirDataSays) {
  struct Seed {
    std::string name;
    size_t messages;  // handed on by UploadStream (a later stream's Schema is not)
    std::string ending;
  };
  const std::string file_refused = "InvalidArgumentError(\"the data is an Arrow IPC file, which cannot be read in pieces";
  const std::vector<Seed> seeds = {
      {"seed_utf8_cut_1", 3, ""},
      {"seed_dictionary_cut_empty_between", 4, ""},
      {"seed_dictionary_replaced", 5, ""},
      {"seed_dictionary_two_streams", 5, ""},
      {"seed_two_streams_without_end_marker", 5, ""},
      {"seed_three_streams_legacy_prefix", 7, ""},
      {"seed_end_marker_then_stream", 3, ""},
      {"seed_lz4", 3, ""},
      {"seed_second_stream_of_another_schema", 3,
       "InvalidArgumentError(\"Arrow IPC stream 2 has another schema than the first: the stream has 1 fields and the "
       "first stream 2\")"},
      {"seed_dictionary_file_two_batches", 0, file_refused},
  };
  for (const Seed& seed : seeds) {
    const std::vector<uint8_t> input = read_case(kRegressions / "upload" / seed.name);
    ASSERT_FALSE(input.empty()) << seed.name;
    const UploadInput split = split_upload_input(input);
    const UploadOutcome outcome = run_upload(split.data, cut_pieces(split));
    EXPECT_FALSE(outcome.problem) << seed.name << ": " << *outcome.problem;
    EXPECT_EQ(outcome.messages.size(), seed.messages) << seed.name;
    EXPECT_EQ(outcome.failure.value_or("").substr(0, seed.ending.size()), seed.ending) << seed.name;
    EXPECT_EQ(outcome.failure.has_value(), !seed.ending.empty()) << seed.name;
  }
  // The file, read through its footer: its Schema, one dictionary, two batches.
  const std::vector<uint8_t> file = read_case(kRegressions / "upload" / "seed_dictionary_file_two_batches");
  const std::span<const uint8_t> data = split_upload_input(file).data;
  ASSERT_TRUE(arrow::starts_as_ipc_file(data));
  auto messages = arrow::ipc_file_messages(SharedChunk{data.data(), data.size(), nullptr});
  ASSERT_TRUE(messages.ok()) << messages.error().render();
  EXPECT_EQ(messages->size(), 4u);
}

}  // namespace
}  // namespace orvane::fuzz
