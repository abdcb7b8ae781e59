// The options a client is made with.
#pragma once

#include <chrono>
#include <optional>

#include "flight/connection_options.h"
#include "flight/locations.h"

namespace orvane::client {

struct ClientOptions {
  flight::ConnectionOptions connection;
  // The timeout of every call that brings none of its own; none: no limit
  // but the head-of-answer limit of each request.
  std::optional<std::chrono::milliseconds> call_timeout;
  // Whether and how endpoints are fetched from their locations.
  flight::LocationPolicy locations;
  // Endpoints fetched at once; absent: 1 for query and every stream at once
  // for a cursor, or 4 for both when locations are followed.
  std::optional<uint32_t> max_concurrent_streams;
};

}  // namespace orvane::client
