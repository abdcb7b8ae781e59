// Decimal texts of JavaScript numbers and bigints, for messages and for the
// decimal casts that take their values as text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane::cast {

// The shortest text that reads back as `value`, as JavaScript writes it:
// "1.5", "100", "1e+21", "-0" as "0", "NaN", "Infinity", "-Infinity".
std::string number_text(double value);

// The shortest text of a finite `value` without exponent ("1e-7" is
// "0.0000001"), the form the decimal text cast reads.
std::string plain_number_text(double value);

// The decimal digits of a bigint (magnitude words, least significant
// first), with "-" before a negative one.
std::string bigint_text(bool negative, std::span<const uint64_t> words);

}  // namespace orvane::cast
