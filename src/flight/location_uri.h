// Flight location URIs of the gRPC transport: "grpc://host:port" and
// "grpc+tcp://host:port" (plain), "grpc+tls://host:port" (TLS) and
// "grpc+unix:///path" (a Unix socket, plain).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::flight {

struct LocationUri {
  enum class Scheme { Tcp, Tls, Unix };
  Scheme scheme = Scheme::Tcp;
  std::string host;              // Tcp and Tls: as written, brackets kept for IPv6
  std::optional<uint16_t> port;  // Tcp and Tls: absent when the URI has none
  std::string path;              // Unix: the socket's absolute path, percent escapes decoded
};

// The longest Unix socket path the kernel takes (sun_path without its NUL).
inline constexpr size_t kMaxUnixSocketPath = 107;

// Reads `uri`; the scheme is matched in any case. Fails with the reason, for
// example "unknown scheme \"http\" (...)", "no host", "the port 99999 is not
// below 65536", "a grpc+unix URI names no host: grpc+unix:///path". A path
// other than "/" after a host, a query, a fragment, user information and
// control characters are refused.
Result<LocationUri, std::string> parse_location_uri(std::string_view uri);

}  // namespace orvane::flight
