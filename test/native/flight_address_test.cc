// Server addresses: what a host must look like before any connection
// attempt, the default ports, and what gRPC is told to dial.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flight/address.h"

namespace orvane::flight {
namespace {

ConnectionOptions options_for(std::string host, bool tls, std::optional<uint16_t> port = std::nullopt) {
  ConnectionOptions options;
  options.host = std::move(host);
  options.tls = tls;
  options.port = port;
  return options;
}

struct Valid {
  const char* name;
  const char* host;
  bool tls;
  std::optional<uint16_t> port;
  const char* uri;
  const char* target;
};

class ValidAddress : public testing::TestWithParam<Valid> {};

TEST_P(ValidAddress, BuildsUriAndTarget) {
  const auto& c = GetParam();
  auto address = make_server_address(options_for(c.host, c.tls, c.port));
  ASSERT_TRUE(address.ok()) << address.error().render();
  EXPECT_EQ(address->uri, c.uri);
  EXPECT_EQ(address->target, c.target);
  EXPECT_EQ(address->tls, c.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ValidAddress,
    testing::Values(
        Valid{"plain_default_port", "db.example", false, std::nullopt, "http://db.example:80", "dns:///db.example:80"},
        Valid{"tls_default_port", "db.example", true, std::nullopt, "https://db.example:443",
              "dns:///db.example:443"},
        Valid{"given_port", "127.0.0.1", false, 31337, "http://127.0.0.1:31337", "dns:///127.0.0.1:31337"},
        Valid{"port_zero", "127.0.0.1", false, 0, "http://127.0.0.1:0", "dns:///127.0.0.1:0"},
        Valid{"ipv6_in_brackets", "[::1]", false, 8080, "http://[::1]:8080", "dns:///[::1]:8080"},
        Valid{"ipv6_in_brackets_tls", "[2001:db8::1]", true, std::nullopt, "https://[2001:db8::1]:443",
              "dns:///[2001:db8::1]:443"},
        Valid{"ipv4_tls", "10.0.0.7", true, 9443, "https://10.0.0.7:9443", "dns:///10.0.0.7:9443"},
        Valid{"trailing_dot_tls", "db.example.", true, std::nullopt, "https://db.example.:443",
              "dns:///db.example.:443"},
        Valid{"capitals_kept", "DB.Example", false, std::nullopt, "http://DB.Example:80", "dns:///DB.Example:80"},
        // Not a DNS name, but a URI host: without TLS the resolver decides.
        Valid{"underscore_plain", "my_db", false, std::nullopt, "http://my_db:80", "dns:///my_db:80"},
        // A host that names another gRPC target scheme still goes to DNS.
        Valid{"scheme_like_host", "unix", false, 80, "http://unix:80", "dns:///unix:80"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Invalid {
  const char* name;
  std::string host;
  bool tls;
  TransportFailure::Kind kind;
  std::string address;
};

class InvalidAddress : public testing::TestWithParam<Invalid> {};

TEST_P(InvalidAddress, FailsBeforeAnyConnection) {
  const auto& c = GetParam();
  auto address = make_server_address(options_for(c.host, c.tls));
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.error().kind, c.kind);
  EXPECT_EQ(address.error().address, c.address);
}

using Kind = TransportFailure::Kind;

INSTANTIATE_TEST_SUITE_P(
    Hosts, InvalidAddress,
    testing::Values(Invalid{"space", "bad host", false, Kind::InvalidUri, "http://bad host:80"},
                    Invalid{"empty", "", false, Kind::InvalidUri, "http://:80"},
                    Invalid{"ipv6_without_brackets", "::1", false, Kind::InvalidUri, "http://::1:80"},
                    Invalid{"brackets_around_a_name", "[db]", false, Kind::InvalidUri, "http://[db]:80"},
                    Invalid{"unclosed_bracket", "[::1", false, Kind::InvalidUri, "http://[::1:80"},
                    Invalid{"host_with_port", "127.0.0.1:8080", false, Kind::InvalidUri, "http://127.0.0.1:8080:80"},
                    Invalid{"user_info", "user@db", false, Kind::InvalidUri, "http://user@db:80"},
                    Invalid{"path", "db/x", false, Kind::InvalidUri, "http://db/x:80"},
                    Invalid{"query", "db?x", false, Kind::InvalidUri, "http://db?x:80"},
                    Invalid{"bad_percent_escape", "db%2", false, Kind::InvalidUri, "http://db%2:80"},
                    Invalid{"newline", "db\n", false, Kind::InvalidUri, "http://db\n:80"},
                    // gRPC takes the target as a C string and would dial "db".
                    Invalid{"nul", std::string("db\0x", 4), false, Kind::InvalidUri,
                            std::string("http://db\0x:80", 14)},
                    Invalid{"non_ascii", "d\xC3\xA9", false, Kind::InvalidUri, "http://d\xC3\xA9:80"},
                    // URI hosts that cannot be a TLS server name.
                    Invalid{"underscore_tls", "my_db", true, Kind::Tls, "https://my_db:443"},
                    Invalid{"leading_hyphen_tls", "-db.example", true, Kind::Tls, "https://-db.example:443"},
                    Invalid{"empty_label_tls", "db..example", true, Kind::Tls, "https://db..example:443"},
                    Invalid{"long_label_tls", std::string(64, 'a') + ".example", true, Kind::Tls,
                            "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example:443"},
                    Invalid{"sub_delimiter_tls", "db!", true, Kind::Tls, "https://db!:443"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InvalidAddressText, NamesTheAddressAndTheReason) {
  auto address = make_server_address(options_for("bad host", false, 9));
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.error().render(),
            "TransportError { kind: InvalidUri, address: \"http://bad host:9\", message: \"invalid URI "
            "\\\"http://bad host:9\\\": invalid authority\" }");
}

}  // namespace
}  // namespace orvane::flight

namespace orvane::flight {
namespace {

// With a server name of its own, the host is only where to connect: the
// certificate is checked for the given name, so the host need not be one.
TEST(TlsServerNameGiven, HostNeedNotBeAServerName) {
  auto options = options_for("my_db", true, 9443);
  options.tls_settings.server_name = "db.example";
  auto address = make_server_address(options);
  ASSERT_TRUE(address.ok()) << address.error().render();
  EXPECT_EQ(address->uri, "https://my_db:9443");
  EXPECT_EQ(address->target, "dns:///my_db:9443");
}

TEST(TlsServerNameGiven, HostMustStillBeAUriHost) {
  auto options = options_for("bad host", true);
  options.tls_settings.server_name = "db.example";
  auto address = make_server_address(options);
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.error().kind, TransportFailure::Kind::InvalidUri);
}

TEST(UnixSocketAddress, DialsThePathWithoutTls) {
  ConnectionOptions options;
  options.unix_socket = "/run/flight/a b.sock";
  auto address = make_server_address(options);
  ASSERT_TRUE(address.ok()) << address.error().render();
  EXPECT_EQ(address->uri, "unix:///run/flight/a b.sock");
  EXPECT_EQ(address->target, "unix:///run/flight/a b.sock");
  EXPECT_FALSE(address->tls);
}

}  // namespace
}  // namespace orvane::flight
