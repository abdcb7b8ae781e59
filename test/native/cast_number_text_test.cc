// Decimal texts of JavaScript numbers and bigints, as messages show them and
// as the decimal cast reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arrow/cast/number_text.h"

namespace orvane::cast {
namespace {

TEST(NumberText, ReadsAsJavaScriptWritesIt) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},        {100, "100"},          {-0.0, "0"},         {0.1, "0.1"},
      {1e21, "1e+21"},     {1e20, "100000000000000000000"},            {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},  {1e-6, "0.000001"},    {-2.5e300, "-2.5e+300"},
      {std::nan(""), "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << text;
}

TEST(NumberText, PlainFormHasNoExponent) {
  EXPECT_EQ(plain_number_text(1e-7), "0.0000001");
  EXPECT_EQ(plain_number_text(1.005), "1.005");
  EXPECT_EQ(plain_number_text(2e21), "2000000000000000000000");
  EXPECT_EQ(plain_number_text(-0.0), "0");
}

TEST(BigintText, JoinsNineteenDigitsAtATimeAcrossWords) {
  EXPECT_EQ(bigint_text(false, {}), "0");
  EXPECT_EQ(bigint_text(true, std::vector<uint64_t>{0}), "0");
  EXPECT_EQ(bigint_text(true, std::vector<uint64_t>{42}), "-42");
  EXPECT_EQ(bigint_text(false, std::vector<uint64_t>{std::numeric_limits<uint64_t>::max()}), "18446744073709551615");
  // 2^64 and 10^39: a chunk of zeros must keep its leading zeros.
  EXPECT_EQ(bigint_text(false, std::vector<uint64_t>{0, 1}), "18446744073709551616");
  EXPECT_EQ(bigint_text(false, std::vector<uint64_t>{0x0000000000000000ULL, 0x0000000000000000ULL}), "0");
  EXPECT_EQ(bigint_text(false, std::vector<uint64_t>{0x5f65568000000000ULL, 0xf050fe938943acc4ULL, 0x2ULL}),
            "1000000000000000000000000000000000000000");
}

}  // namespace
}  // namespace orvane::cast
