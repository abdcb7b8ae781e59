// The TLS material of one client beyond its address. One value, kept by the
// connection, that every channel of the client is made with.
#pragma once

#include <optional>
#include <string>

namespace orvane::flight {

struct TlsSettings {
  // PEM certificates that replace gRPC's default trusted roots; empty: the
  // defaults (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH, else the system's).
  std::string root_certs;
  // The client's certificate chain and private key (PEM) for mutual TLS;
  // both empty or both set.
  std::string cert_chain;
  std::string private_key;
  // The name the server's certificate must carry and that is sent as SNI,
  // instead of the host.
  std::optional<std::string> server_name;
  // Accept any server certificate. Never the default.
  bool skip_verify = false;

  // Whether any of the above differs from plain TLS with the default roots.
  bool customised() const {
    return !root_certs.empty() || !cert_chain.empty() || !private_key.empty() || server_name || skip_verify;
  }
};

}  // namespace orvane::flight
