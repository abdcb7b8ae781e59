#include "flight/address.h"

#include <arpa/inet.h>

#include <string_view>

#include "error/quote.h"

namespace orvane::flight {
namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_uri_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr ignored;
    return inet_pton(AF_INET6, inner.c_str(), &ignored) == 1;
  }
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c)) {
      return false;
    }
  }
  return true;
}

namespace {

bool is_ip_address(std::string_view host) {
  const std::string text(host);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6;
    return inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6) == 1;
  }
  return false;
}

// RFC 1123 host name: dot-separated labels of letters, digits and inner
// hyphens, 1 to 63 characters each, 253 in all.
bool is_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool is_tls_server_name(std::string_view name) { return is_ip_address(name) || is_dns_name(name); }

std::string server_uri(const ConnectionOptions& options) {
  if (options.unix_socket) return "unix://" + *options.unix_socket;
  const uint16_t port = options.port.value_or(options.tls ? 443 : 80);
  return std::string(options.tls ? "https" : "http") + "://" + options.host + ":" + std::to_string(port);
}

Result<ServerAddress, TransportFailure> make_server_address(const ConnectionOptions& options) {
  ServerAddress address;
  if (options.unix_socket) {
    address.uri = server_uri(options);
    address.target = address.uri;
    return address;
  }
  address.tls = options.tls;
  address.port = options.port.value_or(options.tls ? 443 : 80);
  address.host = options.host;
  address.uri = server_uri(options);
  if (!is_uri_host(options.host)) {
    return fail(TransportFailure{TransportFailure::Kind::InvalidUri, address.uri,
                                 "invalid URI " + quote_string(address.uri) + ": invalid authority"});
  }
  if (options.tls && !options.tls_settings.server_name && !is_tls_server_name(options.host)) {
    return fail(TransportFailure{TransportFailure::Kind::Tls, address.uri,
                                 "invalid TLS server name " + quote_string(options.host) +
                                     ": neither a DNS name nor an IP address"});
  }
  // An explicit resolver scheme: gRPC reads a bare "unix:80" or "ipv4:80" as
  // a target URI of another scheme, which a host named "unix" must not turn
  // into a Unix socket path.
  address.target = "dns:///" + options.host + ":" + std::to_string(address.port);
  return address;
}

}  // namespace orvane::flight
