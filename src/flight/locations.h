// Endpoint locations: which connection a location URI of a FlightInfo's
// endpoint leads to under the client's rules, and the connections to other
// servers that a client keeps for as long as it lives.
//
// The rules: the reuse-connection URI means the client's own connection;
// any other location gets a connection of its own, made with the client's
// TLS material and kept per location. A plain-text location (grpc://,
// grpc+tcp://, grpc+unix://) from a client that uses TLS is refused unless
// insecure locations are allowed. Headers, token and cookies go to a
// location as the credentials rule says; by default only to locations on
// the client's own host (as written: "localhost" is not "127.0.0.1").
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "flight/connection.h"

namespace orvane::flight {

enum class LocationCredentials {
  same_host,  // to locations whose host is the client's own
  always,
  never,
};

struct LocationPolicy {
  bool follow = false;          // false: every endpoint is fetched from the client's own connection
  bool allow_insecure = false;  // plain-text locations from a TLS client
  LocationCredentials credentials = LocationCredentials::same_host;
};

// "arrow-flight-reuse-connection://?", the scheme in any case, whatever
// follows it.
bool is_reuse_connection_uri(std::string_view uri);

class LocationPool {
 public:
  // Takes what the client's own connection is made with: its address (for
  // the host and whether it uses TLS), channel settings, headers, token and
  // stream idle limit.
  LocationPool(LocationPolicy policy, const Connection& own);

  const LocationPolicy& policy() const { return policy_; }

  struct Use {
    ConnectionPtr connection;
    bool own = false;  // the client's own connection
  };

  // The connection to fetch from for `uri`: `own` for the reuse URI, else
  // the one kept for that location, made now on its first use (it connects
  // with its first call). Fails with the reason the location is not used:
  // "the location does not read: no host", "it is plain text and this
  // client uses TLS: set allowInsecureLocations to fetch from it", the
  // rendered TransportError of an address that cannot be used, "the client
  // is closed". Any thread.
  Result<Use, std::string> connection_for(std::string_view uri, const ConnectionPtr& own);

  // Lets go of every kept connection; each ends with the last call still
  // using it. Later uses fail.
  void close();

 private:
  LocationPolicy policy_;
  ServerAddress own_address_;
  ChannelSettings own_settings_;
  std::map<std::string, std::string> headers_;
  std::optional<std::string> token_;
  std::chrono::milliseconds stream_idle_limit_;

  std::mutex mutex_;
  bool closed_ = false;                                  // guarded by mutex_
  std::map<std::string, ConnectionPtr> connections_;     // by location key; guarded by mutex_
};

using LocationPoolPtr = std::shared_ptr<LocationPool>;

}  // namespace orvane::flight
