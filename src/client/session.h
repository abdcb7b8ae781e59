// Session options as the client's session methods take and give them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace orvane::client {

// A value of one option; std::monostate is none (setting it asks the server
// to remove the option, and an option the server lists without a value
// reads as it).
using SessionOptionValue = std::variant<std::monostate, std::string, bool, int64_t, double, std::vector<std::string>>;

struct SessionOption {
  std::string name;
  SessionOptionValue value;
};

// In the order given when set; by name when the server lists them.
using SessionOptions = std::vector<SessionOption>;

// The options the server did not set, by name, each with its reason as the
// server gave it: "INVALID_NAME", "INVALID_VALUE", "ERROR" or
// "UNSPECIFIED" (also for a reason this client does not know).
struct SessionOptionErrors {
  struct Entry {
    std::string name;
    std::string reason;
  };
  std::vector<Entry> errors;
};

// "CLOSED", "CLOSING", "NOT_CLOSEABLE" or "UNSPECIFIED" (also for a status
// this client does not know).
struct SessionClosing {
  std::string status;
};

}  // namespace orvane::client
