// Where and how to connect, as JavaScript gave it to createOrvane, converted
// but not yet checked: what it leads to is decided by setup_client.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flight/tls_settings.h"

namespace orvane::flight {

struct KeyValue {
  std::string key;
  std::string value;
};

struct ConnectionOptions {
  std::vector<KeyValue> headers;  // in array order; equal keys all kept
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> token;
  bool tls = false;
  std::string host;
  std::optional<uint16_t> port;  // absent: 443 with TLS, 80 without
  // How long set-up waits for the connection; zero: as long as it takes.
  std::chrono::milliseconds connect_timeout{20'000};
  // See Connection::stream_idle_limit.
  std::chrono::milliseconds stream_idle_limit{0};
  // Set: the path of a Unix socket to connect to instead (no TLS; host and
  // port unused).
  std::optional<std::string> unix_socket;
  TlsSettings tls_settings;  // used with `tls`
  // Keep the cookies that answers set and send them with later calls.
  bool cookies = false;
};

}  // namespace orvane::flight
