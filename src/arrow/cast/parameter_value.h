// A parameter value as JavaScript gave it, before it has an Arrow type: the
// typed parameters of prepared statements (cast_value_to_column gives it the
// declared type, infer_value_type one of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

struct ParameterValue {
  enum class Kind : uint8_t { null, string, number, bigint, boolean, date, bytes, list };

  Kind kind = Kind::null;
  std::string text;             // string: UTF-8
  double number = 0;            // number; date: milliseconds since the epoch (NaN: an invalid Date)
  bool boolean = false;         // boolean; bigint: true when negative
  std::vector<uint64_t> words;  // bigint: magnitude, least significant word first, no leading zero words
  std::vector<uint8_t> bytes;   // bytes
  std::vector<ParameterValue> items;  // list

  static ParameterValue null() { return {}; }
  static ParameterValue of_string(std::string text) { return {.kind = Kind::string, .text = std::move(text)}; }
  static ParameterValue of_number(double number) { return {.kind = Kind::number, .number = number}; }
  static ParameterValue of_boolean(bool value) { return {.kind = Kind::boolean, .boolean = value}; }
  static ParameterValue of_date(double millis) { return {.kind = Kind::date, .number = millis}; }
  static ParameterValue of_bytes(std::vector<uint8_t> bytes) { return {.kind = Kind::bytes, .bytes = std::move(bytes)}; }
  static ParameterValue of_list(std::vector<ParameterValue> items) {
    return {.kind = Kind::list, .items = std::move(items)};
  }
  // Leading zero words of `magnitude` are dropped; zero is never negative.
  static ParameterValue of_bigint(bool negative, std::vector<uint64_t> magnitude);
};

// How the value reads in an error: "the number 1.5", "the string \"abc\""
// (long texts cut), "the bigint -12", "the boolean true", "the Date
// 2024-03-31T12:00:00.000Z", "a Buffer of 4 bytes", "an array of 2 items",
// "null".
std::string describe_parameter_value(const ParameterValue& value);

}  // namespace orvane
