// The server address of a client and the checks it must pass before any
// connection attempt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "flight/connection_options.h"
#include "flight/transport_failure.h"

namespace orvane::flight {

struct ServerAddress {
  std::string uri;     // "http://host:port", "https://host:port" or "unix:///path"
  std::string target;  // what gRPC dials: "dns:///host:port" or "unix:///path"
  std::string host;    // as given (brackets kept for IPv6)
  uint16_t port = 0;
  bool tls = false;
};

// "https" with TLS, else "http", "://", the host unchanged, ":" and the port
// (443 with TLS and 80 without, unless given); "unix://" and the path for a
// Unix socket.
std::string server_uri(const ConnectionOptions& options);

// Builds and validates the address. Fails with an InvalidUri failure when
// `host` does not fit a URI authority (spaces, an IPv6 address without
// brackets, an empty host, ...), or, with TLS and no server name of its own
// (TlsSettings::server_name), with a Tls failure when the host is neither a
// DNS name nor an IP address usable as the server name. A Unix socket
// address is taken as it is.
Result<ServerAddress, TransportFailure> make_server_address(const ConnectionOptions& options);

// A URI host: "[" IPv6 "]", or a registered name or IPv4 address made of
// unreserved characters, sub-delimiters and percent escapes; not empty.
bool is_uri_host(std::string_view host);

// Whether `name` can be the name a TLS server certificate is checked for:
// an RFC 1123 DNS name or an IP address (IPv6 in brackets).
bool is_tls_server_name(std::string_view name);

}  // namespace orvane::flight
