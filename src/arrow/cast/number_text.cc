#include "arrow/cast/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace orvane::cast {
namespace {

std::string chars(double value, std::chars_format format) {
  char buffer[400];  // the longest fixed form of a double is about 330 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";
  // JavaScript writes plain digits from 1e-6 up to below 1e21.
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) return chars(value, std::chars_format::fixed);
  std::string text = chars(value, std::chars_format::scientific);
  // to_chars writes "1e-08"; JavaScript "1e-8" and "1e+21".
  const size_t e = text.find('e');
  std::string exponent = text.substr(e + 1);
  const char sign = exponent[0] == '-' ? '-' : '+';
  if (exponent[0] == '-' || exponent[0] == '+') exponent.erase(0, 1);
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return text.substr(0, e) + "e" + sign + exponent;
}

std::string plain_number_text(double value) {
  if (value == 0) return "0";
  return chars(value, std::chars_format::fixed);
}

std::string bigint_text(bool negative, std::span<const uint64_t> words) {
  std::vector<uint64_t> rest(words.begin(), words.end());
  while (!rest.empty() && rest.back() == 0) rest.pop_back();
  if (rest.empty()) return "0";
  // Nineteen digits at a time: divide the whole magnitude by 10^19.
  constexpr uint64_t kChunk = 10'000'000'000'000'000'000ULL;
  std::vector<uint64_t> chunks;
  while (!rest.empty()) {
    unsigned __int128 remainder = 0;
    for (size_t i = rest.size(); i-- > 0;) {
      const unsigned __int128 current = (remainder << 64) | rest[i];
      rest[i] = static_cast<uint64_t>(current / kChunk);
      remainder = current % kChunk;
    }
    chunks.push_back(static_cast<uint64_t>(remainder));
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
  }
  std::string text = negative ? "-" : "";
  text += std::to_string(chunks.back());
  for (size_t i = chunks.size() - 1; i-- > 0;) {
    std::string part = std::to_string(chunks[i]);
    text.append(19 - part.size(), '0').append(part);
  }
  return text;
}

}  // namespace orvane::cast
