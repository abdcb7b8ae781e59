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

}  // namespace
}  // namespace orvane::fuzz
