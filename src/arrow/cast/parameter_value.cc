#include "arrow/cast/parameter_value.h"

#include <cmath>
#include <cstdio>

#include "arrow/cast/number_text.h"
#include "arrow/cast/civil_calendar.h"
#include "error/quote.h"

namespace orvane {
namespace {

// Texts longer than this are cut in messages, at a character boundary.
constexpr size_t kShownTextBytes = 64;

std::string shown_text(const std::string& text) {
  if (text.size() <= kShownTextBytes) return quote_string(text);
  size_t cut = kShownTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return quote_string(std::string_view(text).substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

// As JavaScript's toISOString writes it.
std::string iso_date_time(double millis) {
  if (!std::isfinite(millis) || std::fabs(millis) > 8.64e15) return "Invalid Date";
  const auto ms = static_cast<int64_t>(millis);
  const int64_t days = cast::floor_div(ms, 86'400'000);
  const int64_t in_day = ms - days * 86'400'000;
  const auto civil = cast::civil_from_days(days);
  const bool extended = civil.year < 0 || civil.year > 9999;
  char text[40];
  std::snprintf(text, sizeof text, extended ? "%+07lld-%02d-%02dT%02d:%02d:%02d.%03dZ" : "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(civil.year), civil.month, civil.day, static_cast<int>(in_day / 3'600'000),
                static_cast<int>(in_day / 60'000 % 60), static_cast<int>(in_day / 1000 % 60),
                static_cast<int>(in_day % 1000));
  return text;
}

}  // namespace

ParameterValue ParameterValue::of_bigint(bool negative, std::vector<uint64_t> magnitude) {
  while (!magnitude.empty() && magnitude.back() == 0) magnitude.pop_back();
  ParameterValue value{.kind = Kind::bigint, .boolean = negative && !magnitude.empty()};
  value.words = std::move(magnitude);
  return value;
}

std::string describe_parameter_value(const ParameterValue& value) {
  using Kind = ParameterValue::Kind;
  switch (value.kind) {
    case Kind::null: return "null";
    case Kind::string: return "the string " + shown_text(value.text);
    case Kind::number: return "the number " + cast::number_text(value.number);
    case Kind::bigint: return "the bigint " + cast::bigint_text(value.boolean, value.words);
    case Kind::boolean: return value.boolean ? "the boolean true" : "the boolean false";
    case Kind::date: return "the Date " + iso_date_time(value.number);
    case Kind::bytes: return "a Buffer of " + std::to_string(value.bytes.size()) + " bytes";
    case Kind::list: return "an array of " + std::to_string(value.items.size()) + " items";
  }
  return "a value";
}

}  // namespace orvane
